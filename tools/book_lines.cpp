/*
 * Turns the Outcome of one book into the text that is printed for it: a JSON object for programs
 * or a sentence for people. Raw book bytes and file names first go through DecodeText, which
 * yields UTF-8, and only then through JsonString or OneLine, whose tests for multi-byte controls
 * rely on well-formed input. ConvertedPart runs earlier, while the Outcome is being filled, and
 * its answer comes back here as the `part` field. The functions share no state, so the order of
 * calls matters only within one line of text.
 */
#include "book_lines.h"

#include <cstdio>

#include "mobihtml/mobi_service.h"
#include "platform/utf8.h"
#include "platform/windows1252.h"

namespace mobi2html {

namespace {

// UTF-8 text for a one-line summary: controls become '?'.
std::string OneLine(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c == 0xC2 && i + 1 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            // U+0080 to U+009F are stored as C2 80 to C2 9F, so the pair becomes a single '?' and
            // the second byte is skipped. Only the upper bound is tested, because in well-formed
            // UTF-8 the byte after C2 is at least 0x80.
            out += '?';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Text for a summary line: one line, without surrounding spaces.
std::string Shown(const std::string& bytes) {
    // Controls are replaced before trimming, so a leading tab shows as '?' and is not trimmed
    // away.
    const std::string line = OneLine(DecodeText(bytes));
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    // For "  Emma " the first letter is at 2 and the last at 5, which gives a length of 4.
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

// Keeps a missing value apart from an empty one: the first gives null, the second "".
std::string JsonOrNull(bool has, const std::string& bytes) {
    return has ? JsonString(DecodeText(bytes)) : "null";
}

}  // namespace

std::string DecodeText(const std::string& bytes) {
    std::string out;
    // A first guess only: a byte read as Windows-1252 can grow to two or three bytes.
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t consumed = 0;
        const size_t len = Utf8SequenceAt(ByteView(bytes.data(), bytes.size()), i, consumed);
        if (len > 0) {
            out.append(bytes, i, len);
            i += len;
            continue;
        }
        // Takes just one byte, so that a valid sequence starting at the very next byte is still
        // recognised. E9 41 becomes C3 A9 41, while C3 A9 is already valid and is kept.
        const unsigned char b = static_cast<unsigned char>(bytes[i++]);
        AppendUtf8(out, Windows1252CodePoint(static_cast<uint8_t>(b)));
    }
    return out;
}

// A JSON string of UTF-8 text. Controls (C0, DEL, C1) and the two line
// separators that break JavaScript parsers are escaped; the rest is kept.
std::string JsonString(const std::string& utf8) {
    std::string out = "\"";
    // The longest text is a backslash, 'u' and four digits: six characters and the terminator.
    char buf[8];
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // At the end of the text `next` is 0, which matches none of the ranges below.
        const unsigned char next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        switch (c) {
            // `continue` goes on to the next byte of the loop; without it a newline would be
            // escaped again by the test for controls below.
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            snprintf(buf, sizeof buf, "\\u%04x", next);
            out += buf;
            ++i;
        } else if (c == 0xE2 && next == 0x80 && i + 2 < utf8.size() &&
                   (utf8[i + 2] == '\xA8' || utf8[i + 2] == '\xA9')) {
            out += utf8[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string ConvertedPart(const std::string& metadata, const std::string& asked) {
    // The key can only be the object's own: a quote inside a value is escaped.
    const std::string key = "\"format\":\"";
    const size_t at = metadata.find(key);
    if (at == std::string::npos) return "";
    // In {"format":"kf8"} the key is found at 1 and is 10 long, so the value starts at 11; the
    // closing quote is at 14, and 14 - 1 - 10 leaves 3 characters.
    const std::string format = metadata.substr(at + key.size(), metadata.find('"', at + key.size()) - at - key.size());
    if (format == "hybrid") return asked;
    return format == "kf8" || format == "mobi6" ? format : "";
}

std::string JsonLine(const Outcome& o) {
    // A book left alone ran no conversion, so its `rc` says nothing and both must be tested.
    const bool converted = !o.leftAlone && o.rc == MOBI_OK;
    // The metadata is inserted unquoted because it is JSON already; the result stays one line only
    // if the metadata has no newline of its own.
    return "{\"path\":" + JsonString(DecodeText(o.book)) +
           ",\"result\":" + (o.leftAlone ? std::string("null") : std::to_string(o.rc)) +
           ",\"message\":" + JsonString(DecodeText(o.message)) + ",\"title\":" + JsonOrNull(o.hasTitle, o.title) +
           ",\"author\":" + JsonOrNull(o.hasAuthor, o.author) + ",\"cover\":" + JsonOrNull(o.hasCover, o.cover) +
           ",\"pictures\":" + std::to_string(o.pictures) + ",\"fonts\":" + std::to_string(o.fonts) +
           ",\"media\":" + std::to_string(o.media) +
           ",\"target\":" + JsonString(DecodeText(o.output)) +
           ",\"output\":" + (converted ? JsonString(DecodeText(o.output)) : std::string("null")) +
           ",\"part\":" + (converted && !o.part.empty() ? JsonString(o.part) : std::string("null")) +
           ",\"metadata\":" + (o.hasMetadata ? o.metadata : std::string("null")) + "}\n";
}

std::string PeopleLine(const Outcome& o) {
    const std::string book = OneLine(DecodeText(o.book));
    if (o.leftAlone) return book + " -> " + OneLine(DecodeText(o.output)) + ": " + OneLine(DecodeText(o.message)) + "\n";
    if (o.rc != MOBI_OK) {
        return "mobi2html: " + book + ": " + OneLine(DecodeText(o.message)) + " (code " + std::to_string(o.rc) + ")\n";
    }
    std::string line = book + " -> " + OneLine(DecodeText(o.output)) + ": ";
    line += o.hasTitle ? "\"" + Shown(o.title) + "\"" : "untitled";
    // A blank author is dropped, whereas a blank title still prints as "".
    if (o.hasAuthor && !Shown(o.author).empty()) line += " by " + Shown(o.author);
    line += ", " + std::to_string(o.pictures) + (o.pictures == 1 ? " picture" : " pictures");
    if (o.fonts > 0) line += ", " + std::to_string(o.fonts) + (o.fonts == 1 ? " font" : " fonts");
    if (o.media > 0) line += ", " + std::to_string(o.media) + (o.media == 1 ? " media file" : " media files");
    line += o.hasCover ? ", cover " + OneLine(DecodeText(o.cover)) : ", no cover";
    if (!o.part.empty()) line += ", " + o.part + " part";
    return line + "\n";
}

// Has no newline, since the caller redraws it in place. `done` includes the failed books.
std::string ProgressLine(size_t done, size_t total, size_t failed) {
    return std::to_string(done) + "/" + std::to_string(total) + (total == 1 ? " book, " : " books, ") +
           std::to_string(failed) + " failed";
}

}  // namespace mobi2html
