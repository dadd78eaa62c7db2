#include "html/etext_page.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "html/cp1252_to_utf8.h"
#include "platform/utf8.h"

namespace {

constexpr char kPageHead[] =
    "\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
    "<head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>\n"
    "<title>";
constexpr char kPageMiddle[] = "</title>\n</head>\n<body>\n";
constexpr char kPageTail[] = "</body>\n</html>\n";

constexpr size_t kConvertSlice = size_t(64) << 10;

bool IsSpaceOrTab(uint8_t c) { return c == ' ' || c == '\t'; }

bool IsLineEnd(uint8_t c) { return c == '\n' || c == '\r'; }

// White space before the markup: space, tab, LF, FF, CR (and VT).
bool IsWhiteSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool StartsWithNoCase(const uint8_t* p, size_t size, const char* word) {
    const size_t n = strlen(word);
    if (size < n) return false;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
        if (c != static_cast<uint8_t>(word[i])) return false;
    }
    return true;
}

// The text as its characters are read: Windows-1252 bytes, or UTF-8 after
// the byte order mark. `Dropped` tells the bytes of a control character
// that the page leaves out, at `p` with `left` bytes remaining; it gives
// the number of bytes the character takes (0 when it stays).
struct Encoding {
    bool utf8 = false;

    size_t Dropped(const uint8_t* p, size_t left) const {
        const uint8_t c = *p;
        if (c < 0x20) return c == '\t' || c == '\n' || c == '\r' ? 0 : 1;
        if (c == 0x7F) return 1;
        if (utf8) {
            // U+0080..U+009F: C2 80..C2 9F.
            return c == 0xC2 && left >= 2 && p[1] >= 0x80 && p[1] <= 0x9F ? 2 : 0;
        }
        // The five bytes Windows-1252 leaves unassigned read as C1 controls.
        return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D ? 1 : 0;
    }
};

// True when [p, end) holds only spaces, tabs and dropped control characters.
bool IsBlankLine(const uint8_t* p, const uint8_t* end, const Encoding& enc) {
    while (p < end) {
        if (IsSpaceOrTab(*p)) {
            ++p;
            continue;
        }
        const size_t n = enc.Dropped(p, static_cast<size_t>(end - p));
        if (n == 0) return false;
        p += n;
    }
    return true;
}

// The end of the line that starts at p, and where the next one starts.
const uint8_t* LineEnd(const uint8_t* p, const uint8_t* end, const uint8_t*& next) {
    const uint8_t* q = p;
    while (q < end && !IsLineEnd(*q)) ++q;
    next = q;
    if (next < end) next += (*next == '\r' && next + 1 < end && next[1] == '\n') ? 2 : 1;
    return q;
}

// True for a byte that may need more than copying or converting: the
// three escaped ones and the first byte of every control character.
bool MayNeedCare(uint8_t c, bool utf8) {
    if (c < 0x20 || c == '&' || c == '<' || c == '>' || c == 0x7F) return true;
    if (utf8) return c == 0xC2;
    return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

// Appends [p, end), which holds no line end, converted and escaped. Runs of
// bytes that need no care go in one piece.
void AppendText(const uint8_t* p, const uint8_t* end, const Encoding& enc, std::string& out) {
    char utf8[3];
    while (p < end) {
        const uint8_t* run = p;
        while (p < end && !MayNeedCare(*p, enc.utf8)) ++p;
        if (p > run) {
            if (enc.utf8) {
                out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
                continue;
            }
            // Converted a slice at a time: the room a slice may need (three
            // bytes a byte) stays small beside the page.
            for (const uint8_t* slice = run; slice < p;) {
                const size_t n = std::min(static_cast<size_t>(p - slice), kConvertSlice);
                const size_t at = out.size();
                out.resize(at + 3 * n);
                out.resize(at + CP1252ToUTF8Into(reinterpret_cast<const char*>(slice), n, &out[at]));
                slice += n;
            }
            continue;
        }
        const uint8_t c = *p;
        switch (c) {
            case '&': out += "&amp;"; ++p; continue;
            case '<': out += "&lt;"; ++p; continue;
            case '>': out += "&gt;"; ++p; continue;
            default: break;
        }
        const size_t dropped = enc.Dropped(p, static_cast<size_t>(end - p));
        if (dropped != 0) {
            p += dropped;
            continue;
        }
        if (c < 0x80 || enc.utf8) {
            out += static_cast<char>(c);
        } else {
            out.append(utf8, CP1252ToUTF8Into(reinterpret_cast<const char*>(p), 1, utf8));
        }
        ++p;
    }
}

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool IsUtf8(ByteView v) {
    size_t consumed = 0;
    for (size_t at = 0; at < v.size;) {
        const size_t n = Utf8SequenceAt(v, at, consumed);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

}  // namespace

bool StartsWithByteOrderMark(ByteView text) {
    return text.size >= kUtf8ByteOrderMarkBytes && memcmp(text.data, kUtf8ByteOrderMark, kUtf8ByteOrderMarkBytes) == 0;
}

bool IsHtmlText(ByteView text) {
    size_t at = StartsWithByteOrderMark(text) ? kUtf8ByteOrderMarkBytes : 0;
    while (at < text.size && IsWhiteSpace(text.data[at])) ++at;
    const uint8_t* p = text.data + at;
    const size_t left = text.size - at;
    return StartsWithNoCase(p, left, "<html") || StartsWithNoCase(p, left, "<!doctype");
}

std::string PlainTextPage(ByteView text, ByteView title) {
    Encoding enc;
    const uint8_t* begin = text.data;
    const uint8_t* const end = text.data + text.size;
    if (StartsWithByteOrderMark(text)) {
        enc.utf8 = true;
        begin += kUtf8ByteOrderMarkBytes;
    }

    // One pass to learn whether any line is blank; a second to write.
    bool anyBlank = false;
    for (const uint8_t* p = begin; p < end && !anyBlank;) {
        const uint8_t* next;
        const uint8_t* lineEnd = LineEnd(p, end, next);
        anyBlank = IsBlankLine(p, lineEnd, enc);
        p = next;
    }

    std::string page;
    page.reserve(sizeof kPageHead + title.size + sizeof kPageMiddle + text.size + text.size / 8 + sizeof kPageTail);
    page += kPageHead;
    // The name is in the text's encoding, unless it is no UTF-8 at all.
    Encoding titleEnc;
    titleEnc.utf8 = enc.utf8 && IsUtf8(title);
    AppendText(title.data, title.data + title.size, titleEnc, page);
    page += kPageMiddle;
    bool open = false;  // inside a paragraph
    for (const uint8_t* p = begin; p < end;) {
        const uint8_t* next;
        const uint8_t* lineEnd = LineEnd(p, end, next);
        if (!anyBlank) {
            page += "<p>";
            AppendText(p, lineEnd, enc, page);
            page += "</p>\n";
        } else if (IsBlankLine(p, lineEnd, enc)) {
            if (open) page += "</p>\n";
            open = false;
        } else {
            page += open ? "\n" : "<p>";
            open = true;
            AppendText(p, lineEnd, enc, page);
        }
        p = next;
    }
    if (open) page += "</p>\n";
    page += kPageTail;
    return page;
}
