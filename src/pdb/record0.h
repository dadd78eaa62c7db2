// Record 0 read from bytes: the PalmDOC header, the MOBI header fields the
// converter needs, the full name (the title) and the EXTH block.
//
// Offsets from record 0's first byte, integers big-endian:
//   0 compression (2)      4 text length (4)         8 text record count (2)
//  10 text record size (2) 12 encryption (2)        16 "MOBI"
//  20 MOBI header length (4, from 16)                28 text encoding (4)
//  36 file version (4)    84 full name offset (4)    88 full name length (4)
// 108 first image record 112 first Huffman record   116 Huffman record count
// 128 EXTH flags (0x40: an EXTH block follows the MOBI header)
// 240 extra-data field (4): the flags are its low half (242, 2 bytes), counted
//     when the MOBI header has 244 bytes or more
//
// EXTH block at 16 + MOBI header length: "EXTH", header length (4), record
// count (4), then records of type (4), length (4, these 8 bytes included)
// and data. Type 100 is an author (a book may name several), type 201
// (length 12) the cover's offset from the first image record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mobihtml/mobi_service.h"
#include "platform/bytes.h"
#include "platform/compression.h"

constexpr uint32_t kNoCover = 0xFFFFFFFF;        // EXTH cover offset meaning none

// Record 0's fields as stored, each read here and nowhere else; a field
// that record 0 cannot hold reads as zero (its bytes past the end as zero
// bytes). The rules that use them stay each reader's own (ParseRecord0,
// ParsePalmDocHeader, ReadBookItems).
struct Record0Fields {
    uint16_t compression = 0;       // 0
    uint32_t textLength = 0;        // 4
    uint16_t textRecordCount = 0;   // 8, as announced
    uint16_t textRecordSize = 0;    // 10
    uint16_t encryption = 0;        // 12
    bool hasMobiHeader = false;     // "MOBI" at 16
    uint32_t mobiHeaderLength = 0;  // 20
    uint32_t textEncoding = 0;      // 28
    uint32_t fileVersion = 0;       // 36
    uint32_t fullNameOffset = 0;    // 84
    uint32_t fullNameLength = 0;    // 88
    uint32_t firstImageField = 0;   // 108
    uint32_t firstHuffRecord = 0;   // 112
    uint32_t huffRecordCount = 0;   // 116
    uint32_t exthFlags = 0;         // 128
    uint32_t extraDataField = 0;    // 240
};
Record0Fields ReadRecord0Fields(ByteView record0);

struct ExthRecord {
    uint32_t type = 0;
    uint32_t length = 0;  // as stored, the 8 header bytes included
    ByteView data;        // cut to what record 0 holds
};

// The EXTH block's records in the order the book has them, when the EXTH
// flag (0x40 at 128) is set and "EXTH" opens the block at 16 + the MOBI
// header length (`present` false otherwise). The walk stays inside record 0
// whatever count it announces: a record whose length is 8 or less has no
// data and the next follows its length field; a record running past record
// 0 is cut there and ends the walk.
struct ExthBlock {
    bool present = false;
    std::vector<ExthRecord> records;
};
ExthBlock ReadExthBlock(ByteView record0, const Record0Fields& fields);

struct Record0Result {
    // The first failing check, in the order the header is read:
    // MOBI_ERR_COMPRESSION (only `compression` read), MOBI_ERR_ENCRYPTED
    // (`encryption` too), MOBI_ERR_RECORD_SIZE (the text record count and
    // size too), MOBI_ERR_HUFFMAN (all header fields read); else MOBI_OK.
    int code = MOBI_OK;
    uint16_t compression = 0;
    uint16_t encryption = 0;
    uint16_t textRecordCount = 0;   // limited to the records there are after record 0
    uint16_t textRecordSize = 0;
    uint32_t firstImageIndex = 0;
    // The Huffman group, compression 17480 only: records first..groupEnd - 1;
    // groupEnd is a record of the book (its offset ends the dictionary).
    uint32_t firstHuffRecord = 0;
    uint64_t huffGroupEnd = 0;
    uint16_t extraFlags = 0;

    // Read whatever the code: the fields the newer format's header reader
    // takes from here too (each field of record 0 has one reader), and the
    // metadata.
    uint32_t mobiHeaderLength = 0;
    uint32_t fileVersion = 0;       // offset 36
    uint32_t firstImageField = 0;   // offset 108 as stored (firstImageIndex is it once the checks pass)
    uint32_t extraDataField = 0;    // offset 240, 32 bits as stored (extraFlags is its low half, by the rule above)
    uint32_t textEncoding = 0;
    bool hasTitle = false;          // the full name length is not 0
    uint64_t titleAt = 0;           // the title's bytes inside record 0
    uint64_t titleSize = 0;
    bool hasAuthor = false;         // an author record was found
    std::string author;             // every author, each reordered at its first comma, joined by " & "
    uint32_t coverOffset = kNoCover;
};

// `record0` holds record 0's bytes; `recordCount` is the number of records
// of the book. Fields and strings that record 0 cannot hold read as zero or
// end where it ends: nothing outside the view is read.
Record0Result ParseRecord0(ByteView record0, size_t recordCount);
