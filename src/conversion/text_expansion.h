// The book text: every text record expanded and joined in record order.
// These are the parts of the assembly that work on bytes alone; the loop
// over the records is the converter's ExpandBookText.
#pragma once

#include <cstddef>
#include <cstdint>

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

// A stored (uncompressed) record: at most `cap` of its bytes are the text,
// less one trailing zero byte, which is padding. Returns the bytes that
// count; they are the record's first bytes.
size_t StoredRecordLength(ByteView record, size_t cap);
