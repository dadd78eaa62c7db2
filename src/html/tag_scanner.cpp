#include "html/tag_scanner.h"

#include <cstring>
#include <string>

namespace {

const size_t npos = std::string::npos;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

size_t LastOf(const char* text, char c, size_t from, size_t to) {
    if (to <= from) return npos;
    const void* p = memrchr(text + from, c, to - from);
    return p != nullptr ? static_cast<size_t>(static_cast<const char*>(p) - text) : npos;
}

}  // namespace

TagScanner::TagScanner(const char* text, size_t size, const char* keyword)
    : text(text), size(size), keyword(keyword), keywordLength(strlen(keyword)) {
    Restart(0);
}

TagScanner::TagScanner(const char* text, size_t size, const char* keyword, const char* second)
    : text(text), size(size), keyword(keyword), keywordLength(strlen(keyword)), second(second),
      secondLength(strlen(second)) {
    Restart(0);
}

int TagScanner::KeywordEndingAt(size_t last) const {
    if (last + 1 >= keywordLength && text[last] == keyword[keywordLength - 1] &&
        EqualIgnoringCase(text + last + 1 - keywordLength, keyword, keywordLength - 1)) {
        return 1;
    }
    if (second != nullptr && last + 1 >= secondLength && text[last] == second[secondLength - 1] &&
        EqualIgnoringCase(text + last + 1 - secondLength, second, secondLength - 1)) {
        return 2;
    }
    return 0;
}

// Whether keyword `which` starts in [from, to) and ends before `to`.
bool TagScanner::HoldsKeyword(int which, size_t from, size_t to) const {
    const char* word = which == 1 ? keyword : second;
    const size_t n = which == 1 ? keywordLength : secondLength;
    for (size_t at = from; at + n <= to;) {
        const void* p = memchr(text + at + n - 1, word[n - 1], to - (at + n - 1));
        if (p == nullptr) return false;
        const size_t last = static_cast<size_t>(static_cast<const char*>(p) - text);
        if (EqualIgnoringCase(text + last + 1 - n, word, n - 1)) return true;
        at = last + 2 - n;
    }
    return false;
}

void TagScanner::Restart(size_t from) {
    if (from > size) from = size;
    pos = from;
    backFrom = from;
    lastOpen = npos;
    lastClose = npos;
    nextOpen = npos;
    nextOpenFrom = size + 1;  // nothing cached
    nextClose = npos;
    nextCloseFrom = size + 1;
}

// The next keyword at or after pos; at is its first byte.
bool TagScanner::FindKeyword(size_t& at) {
    if (keywordLength == 0) return false;
    if (second != nullptr) {
        // Both end in the same byte: one search for it serves both.
        const size_t shortest = secondLength < keywordLength ? secondLength : keywordLength;
        while (pos + shortest <= size) {
            const size_t tail = pos + shortest - 1;
            const void* p = memchr(text + tail, keyword[keywordLength - 1], size - tail);
            if (p == nullptr) break;
            const size_t last = static_cast<size_t>(static_cast<const char*>(p) - text);
            found = KeywordEndingAt(last);
            const size_t n = found == 1 ? keywordLength : secondLength;
            if (found != 0 && last + 1 - n >= pos) {
                at = last + 1 - n;
                return true;
            }
            pos = last + 2 - shortest;
        }
        pos = size;
        return false;
    }
    found = 1;
    while (pos + keywordLength <= size) {
        // Find the keyword's last byte, then compare what precedes it.
        const size_t tail = pos + keywordLength - 1;
        const void* p = memchr(text + tail, keyword[keywordLength - 1], size - tail);
        if (p == nullptr) break;
        const size_t last = static_cast<size_t>(static_cast<const char*>(p) - text);
        const size_t first = last + 1 - keywordLength;
        if (EqualIgnoringCase(text + first, keyword, keywordLength - 1)) {
            at = first;
            return true;
        }
        pos = first + 1;
    }
    pos = size;
    return false;
}

// First c at or after from; cached, since from only grows.
size_t TagScanner::NextOf(char c, size_t from, size_t& cachedAt, size_t& cachedFrom) const {
    if (cachedFrom <= from && (cachedAt == npos || cachedAt >= from)) return cachedAt;
    const void* p = from < size ? memchr(text + from, c, size - from) : nullptr;
    cachedAt = p != nullptr ? static_cast<size_t>(static_cast<const char*>(p) - text) : npos;
    cachedFrom = from;
    return cachedAt;
}

bool TagScanner::Next(size_t& open, size_t& close) {
    bool holdsFirst = false;
    bool holdsSecond = false;
    return Next(open, close, holdsFirst, holdsSecond);
}

bool TagScanner::Next(size_t& open, size_t& close, bool& holdsFirst, bool& holdsSecond) {
    size_t at = 0;
    while (FindKeyword(at)) {
        const size_t after = at + (found == 1 ? keywordLength : secondLength);

        // Nearest '<' and '>' before the keyword, from what is new since the
        // last keyword.
        const size_t lt = LastOf(text, '<', backFrom, at);
        const size_t gt = LastOf(text, '>', backFrom, at);
        if (lt != npos) lastOpen = lt;
        if (gt != npos) lastClose = gt;
        backFrom = at;

        // Nearest '<' and '>' after it (the keyword holds neither).
        const size_t nlt = NextOf('<', after, nextOpen, nextOpenFrom);
        const size_t ngt = NextOf('>', after, nextClose, nextCloseFrom);

        const bool opened = lastOpen != npos && (lastClose == npos || lastOpen > lastClose);
        const bool closed = ngt != npos && (nlt == npos || ngt < nlt);

        // Every other keyword up to the next '<' or '>' lies in the same
        // stretch, so the search goes on behind it.
        const size_t boundary = (nlt == npos) ? ngt : (ngt == npos ? nlt : (nlt < ngt ? nlt : ngt));
        pos = boundary == npos ? size : boundary + 1;
        if (opened && closed) {
            open = lastOpen;
            close = ngt;
            // The keyword found is the stretch's first; the other may follow
            // it inside the tag.
            holdsFirst = found == 1 || HoldsKeyword(1, after, close);
            holdsSecond = found == 2 || (second != nullptr && HoldsKeyword(2, after, close));
            return true;
        }
    }
    return false;
}
