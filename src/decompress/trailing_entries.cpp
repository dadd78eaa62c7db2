#include "decompress/trailing_entries.h"

#include <algorithm>
#include <cstring>

namespace {

// A size is read over at most this many bytes: 28 bits.
constexpr unsigned kMaxSizeBytes = 4;

}  // namespace

uint64_t ReadVariableWidthIntegerBE(const uint8_t* data, size_t size) {
    uint64_t value = 0;
    unsigned shift = 0;
    for (unsigned taken = 0; size != 0 && taken < kMaxSizeBytes; ++taken) {
        const uint8_t b = data[size - 1];
        value |= static_cast<uint64_t>(b & 0x7F) << shift;
        shift += 7;
        --size;
        if ((b & 0x80) != 0) break;
    }
    return value;
}

uint64_t SizeOfTrailingEntries(const uint8_t* data, size_t size, uint32_t extraFlags) {
    uint64_t total = 0;
    for (uint32_t flags = extraFlags >> 1; flags != 0; flags >>= 1) {
        if ((flags & 1) != 0 && total < size) total += ReadVariableWidthIntegerBE(data, size - static_cast<size_t>(total));
    }
    if ((extraFlags & 1) != 0 && total < size) total += (data[size - static_cast<size_t>(total) - 1] & 3) + 1;
    return total;
}

// A record's entries are read before its text moves. One read and one pass
// of moves, where reading the records one by one copies each through a
// buffer.
size_t JoinRecordsLessEntries(char* run, size_t got, uint64_t begin, const std::vector<RecordPlace>& records,
                              size_t cap, uint32_t extraFlags) {
    RunJoin join;
    JoinRecordsLessEntries(run, got, true, begin, records, cap, extraFlags, join);
    return join.size;
}

void JoinRecordsLessEntries(char* run, size_t got, bool whole, uint64_t begin,
                            const std::vector<RecordPlace>& records, size_t cap, uint32_t extraFlags, RunJoin& join) {
    JoinRecordsInRun(
        run, got, whole, begin, records, UINT64_MAX,
        [cap, extraFlags](const char* bytes, size_t n) {
            const uint64_t entries = SizeOfTrailingEntries(reinterpret_cast<const uint8_t*>(bytes), n, extraFlags);
            return static_cast<size_t>(std::min<uint64_t>(entries < n ? n - entries : 0, cap));
        },
        join);
}
