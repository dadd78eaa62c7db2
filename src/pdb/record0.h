// Record 0 read from bytes: the PalmDOC header, the MOBI header fields the
// converter needs, the full name (the title) and the EXTH block.
//
// Offsets from record 0's first byte, integers big-endian:
//   0 compression (2)      8 text record count (2)   10 text record size (2)
//  12 encryption (2)      16 "MOBI"                  20 MOBI header length (4, from 16)
//  28 text encoding (4)   84 full name offset (4)    88 full name length (4)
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

#include "mobihtml/mobi_service.h"
#include "platform/bytes.h"
#include "platform/compression.h"

constexpr uint32_t kNoCover = 0xFFFFFFFF;        // EXTH cover offset meaning none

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
