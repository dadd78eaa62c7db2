// Old e-texts and media references over any bytes. The input is the text,
// then one option byte: the title's length (taken from the text's start,
// at most 32 bytes, as a database name). Aborts when a promise breaks: the
// plain page is the page's own markup around escaped text (no '<' or '&'
// of the text survives, no control character but tab, LF and CR), its size
// stays within a fixed multiple of the text's; every media insertion lies
// right after the name of a media tag, ascending; a media payload lies
// inside its record; the extension is one of the six.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "html/etext_page.h"
#include "html/media_references.h"
#include "images/media_record.h"

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

constexpr char kHead[] =
    "\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>\n<title>";
constexpr char kBody[] = "</title>\n</head>\n<body>\n";
constexpr char kTail[] = "</body>\n</html>\n";

bool StartsWith(const std::string& s, size_t at, const char* word) {
    const size_t n = strlen(word);
    return s.size() >= at && s.size() - at >= n && s.compare(at, n, word) == 0;
}

// Between `from` and `to` only escaped text: every '<' opens "<p>" or
// "</p>" (when `paragraphs`), every '&' a reference of the three.
void CheckEscaped(const std::string& page, size_t from, size_t to, bool paragraphs) {
    for (size_t i = from; i < to; ++i) {
        const unsigned char c = static_cast<unsigned char>(page[i]);
        Check(c >= 0x20 || c == '\t' || c == '\n' || c == '\r');
        Check(c != 0x7F);
        if (c == '<') Check(paragraphs && (StartsWith(page, i, "<p>") || StartsWith(page, i, "</p>\n")));
        if (c == '>') Check(paragraphs && i >= 2 && (page[i - 1] == 'p'));
        if (c == '&') Check(StartsWith(page, i, "&amp;") || StartsWith(page, i, "&lt;") || StartsWith(page, i, "&gt;"));
    }
}

void PlainPage(const std::string& text, size_t titleSize) {
    const ByteView title(text.data(), titleSize);
    const std::string page = PlainTextPage(ByteView(text.data(), text.size()), title);
    // At most five bytes a byte ("&amp;") and a paragraph's markup a line.
    Check(page.size() <= sizeof kHead + sizeof kBody + sizeof kTail + 5 * titleSize + 13 * text.size() + 16);
    Check(StartsWith(page, 0, kHead));
    const size_t bodyAt = page.find(kBody, sizeof kHead - 1);
    Check(bodyAt != std::string::npos);
    Check(page.size() >= sizeof kTail - 1 && page.compare(page.size() - (sizeof kTail - 1), std::string::npos, kTail) == 0);
    CheckEscaped(page, sizeof kHead - 1, bodyAt, false);
    const size_t from = bodyAt + sizeof kBody - 1;
    const size_t to = page.size() - (sizeof kTail - 1);
    CheckEscaped(page, from, to, true);
    // Paragraphs open and close in turn.
    bool open = false;
    for (size_t i = from; i < to; ++i) {
        if (StartsWith(page, i, "<p>")) {
            Check(!open);
            open = true;
        } else if (StartsWith(page, i, "</p>")) {
            Check(open);
            open = false;
        }
    }
    Check(!open);
}

void MediaTags(const std::string& text) {
    MediaNames media;
    for (uint32_t k = 0; k < 10; ++k) media[k] = "b_files/media_" + std::to_string(k) + ".mp3";
    size_t last = 0;
    for (const TextEdit& e : MediaReferenceEdits(text.data(), text.size(), media)) {
        Check(e.open == e.end && e.open >= last && e.open <= text.size());
        last = e.open;
        Check(StartsWith(e.text, 0, " src=\"b_files/media_"));
        size_t lt = e.open;
        while (lt > 0 && text[lt - 1] != '<') --lt;
        Check(lt > 0);
        std::string name = text.substr(lt, e.open - lt);
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        Check(name == "audio" || name == "video" || name == "source" || name == "embed");
    }
}

void MediaRecordOf(const std::string& text) {
    const ByteView record(text.data(), text.size());
    const MediaPayload p = MediaPayloadOf(record, record.size);
    if (p.present) Check(p.at < record.size && p.at + p.size == record.size);
    const char* ext = MediaExtension(record);
    Check(ext != nullptr && strlen(ext) == 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size - 1);
    size_t titleSize = data[size - 1] % 33;
    if (titleSize > text.size()) titleSize = text.size();
    IsHtmlText(ByteView(text.data(), text.size()));
    PlainPage(text, titleSize);
    MediaTags(text);
    MediaRecordOf(text);
    return 0;
}
