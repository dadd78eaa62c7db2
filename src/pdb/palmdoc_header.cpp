#include "pdb/palmdoc_header.h"

#include "pdb/record0.h"

bool HasMobiHeader(ByteView record0) { return ReadRecord0Fields(record0).hasMobiHeader; }

PalmDocHeader ParsePalmDocHeader(ByteView rec, size_t recordCount) {
    const Record0Fields fields = ReadRecord0Fields(rec);
    PalmDocHeader h;
    h.compression = fields.compression;
    h.textLength = fields.textLength;
    // An e-text is stored or PalmDOC-compressed; the Huffman scheme needs
    // the MOBI header's record group.
    if (h.compression != kCompressionNone && h.compression != kCompressionPalmDoc) {
        h.code = MOBI_ERR_COMPRESSION;
        return h;
    }
    h.encryption = fields.encryption;
    if (h.encryption != 0) {
        h.code = MOBI_ERR_ENCRYPTED;
        return h;
    }
    // Text records are records 1..count: at most n - 1 of them (unsigned
    // 16-bit, as for MOBI books).
    const uint16_t announced = fields.textRecordCount;
    const uint16_t maxTextRecords = static_cast<uint16_t>(recordCount - 1);
    h.textRecordCount = announced < maxTextRecords ? announced : maxTextRecords;
    h.textRecordSize = fields.textRecordSize;
    if (h.textRecordSize == 0) h.code = MOBI_ERR_RECORD_SIZE;
    return h;
}

std::string DatabaseTitle(const std::string& name) {
    const size_t end = name.find('\0');
    return name.substr(0, end == std::string::npos ? name.size() : end);
}
