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
    size_t at = 0;
    while (FindKeyword(at)) {
        const size_t after = at + keywordLength;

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
            return true;
        }
    }
    return false;
}
