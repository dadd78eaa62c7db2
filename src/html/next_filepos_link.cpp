#include "html/filepos_passes.h"
#include "html/tag_scanner.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsQuote(char c) { return c == '\'' || c == '"'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The shape of a link opening, <a filepos=N> with blanks and quotes where
// the link pattern allows them. Over a long run of zeros that is not
// followed by the tag's end the pattern backtracks quadratically, so it is
// given only tags of this shape, which it matches in one go.
bool HasLinkShape(const char* tag, size_t size) {
    static const char kAttribute[] = "filepos=";
    size_t i = 0;
    if (size < 2 || tag[0] != '<' || Lower(tag[1]) != 'a') return false;
    i = 2;
    if (i >= size || !IsBlank(tag[i])) return false;
    while (i < size && IsBlank(tag[i])) ++i;
    for (size_t k = 0; kAttribute[k] != '\0'; ++k, ++i) {
        if (i >= size || Lower(tag[i]) != kAttribute[k]) return false;
    }
    if (i < size && IsQuote(tag[i])) ++i;
    const size_t digits = i;
    while (i < size && IsDigit(tag[i])) ++i;
    if (i == digits) return false;
    if (i < size && IsQuote(tag[i])) ++i;
    while (i < size && IsBlank(tag[i])) ++i;
    return i + 1 == size && tag[i] == '>';
}

// The digits of a link opening of that shape without their leading zeros,
// one digit kept: [first, first + count).
void LinkDigits(const char* tag, size_t size, size_t& first, size_t& count) {
    size_t i = tag[size - 1] == '>' ? size - 1 : size;
    while (i > 0 && !IsDigit(tag[i - 1])) --i;
    const size_t last = i;
    while (i > 0 && IsDigit(tag[i - 1])) --i;
    while (i + 1 < last && tag[i] == '0') ++i;
    first = i;
    count = last - i;
}

}  // namespace

bool FindFileposLink(const char* text, size_t size, size_t from, FileposLink& link) {
    TagScanner tags(text, size, "filepos=");
    tags.Restart(from);
    size_t open = 0;
    size_t close = 0;
    while (tags.Next(open, close)) {
        const size_t tagSize = close + 1 - open;
        if (!HasLinkShape(text + open, tagSize)) continue;
        size_t first = 0;
        size_t count = 0;
        LinkDigits(text + open, tagSize, first, count);
        link.open = open;
        link.end = close + 1;
        link.digits = open + first;
        link.digitCount = count;
        link.attributeOnly = false;
        return true;
    }
    return false;
}

size_t LinkReplacementSize(const FileposLink& link) {
    // <a href="#filepos and "> around the digits, or href="#filepos and ".
    return (link.attributeOnly ? 15 : 19) + link.digitCount;
}

void AppendLinkReplacement(const char* text, const FileposLink& link, std::string& to) {
    to += link.attributeOnly ? "href=\"#filepos" : "<a href=\"#filepos";
    to.append(text + link.digits, link.digitCount);
    to += link.attributeOnly ? "\"" : "\">";
}

bool FindFileposLink(const std::string& bookText, size_t from, FileposLink& link, const FileposPatterns&) {
    return FindFileposLink(bookText.data(), bookText.size(), from, link);
}
void AppendLinkReplacement(const char* digits, size_t count, std::string& to) {
    to += "<a href=\"#filepos";
    to.append(digits, count);
    to += "\">";
}

bool NextFileposLink(const std::string& bookText, size_t& from, std::string& piece,
                     const FileposPatterns& patterns) {
    FileposLink link;
    if (!FindFileposLink(bookText, from, link, patterns)) return false;
    piece.assign(bookText, from, link.open - from);
    AppendLinkReplacement(bookText.data() + link.digits, link.digitCount, piece);
    from = link.end;
    return true;
}
