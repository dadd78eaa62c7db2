/*
 * Measures first, checking the edits and finding the result's start and size, so a refusal comes
 * before any byte is written; then fills the result from its end backwards.
 */
#include "html/edits_in_place.h"

#include <cstring>

bool ApplyEditsInPlace(char* base, size_t room, size_t at, size_t size, const std::vector<TextEdit>& edits,
                       size_t& newAt, size_t& newSize) {
    if (at > room || size > room - at) return false;
    // The least start from which no stretch moves towards the front.
    size_t start = at;
    size_t out = 0;  // output offset of the next stretch
    size_t in = 0;   // its offset in the text
    for (const TextEdit& e : edits) {
        if (e.open < in || e.end < e.open || e.end > size) return false;
        if (at + in > out && at + in - out > start) start = at + in - out;
        out += e.open - in + e.text.size();
        in = e.end;
    }
    // The tail after the last edit counts too: with at 0, size 10 and bytes 4 to 8 deleted, in is
    // 8 and out 4, so start becomes 4 and the tail stays at 8.
    if (at + in > out && at + in - out > start) start = at + in - out;
    const size_t total = out + (size - in);
    if (start > room || total > room - start) return false;

    size_t to = start + total;
    size_t stretchEnd = size;
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        const size_t n = stretchEnd - it->end;
        to -= n;
        // A stretch may overlap its old place, which memcpy does not allow.
        memmove(base + to, base + at + it->end, n);
        to -= it->text.size();
        memcpy(base + to, it->text.data(), it->text.size());
        stretchEnd = it->open;
    }
    to -= stretchEnd;
    memmove(base + to, base + at, stretchEnd);
    newAt = to;
    newSize = total;
    return true;
}
