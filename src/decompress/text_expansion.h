// The book text: every text record expanded and joined in record order.
// The limits and the stored run's parts; the loop over the records is
// ExpandTextRecords (book_text.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decompress/record_decoding.h"
#include "platform/bytes.h"

// A real book's text is a few times its file, a well-formed one up to five
// times and more; beyond the larger of these two the text is refused
// (records may overlap, or each expand a few bytes into a whole record, so a
// small file can name gigabytes).
const uint64_t kTextLimitFloor = uint64_t{256} << 20;
const uint64_t kTextLimitPerBookByte = 8;
// The room reserved up front is never more than this many bytes per byte of
// the file: a record count and size from a hostile header alone must not
// reserve gigabytes for a small file.
const uint64_t kTextRoomPerBookByte = 8;

// The most text a book of `bookSize` bytes may expand to.
uint64_t TextLimit(uint64_t bookSize);

// Room to reserve for the text: every record expanded to its full size and
// an eighth more for the anchors, though never more than kTextRoomPerBookByte
// times the file (untouched room costs no memory; the text still grows if
// this is short).
size_t TextRoom(uint64_t recordCount, uint64_t recordSize, uint64_t bookSize);

// A record of the book file: its first byte's offset and its length (0 for
// one that holds nothing).
struct RecordPlace {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// Where a list of records lies in the file as one run: [begin, begin + size)
// holds every record that holds something, each starting at or after the
// end of the one before. `inOrder` is false when they do not lie so (or none
// holds anything), and the records are then read one by one.
struct RecordRun {
    bool inOrder = false;
    uint64_t begin = 0;
    uint64_t size = 0;
};
RecordRun RunOfRecords(const std::vector<RecordPlace>& records);

// Where a join of a run's records stands: the next record to move, and the
// joined text's size so far.
struct RunJoin {
    size_t next = 0;
    size_t size = 0;
};

// The records of a run joined in place, the walk both joins below take:
// `run` holds the first `got` bytes of the run of `records` (starting at
// `begin` in the file); of each record's first bytes, at most `most` and as
// far as the run's data reaches, kept(bytes, n) are its text, which moves
// to where the text before it ends. A record's text is at most its bytes
// and the records follow one another, so no move overwrites a byte still
// to be read. The walk goes on from `join`; unless the run is `whole` (its
// read has ended at `got`), it stops at the first record whose bytes are not
// all read yet, and goes on when more of them are: a walk taken in steps
// gives what one walk gives, and moves nothing past `got`.
template <class Kept>
void JoinRecordsInRun(char* run, size_t got, bool whole, uint64_t begin, const std::vector<RecordPlace>& records,
                      uint64_t most, Kept kept, RunJoin& join) {
    for (; join.next < records.size(); ++join.next) {
        const RecordPlace& r = records[join.next];
        if (r.length == 0) continue;
        const size_t at = static_cast<size_t>(r.offset - begin);
        const uint64_t wanted = std::min(r.length, most);
        const uint64_t there = at < got ? got - at : 0;
        if (!whole && there < wanted) return;
        const size_t n = static_cast<size_t>(std::min(wanted, there));
        const size_t text = n == 0 ? 0 : kept(run + at, n);
        if (text != 0 && at != join.size) memmove(run + join.size, run + at, text);
        join.size += text;
    }
}

// The stored text of records read as one run: `run` holds the first `got`
// bytes of the run of `records` (starting at `begin` in the file). Each
// record gives what reading it alone gives, its first bytes up to a record's
// size (`cap`) less a trailing zero (StoredRecordLength), and these move to
// the front of the run one after another. Returns the joined text's size.
size_t JoinStoredRun(char* run, size_t got, uint64_t begin, const std::vector<RecordPlace>& records,
                     size_t cap);
// The same taken in steps, as the run's bytes come (JoinRecordsInRun):
// `join` holds the text's size so far.
void JoinStoredRun(char* run, size_t got, bool whole, uint64_t begin, const std::vector<RecordPlace>& records,
                   size_t cap, RunJoin& join);
