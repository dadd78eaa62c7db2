// The anchors and the links laid out together: the text's links and its
// cut found once, and, where the anchors leave them as they are, one pass
// that places both.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "html/filepos_passes.h"

namespace {

// The markup's end; what follows its last occurrence is dropped.
constexpr char kHtmlEnd[] = "</html>";
constexpr size_t kHtmlEndSize = sizeof kHtmlEnd - 1;

// Start of the last "</html>" in [data, data + size), or size. A plain
// backward walk: the markup's end is normally among the last bytes, and a
// walk costs each byte once even in a text without it.
size_t LastHtmlEnd(const char* data, size_t size) {
    const size_t n = kHtmlEndSize;
    for (size_t at = size >= n ? size - n + 1 : 0; at-- > 0;) {
        if (data[at] == '<' && memcmp(data + at, kHtmlEnd, n) == 0) return at;
    }
    return size;
}

bool IsBracket(char c) { return c == '<' || c == '>'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether [from, to) holds "filepos=", letters in any case.
bool HoldsKeyword(const char* text, size_t from, size_t to) {
    static const char kKeyword[] = "filepos";
    const size_t n = sizeof kKeyword - 1;
    while (from + n < to) {
        const void* eq = memchr(text + from + n, '=', to - from - n);
        if (eq == nullptr) return false;
        const size_t at = static_cast<size_t>(static_cast<const char*>(eq) - text);
        size_t i = 0;
        while (i < n && Lower(text[at - n + i]) == kKeyword[i]) ++i;
        if (i == n) return true;
        from = at + 1 - n;
    }
    return false;
}

}  // namespace

size_t TextCut(const char* text, size_t size, const std::vector<FileposLink>& links, size_t& htmlEnd) {
    // The tail (the text after the last link opening) ends with its last
    // "</html>"; what follows the markup, such as the padding of the last
    // record, is dropped.
    const size_t from = links.empty() ? 0 : links.back().end;
    const size_t tailSize = size - from;
    const size_t end = LastHtmlEnd(text + from, tailSize);
    htmlEnd = end < tailSize ? from + end : SIZE_MAX;
    return end < tailSize ? from + end + kHtmlEndSize : size;
}

size_t FindFileposLinks(const char* text, size_t size, std::vector<FileposLink>& links, size_t& htmlEnd) {
    links.clear();
    size_t from = 0;
    FileposLink link;
    while (FindFileposLink(text, size, from, link)) {
        links.push_back(link);
        from = link.end;
    }
    return TextCut(text, size, links, htmlEnd);
}

bool AnchorsKeepTheMarkup(const char* text, size_t size, const FileposPositions& anchors, size_t htmlEnd) {
    // An anchor opens with '<' and ends with '>' and holds no "filepos=" and
    // no "</html>"; no such text can be made across its edges either. The
    // passes find a tag that names a position by the nearest '<' or '>' on
    // each side of the keyword, so an anchor changes what they find only
    // when it lands between a keyword and one of those two: inside a stretch
    // free of brackets that holds the keyword (or before the bracket that
    // ends it). Anchors ascend, so each stretch is looked at once.
    // The last anchor's stretch: [begin, end), end the bracket after it
    // (or the text's end); an anchor at end lies in it too.
    size_t stretchBegin = 0;
    size_t stretchEnd = 0;
    bool stretchKnown = false;
    bool stretchHolds = false;
    for (const int32_t anchor : anchors) {
        if (anchor < 0) continue;
        const size_t p = static_cast<size_t>(anchor);
        if (p >= size) break;
        if (htmlEnd < size && p > htmlEnd && p < htmlEnd + kHtmlEndSize) return false;
        if (!stretchKnown || p > stretchEnd) {
            // A new stretch: its first byte follows the nearest bracket
            // before p, which is the last stretch's end or comes after it.
            size_t begin = p;
            const size_t floor = stretchKnown ? stretchEnd + 1 : 0;
            while (begin > floor && !IsBracket(text[begin - 1])) --begin;
            // Its end: the first bracket at or after p. Both walks stay
            // inside the stretch, and the next walk starts past it, so no
            // byte is walked twice (a search for each bracket kind from
            // every anchor could cross the same long stretch many times).
            size_t end = p;
            while (end < size && !IsBracket(text[end])) ++end;
            stretchBegin = begin;
            stretchEnd = end;
            stretchKnown = true;
            stretchHolds = HoldsKeyword(text, stretchBegin, stretchEnd);
        }
        if (stretchHolds) return false;
    }
    return true;
}

bool LayOutAnchorsAndLinks(char* base, size_t room, size_t size, const FileposPositions& anchors,
                           const std::vector<FileposLink>& links, size_t last, size_t& at, size_t& laidOut) {
    if (last > size || size > room) return false;
    // The anchors kept: those before the cut, in order. An anchor goes
    // before a link that opens at its byte; none may fall inside a link.
    std::vector<size_t> kept;
    kept.reserve(anchors.size());
    for (const int32_t a : anchors) {
        if (a < 0) continue;
        if (static_cast<size_t>(a) >= last) break;
        kept.push_back(static_cast<size_t>(a));
    }
    char anchor[40];
    // The least start at which no stretch moves towards the front.
    size_t start = 0;
    size_t out = 0;  // output offset of the next stretch
    size_t in = 0;   // its source offset
    auto stretchTo = [&](size_t to) {
        if (in > out && in - out > start) start = in - out;
        out += to - in;
        in = to;
    };
    size_t k = 0;
    for (const FileposLink& link : links) {
        for (; k < kept.size() && kept[k] <= link.open; ++k) {
            stretchTo(kept[k]);
            out += FileposAnchorText(anchor, static_cast<int32_t>(kept[k]));
        }
        if (k < kept.size() && kept[k] < link.end) return false;
        if (link.open < in || link.end > last) return false;
        stretchTo(link.open);
        out += LinkReplacementSize(link);
        in = link.end;
    }
    for (; k < kept.size(); ++k) {
        stretchTo(kept[k]);
        out += FileposAnchorText(anchor, static_cast<int32_t>(kept[k]));
    }
    stretchTo(last);
    const size_t total = out;
    if (total > room || start > room - total) return false;

    // From the last stretch to the first; a replacement is built aside
    // first, as it may land over its own opening.
    size_t to = start + total;
    size_t stretchEnd = last;
    std::string replacement;
    auto moveStretch = [&](size_t from) {
        const size_t n = stretchEnd - from;
        to -= n;
        memmove(base + to, base + from, n);
    };
    size_t a = kept.size();
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        for (; a > 0 && kept[a - 1] > it->open; --a) {
            moveStretch(kept[a - 1]);
            const size_t n = FileposAnchorText(anchor, static_cast<int32_t>(kept[a - 1]));
            to -= n;
            memcpy(base + to, anchor, n);
            stretchEnd = kept[a - 1];
        }
        moveStretch(it->end);
        replacement.clear();
        AppendLinkReplacement(base, *it, replacement);
        to -= replacement.size();
        memcpy(base + to, replacement.data(), replacement.size());
        stretchEnd = it->open;
    }
    for (; a > 0; --a) {
        moveStretch(kept[a - 1]);
        const size_t n = FileposAnchorText(anchor, static_cast<int32_t>(kept[a - 1]));
        to -= n;
        memcpy(base + to, anchor, n);
        stretchEnd = kept[a - 1];
    }
    moveStretch(0);
    at = to;
    laidOut = total;
    return true;
}
