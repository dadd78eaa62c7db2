#include "decompress/text_expansion.h"

#include <algorithm>
#include <cstring>

uint64_t TextLimit(uint64_t bookSize) {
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

RecordRun RunOfRecords(const std::vector<RecordPlace>& records) {
    RecordRun run;
    uint64_t end = 0;
    bool any = false;
    for (const RecordPlace& r : records) {
        if (r.length == 0) continue;
        if (any && r.offset < end) return RecordRun();
        if (r.offset > UINT64_MAX - r.length) return RecordRun();
        if (!any) run.begin = r.offset;
        any = true;
        end = r.offset + r.length;
    }
    if (!any) return RecordRun();
    run.inOrder = true;
    run.size = end - run.begin;
    return run;
}

namespace {

// The bytes of record r that reading it alone would give: its first bytes
// up to a record's size, as far as the run's data reaches.
size_t StoredBytesInRun(const RecordPlace& r, uint64_t begin, size_t got, size_t cap) {
    const uint64_t at = r.offset - begin;
    const uint64_t wanted = std::min<uint64_t>(r.length, cap);
    const uint64_t there = at < got ? got - at : 0;
    return static_cast<size_t>(std::min(wanted, there));
}

}  // namespace

// Each record's text moves to where the text before it ends, which is never
// behind where the record stands (a record's text is at most its bytes, and
// the records follow one another), so ascending moves overwrite nothing
// still to be read. The text is read once, straight into its place, rather
// than copied again from a buffer record by record.
size_t JoinStoredRun(char* run, size_t got, uint64_t begin, const std::vector<RecordPlace>& records, size_t cap) {
    size_t size = 0;
    for (const RecordPlace& r : records) {
        if (r.length == 0) continue;
        const size_t at = static_cast<size_t>(r.offset - begin);
        const size_t n = StoredBytesInRun(r, begin, got, cap);
        const size_t text = n == 0 ? 0 : StoredRecordLength(ByteView(run + at, n), cap);
        if (at != size && text != 0) memmove(run + size, run + at, text);
        size += text;
    }
    return size;
}
