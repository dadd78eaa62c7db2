// Record 0 of a book in the newer format (KF8): the fields that locate its
// flow table, its skeleton and fragment indexes and its resources.
#pragma once

#include <cstdint>

#include "platform/bytes.h"

// Record numbers read as this when record 0 names no such record.
const uint32_t kKf8NoRecord = 0xFFFFFFFFu;

// Fields of record 0 that the older format's header reader reads, as stored
// (its Record0Result): the newer format applies its own rule to them.
struct Kf8SharedFields {
    uint32_t mobiHeaderLength = 0;  // offset 20
    uint32_t fileVersion = 0;       // offset 36
    uint32_t firstResource = 0;     // offset 108, the older format's first image record
    uint32_t extraData = 0;         // offset 240, all 32 bits
};

struct Kf8Header {
    bool isKf8 = false;             // the MOBI header's file version is 8 or more
    uint32_t fileVersion = 0;
    uint32_t headerLength = 0;      // the MOBI header's own length
    uint32_t firstResource = kKf8NoRecord;  // first picture or font record
    uint32_t fdstRecord = kKf8NoRecord;     // the flow table's record
    uint32_t flowCount = 0;                 // flows the flow table holds
    uint32_t fragmentIndex = kKf8NoRecord;  // header INDX record of the fragment index
    uint32_t skeletonIndex = kKf8NoRecord;  // header INDX record of the skeleton index
    uint32_t ncxIndex = kKf8NoRecord;
    uint32_t guideIndex = kKf8NoRecord;
    uint32_t extraFlags = 0;        // trailing entries of the text records, every bit of the field
};

// Reads the newer format's own fields out of record 0 and applies its rule
// to the shared ones: a field past the MOBI header's stated length (or past
// the record) reads as absent.
Kf8Header ParseKf8Header(ByteView record0, const Kf8SharedFields& shared);
