// The 16-byte PalmDOC header that opens record 0 of every book. An old
// e-text ("TEXtREAd") may have this header alone; a MOBI book follows it
// with the MOBI header at offset 16.
//
// Offsets from record 0's first byte, integers big-endian:
//   0 compression (2)       2 unused (2)         4 text length (4)
//   8 text record count (2) 10 text record size (2)
//  12 encryption (2)       14 unused (2)        16 "MOBI", when there is a MOBI header
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mobihtml/mobi_service.h"
#include "platform/bytes.h"

// True when record 0 holds a MOBI header ("MOBI" at offset 16).
bool HasMobiHeader(ByteView record0);

struct PalmDocHeader {
    // The first failing check, in the order the header is read:
    // MOBI_ERR_COMPRESSION (a compression other than 1 or 2),
    // MOBI_ERR_ENCRYPTED, MOBI_ERR_RECORD_SIZE (a record size of 0); else MOBI_OK.
    int code = MOBI_OK;
    uint16_t compression = 0;
    uint32_t textLength = 0;        // the expanded text's length, as stated
    uint16_t textRecordCount = 0;   // limited to the records there are after record 0
    uint16_t textRecordSize = 0;
    uint16_t encryption = 0;
};

// The header of an e-text's record 0 (one without a MOBI header):
// `recordCount` is the number of records of the book. Fields the record
// cannot hold read as zero.
PalmDocHeader ParsePalmDocHeader(ByteView record0, size_t recordCount);

// The database name (the 32 bytes at offset 0 of the Palm database) up to
// its first zero byte: an e-text's title.
std::string DatabaseTitle(const std::string& name);
