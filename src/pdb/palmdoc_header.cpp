#include "pdb/palmdoc_header.h"

#include <cstring>

#include "pdb/record0.h"

namespace {

constexpr uint64_t kCompressionAt = 0;
constexpr uint64_t kTextLengthAt = 4;
constexpr uint64_t kTextRecordCountAt = 8;
constexpr uint64_t kTextRecordSizeAt = 10;
constexpr uint64_t kEncryptionAt = 12;
constexpr uint64_t kMobiHeaderAt = 16;
constexpr char kMobiMagic[] = "MOBI";
constexpr size_t kMobiMagicBytes = sizeof kMobiMagic - 1;

}  // namespace

bool HasMobiHeader(ByteView record0) {
    return record0.Holds(kMobiHeaderAt, kMobiMagicBytes) &&
           memcmp(record0.data + kMobiHeaderAt, kMobiMagic, kMobiMagicBytes) == 0;
}

PalmDocHeader ParsePalmDocHeader(ByteView rec, size_t recordCount) {
    PalmDocHeader h;
    h.compression = U16BEOrZero(rec, kCompressionAt);
    h.textLength = U32BEOrZero(rec, kTextLengthAt);
    // An e-text is stored or PalmDOC-compressed; the Huffman scheme needs
    // the MOBI header's record group.
    if (h.compression != kCompressionNone && h.compression != kCompressionPalmDoc) {
        h.code = MOBI_ERR_COMPRESSION;
        return h;
    }
    h.encryption = U16BEOrZero(rec, kEncryptionAt);
    if (h.encryption != 0) {
        h.code = MOBI_ERR_ENCRYPTED;
        return h;
    }
    // Text records are records 1..count: at most n - 1 of them (unsigned
    // 16-bit, as for MOBI books).
    const uint16_t announced = U16BEOrZero(rec, kTextRecordCountAt);
    const uint16_t maxTextRecords = static_cast<uint16_t>(recordCount - 1);
    h.textRecordCount = announced < maxTextRecords ? announced : maxTextRecords;
    h.textRecordSize = U16BEOrZero(rec, kTextRecordSizeAt);
    if (h.textRecordSize == 0) h.code = MOBI_ERR_RECORD_SIZE;
    return h;
}

std::string DatabaseTitle(const std::string& name) {
    const size_t end = name.find('\0');
    return name.substr(0, end == std::string::npos ? name.size() : end);
}
