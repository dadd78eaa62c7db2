/*
 * Plain arithmetic on sizes and on one record's bytes, which keeps no state and allocates nothing.
 */
#include "conversion/text_expansion.h"

#include <algorithm>

uint64_t TextLimit(uint64_t bookSize) {
    // Dividing first detects a product that would wrap; the floor decides up to 32 MiB of file,
    // since 8 * 32 MiB = 256 MiB.
    const uint64_t scaled =
        bookSize > UINT64_MAX / kTextLimitPerBookByte ? UINT64_MAX : kTextLimitPerBookByte * bookSize;
    return std::max(kTextLimitFloor, scaled);
}

size_t TextRoom(uint64_t recordCount, uint64_t recordSize, uint64_t bookSize) {
    // Both factors are 16-bit values: the product cannot wrap.
    const uint64_t full = recordCount * recordSize;
    const uint64_t room = full + full / 8;
    const uint64_t bound =
        bookSize > UINT64_MAX / kTextRoomPerBookByte ? UINT64_MAX : kTextRoomPerBookByte * bookSize;
    const uint64_t want = std::min(room, bound);
    return want > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(want);
}

size_t StoredRecordLength(ByteView record, size_t cap) {
    size_t n = std::min(record.size, cap);
    // Tested after the cap, so the last byte within it counts, and only one zero goes: "ab\0\0"
    // gives 3.
    if (n > 0 && record.data[n - 1] == 0) --n;
    return n;
}
