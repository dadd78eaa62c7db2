#include "pdb/pdb_header.h"

#include "pdb/record_list.h"

namespace {

constexpr size_t kHeaderSize = 78;
constexpr size_t kEntrySize = 8;

}  // namespace

bool PdbHeader::read(FILE* file) {
    // The header, then the entry table whose size it gives: two reads.
    std::vector<uint8_t> bytes(kHeaderSize);
    size_t got = fread(bytes.data(), 1, kHeaderSize, file);
    if (got == kHeaderSize) {
        const size_t count = (size_t{bytes[76]} << 8) | bytes[77];
        bytes.resize(kHeaderSize + kEntrySize * count);
        got += fread(bytes.data() + kHeaderSize, 1, kEntrySize * count, file);
    }
    RecordListResult list = ParseRecordList(bytes.data(), got);
    name = std::move(list.name);
    attributes = list.attributes;
    typeCreator = std::move(list.typeCreator);
    recordOffsets = std::move(list.offsets);
    listEnd = list.listEnd;
    return list.complete;
}
