#include "pdb/pdb_header.h"

#include "pdb/record_list.h"

bool PdbHeader::read(FILE* file) {
    // The header, then the entry table whose size it gives: two reads.
    std::vector<uint8_t> bytes(kPdbHeaderSize);
    size_t got = fread(bytes.data(), 1, kPdbHeaderSize, file);
    if (got == kPdbHeaderSize) {
        bytes.resize(static_cast<size_t>(RecordListEnd(ByteView(bytes.data(), bytes.size()))));
        got += fread(bytes.data() + kPdbHeaderSize, 1, bytes.size() - kPdbHeaderSize, file);
    }
    RecordListResult list = ParseRecordList(bytes.data(), got);
    name = std::move(list.name);
    attributes = list.attributes;
    typeCreator = std::move(list.typeCreator);
    recordOffsets = std::move(list.offsets);
    listEnd = list.listEnd;
    return list.complete;
}
