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

}  // namespace

bool FindFileposLink(const std::string& bookText, size_t from, FileposLink& link, const FileposPatterns& patterns) {
    const char* text = bookText.data();
    TagScanner tags(text, bookText.size(), "filepos=");
    tags.Restart(from);
    boost::match_results<const char*> match;
    size_t open = 0;
    size_t close = 0;
    while (tags.Next(open, close)) {
        const size_t size = close + 1 - open;
        if (!HasLinkShape(text + open, size)) continue;
        if (!boost::regex_search(text + open, text + close + 1, match, patterns.link)) continue;
        link.open = open;
        link.end = close + 1;
        link.digits = static_cast<size_t>(match[1].first - text);
        link.digitCount = static_cast<size_t>(match[1].second - match[1].first);
        return true;
    }
    return false;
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
