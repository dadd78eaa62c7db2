#include "pdb/book_items.h"

#include <utility>

#include "pdb/record0.h"

namespace {

constexpr uint32_t kFirstKf8Version = 8;
constexpr uint64_t kRecordNumberSize = 4;

}  // namespace

BookItems ReadBookItems(ByteView rec) {
    BookItems items;
    const Record0Fields fields = ReadRecord0Fields(rec);
    items.hasMobiHeader = fields.hasMobiHeader;
    if (!items.hasMobiHeader) return items;
    items.textEncoding = fields.textEncoding;
    items.fileVersion = fields.fileVersion;
    items.hasFullName = fields.fullNameLength != 0;
    items.fullName = rec.Sub(fields.fullNameOffset, fields.fullNameLength);

    ExthBlock block = ReadExthBlock(rec, fields);
    items.hasExth = block.present;
    items.exth = std::move(block.records);
    return items;
}

uint32_t Kf8PartRecord(const BookItems& items) {
    if (!items.hasMobiHeader || items.fileVersion >= kFirstKf8Version) return 0;
    for (const ExthRecord& r : items.exth) {
        if (r.type == exth::kKf8Record0 && r.data.size == kRecordNumberSize) return ReadU32BE(r.data.data);
    }
    return 0;
}
