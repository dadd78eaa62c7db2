/*
 * Bounds the size of a book's expanded text and joins stored records inside the buffer they were
 * read into. RunOfRecords first finds whether the records follow one another in the file. Its
 * `begin` is then what JoinStoredRun subtracts from each record's offset to find its bytes in
 * `run`.
 */
#include "decompress/text_expansion.h"

#include <algorithm>
#include <cstring>

uint64_t TextLimit(uint64_t bookSize) {
    // The division tests for overflow before multiplying. The floor decides up to 32 MiB of book;
    // 100 MiB gives 800 MiB.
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
        // A wrapped `end` would be small and let later overlapping records pass as ordered.
        if (r.offset > UINT64_MAX - r.length) return RecordRun();
        if (!any) run.begin = r.offset;
        any = true;
        end = r.offset + r.length;
    }
    if (!any) return RecordRun();
    run.inOrder = true;
    // Gaps between records count: 50 bytes at 100 and 40 at 160 give size 100.
    run.size = end - run.begin;
    return run;
}

// The text is read once, straight into its place, rather than copied again
// from a buffer record by record.
size_t JoinStoredRun(char* run, size_t got, uint64_t begin, const std::vector<RecordPlace>& records, size_t cap) {
    // With `whole` true the walk never stops to wait, so a record cut short by `got` gives the
    // bytes it has.
    RunJoin join;
    JoinStoredRun(run, got, true, begin, records, cap, join);
    return join.size;
}

void JoinStoredRun(char* run, size_t got, bool whole, uint64_t begin, const std::vector<RecordPlace>& records,
                   size_t cap, RunJoin& join) {
    // Passing `cap` as `most` too lets a stepped walk move a longer record once its first `cap`
    // bytes are read.
    JoinRecordsInRun(run, got, whole, begin, records, cap,
                     [cap](const char* bytes, size_t n) { return StoredRecordLength(ByteView(bytes, n), cap); }, join);
}
