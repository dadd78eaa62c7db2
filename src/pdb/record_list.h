// The Palm database header and its record list, read from bytes.
//
// A Palm database starts with a 78-byte header (big-endian integers): the
// 32-byte name at 0, the attribute word at 32, type and creator at 60..67
// and the number of records n at 76. Then follow n entries of 8 bytes: the
// record's absolute file offset (4 bytes), its attributes (1) and unique ID
// (3). Records are reached only through their offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mobihtml/mobi_service.h"
#include "platform/bytes.h"

// The two types and creators of the books read here, exact and
// case-sensitive: "BOOKMOBI" and "TEXtREAd" (an old PalmDOC e-text).
bool IsConvertibleType(const std::string& typeCreator);
bool IsTextReadType(const std::string& typeCreator);

// The header's size, where its record count sits, and one entry's size.
constexpr size_t kPdbHeaderSize = 78;
constexpr size_t kPdbRecordCountAt = 76;
constexpr size_t kPdbEntrySize = 8;

struct RecordListResult {
    int code = MOBI_OK;             // or MOBI_ERR_NOT_MOBI when IsConvertibleType says no
    std::string name;               // 32 bytes as stored, zero bytes included
    uint16_t attributes = 0;
    std::string typeCreator;        // 8 bytes, offsets 60..67
    std::vector<uint32_t> offsets;  // entry k: absolute offset of record k, stored unchanged
    uint64_t listEnd = 0;           // 78 + 8 * n: where the header and the entries end
    bool complete = false;          // the bytes hold the header and every entry
};

// Where the header and the entries end (78 + 8 * n), from the header's
// record count; the header itself may be read first, alone.
uint64_t RecordListEnd(ByteView header);

// Reads the header and the record entries from `data`, the first `size`
// bytes of the book. Bytes the data does not hold read as zero, so a short
// file still yields n entries (and `complete` false).
RecordListResult ParseRecordList(const uint8_t* data, size_t size);

// The length of record `index` in a file of `fileSize` bytes: a record ends
// where the next one begins, the last one at the end of the file. A record
// that does not exist, starts at or past the end of the file, or whose
// successor starts before it, is empty (0). With ascending offsets the
// lengths of all records add up to at most the file.
uint64_t RecordLength(const std::vector<uint32_t>& offsets, uint64_t index, uint64_t fileSize);

// Every record's length by RecordLength, except that a record after record
// 0 that starts before the end of an earlier non-empty one (record 0 aside)
// is empty too: the records after record 0 that hold bytes then lie in
// ascending order without overlap, so their lengths add up to at most the
// file whatever the list says, and a walk over them reads no byte twice.
// (Record 0, the headers, is read on its own.) Ascending lists keep every
// length.
std::vector<uint64_t> RecordLengths(const std::vector<uint32_t>& offsets, uint64_t fileSize);

// MOBI_ERR_TRUNCATED when the file is shorter than its record list says:
// the list itself does not fit (`listEnd` past the end), or some record
// starts past the end of the file. A record that starts exactly at the end
// is an empty record, not a cut. Otherwise MOBI_OK.
int CheckRecordsInFile(const std::vector<uint32_t>& offsets, uint64_t listEnd, uint64_t fileSize);
