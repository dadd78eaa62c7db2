#include "pdb/book_items.h"

#include <cstring>

namespace {

constexpr uint64_t kMobiHeaderAt = 16;
constexpr uint64_t kMobiHeaderLengthAt = 20;
constexpr uint64_t kTextEncodingAt = 28;
constexpr uint64_t kFileVersionAt = 36;
constexpr uint32_t kFirstKf8Version = 8;
constexpr uint64_t kRecordNumberSize = 4;
constexpr uint64_t kFullNameOffsetAt = 84;
constexpr uint64_t kFullNameLengthAt = 88;
constexpr uint64_t kExthFlagsAt = 128;
constexpr uint32_t kExthPresent = 0x40;
// From the EXTH block's first byte.
constexpr uint64_t kExthCountAt = 8;
constexpr uint64_t kExthRecordsAt = 12;
constexpr uint64_t kExthRecordHeader = 8;  // type and length

}  // namespace

BookItems ReadBookItems(ByteView rec) {
    BookItems items;
    items.hasMobiHeader = rec.Holds(kMobiHeaderAt, 4) && memcmp(rec.data + kMobiHeaderAt, "MOBI", 4) == 0;
    if (!items.hasMobiHeader) return items;
    items.textEncoding = U32BEOrZero(rec, kTextEncodingAt);
    items.fileVersion = U32BEOrZero(rec, kFileVersionAt);
    const uint32_t nameLength = U32BEOrZero(rec, kFullNameLengthAt);
    items.hasFullName = nameLength != 0;
    items.fullName = rec.Sub(U32BEOrZero(rec, kFullNameOffsetAt), nameLength);

    if ((U32BEOrZero(rec, kExthFlagsAt) & kExthPresent) == 0) return items;
    const uint64_t exthAt = kMobiHeaderAt + uint64_t{U32BEOrZero(rec, kMobiHeaderLengthAt)};
    if (!rec.Holds(exthAt, 4) || memcmp(rec.data + exthAt, "EXTH", 4) != 0) return items;
    items.hasExth = true;
    const uint32_t count = U32BEOrZero(rec, exthAt + kExthCountAt);
    uint64_t at = exthAt + kExthRecordsAt;
    for (uint32_t k = 0; k < count && rec.Holds(at, kExthRecordHeader); ++k) {
        const uint32_t type = ReadU32BE(rec.data + at);
        const uint32_t length = ReadU32BE(rec.data + at + 4);
        if (length <= kExthRecordHeader) {
            at += kExthRecordHeader;
            continue;
        }
        const uint64_t dataAt = at + kExthRecordHeader;
        const uint64_t dataLength = length - kExthRecordHeader;
        items.exth.push_back({type, rec.Sub(dataAt, dataLength)});
        if (!rec.Holds(dataAt, dataLength)) break;
        at = dataAt + dataLength;
    }
    return items;
}

uint32_t Kf8PartRecord(const BookItems& items) {
    if (!items.hasMobiHeader || items.fileVersion >= kFirstKf8Version) return 0;
    for (const ExthRecord& r : items.exth) {
        if (r.type == exth::kKf8Record0 && r.data.size == kRecordNumberSize) return ReadU32BE(r.data.data);
    }
    return 0;
}
