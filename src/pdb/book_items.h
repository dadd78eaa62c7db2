// What a record 0 says about its book, for a host's library view: the text
// encoding, the full name and every EXTH record, in the order the book has
// them. The values are views into record 0, not converted.
#pragma once

#include <cstdint>
#include <vector>

#include "pdb/record0.h"
#include "platform/bytes.h"

struct BookItems {
    bool hasMobiHeader = false;  // "MOBI" at 16
    uint32_t fileVersion = 0;    // 8 and more: a KF8 record 0
    uint32_t textEncoding = 0;   // 65001 UTF-8; the values are Windows-1252 otherwise
    bool hasFullName = false;    // the full name length is not 0
    ByteView fullName;
    bool hasExth = false;        // the EXTH flag is set and the block is there
    std::vector<ExthRecord> exth;
};

// EXTH record types of the items a host shows.
namespace exth {
constexpr uint32_t kAuthor = 100;
constexpr uint32_t kPublisher = 101;
constexpr uint32_t kDescription = 103;
constexpr uint32_t kIsbn = 104;
constexpr uint32_t kSubject = 105;
constexpr uint32_t kDate = 106;
constexpr uint32_t kContributor = 108;
constexpr uint32_t kRights = 109;
constexpr uint32_t kSource = 112;
constexpr uint32_t kAsin = 113;
constexpr uint32_t kKf8Record0 = 121;  // record number of a combined book's KF8 record 0
constexpr uint32_t kTitle = 503;
constexpr uint32_t kLanguage = 524;
}  // namespace exth

// The record number of a combined book's KF8 record 0, as an older record
// 0 (file version below 8) names it in EXTH 121; 0 when it names none. The
// caller checks that the record is there, follows a BOUNDARY record and is
// a KF8 record 0.
uint32_t Kf8PartRecord(const BookItems& items);

// Reads the items of one record 0 (its fields by ReadRecord0Fields, the
// EXTH records by ReadExthBlock); nothing but the "MOBI" mark without a
// MOBI header.
BookItems ReadBookItems(ByteView record0);
