// The '<' bytes of a page: finding the next one, and the list of them that
// one walk over a text makes for the passes after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// The first '<' in s[from, size), or size.
inline size_t NextOpening(const char* s, size_t size, size_t from) {
    if (from >= size) return size;
    const void* lt = memchr(s + from, '<', size - from);
    return lt != nullptr ? static_cast<size_t>(static_cast<const char*>(lt) - s) : size;
}

// Every '<' of text[0, size), ascending, as the walk that met them all
// listed them, so that a later pass over the same bytes walks the list in
// place of the text. Not complete (and then not to be used) when the walk
// did not list them all: a text past 32-bit offsets, or one denser in '<'
// than markup (more than one in eight bytes; a book's text has about one in
// twenty to four hundred), so that the list, four bytes a position, stays
// within half the text's size (its room within the text's size).
struct TagOpenings {
    const char* text = nullptr;
    size_t size = 0;
    bool complete = false;
    std::vector<uint32_t> at;

    // Starts a list over text[0, size).
    void Start(const char* t, size_t n) {
        text = t;
        size = n;
        at.clear();
        complete = n <= UINT32_MAX;
        most_ = n / 8 + 64;
        // Room for a '<' every 128 bytes, more than a book's text holds
        // mostly; room never reached costs no page.
        if (complete) at.reserve(n / 128 + 64);
    }
    // Adds the next '<', at `position`.
    void Add(size_t position) {
        if (!complete) return;
        if (at.size() >= most_) {
            complete = false;
            std::vector<uint32_t>().swap(at);
            return;
        }
        at.push_back(static_cast<uint32_t>(position));
    }

private:
    size_t most_ = 0;
};
