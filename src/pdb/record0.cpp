#include "pdb/record0.h"

#include <cstring>

#include "mobihtml/mobi_service.h"

namespace {

// Field offsets from record 0's first byte.
constexpr uint64_t kCompressionAt = 0;
constexpr uint64_t kTextLengthAt = 4;
constexpr uint64_t kTextRecordCountAt = 8;
constexpr uint64_t kTextRecordSizeAt = 10;
constexpr uint64_t kEncryptionAt = 12;
constexpr uint64_t kMobiHeaderAt = 16;
constexpr uint64_t kMobiHeaderLengthAt = 20;
constexpr uint64_t kTextEncodingAt = 28;
constexpr uint64_t kFullNameOffsetAt = 84;
constexpr uint64_t kFileVersionAt = 36;
constexpr uint64_t kFullNameLengthAt = 88;
constexpr uint64_t kFirstImageRecordAt = 108;
constexpr uint64_t kFirstHuffRecordAt = 112;
constexpr uint64_t kHuffRecordCountAt = 116;
constexpr uint64_t kExthFlagsAt = 128;
constexpr char kMobiMagic[] = "MOBI";
constexpr size_t kMobiMagicBytes = sizeof kMobiMagic - 1;
constexpr uint64_t kExtraDataFieldAt = 240;

// Offsets from the EXTH block's first byte.
constexpr uint64_t kExthCountAt = 8;
constexpr uint64_t kExthRecordsAt = 12;

constexpr uint32_t kExthPresent = 0x40;
constexpr uint32_t kExthAuthor = 100;
constexpr uint32_t kExthCoverOffset = 201;
constexpr uint64_t kExthRecordHeader = 8;  // type and length
constexpr uint64_t kExthCoverLength = 12;  // header and one 32-bit value
constexpr char kAuthorJoint[] = " & ";

// The 16-bit extra-data flags sit at offset 242, the low half of the field
// at 240; a MOBI header shorter than 244 bytes (from offset 16) ends before it.
constexpr uint32_t kExtraFlagsMask = 0xFFFF;
constexpr uint32_t kMinHeaderWithExtraFlags = 244;

// "Doe, John" becomes " John Doe": the part after the first comma moves in
// front of the part before it, joined by a space. The length stays.
std::string ReorderedAtFirstComma(ByteView name) {
    const std::string text(reinterpret_cast<const char*>(name.data), name.size);
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return text;
    return text.substr(comma + 1) + ' ' + text.substr(0, comma);
}

// Encoding, title, author and cover, read whatever the checks find.
void ReadMetadata(ByteView rec, const Record0Fields& fields, Record0Result& r) {
    r.mobiHeaderLength = fields.mobiHeaderLength;
    r.fileVersion = fields.fileVersion;
    r.firstImageField = fields.firstImageField;
    r.extraDataField = fields.extraDataField;
    r.textEncoding = fields.textEncoding;

    r.hasTitle = fields.fullNameLength != 0;
    const ByteView title = rec.Sub(fields.fullNameOffset, fields.fullNameLength);
    r.titleAt = static_cast<uint64_t>(title.data - rec.data);
    r.titleSize = title.size;

    for (const ExthRecord& e : ReadExthBlock(rec, fields).records) {
        if (e.type == kExthCoverOffset && e.length == kExthCoverLength) {
            if (e.data.size == 4) r.coverOffset = ReadU32BE(e.data.data);
        } else if (e.type == kExthAuthor) {
            // Every author record counts, joined in record order. The
            // joint is shorter than the record header it replaces, so the
            // author never grows beyond record 0's size.
            if (r.hasAuthor) r.author += kAuthorJoint;
            r.author += ReorderedAtFirstComma(e.data);
            r.hasAuthor = true;
        }
    }
}

}  // namespace

Record0Fields ReadRecord0Fields(ByteView rec) {
    Record0Fields f;
    f.compression = U16BEOrZero(rec, kCompressionAt);
    f.textLength = U32BEOrZero(rec, kTextLengthAt);
    f.textRecordCount = U16BEOrZero(rec, kTextRecordCountAt);
    f.textRecordSize = U16BEOrZero(rec, kTextRecordSizeAt);
    f.encryption = U16BEOrZero(rec, kEncryptionAt);
    f.hasMobiHeader =
        rec.Holds(kMobiHeaderAt, kMobiMagicBytes) && memcmp(rec.data + kMobiHeaderAt, kMobiMagic, kMobiMagicBytes) == 0;
    f.mobiHeaderLength = U32BEOrZero(rec, kMobiHeaderLengthAt);
    f.textEncoding = U32BEOrZero(rec, kTextEncodingAt);
    f.fileVersion = U32BEOrZero(rec, kFileVersionAt);
    f.fullNameOffset = U32BEOrZero(rec, kFullNameOffsetAt);
    f.fullNameLength = U32BEOrZero(rec, kFullNameLengthAt);
    f.firstImageField = U32BEOrZero(rec, kFirstImageRecordAt);
    f.firstHuffRecord = U32BEOrZero(rec, kFirstHuffRecordAt);
    f.huffRecordCount = U32BEOrZero(rec, kHuffRecordCountAt);
    f.exthFlags = U32BEOrZero(rec, kExthFlagsAt);
    f.extraDataField = U32BEOrZero(rec, kExtraDataFieldAt);
    return f;
}

ExthBlock ReadExthBlock(ByteView rec, const Record0Fields& fields) {
    ExthBlock block;
    if ((fields.exthFlags & kExthPresent) == 0) return block;
    const uint64_t exthAt = kMobiHeaderAt + uint64_t{fields.mobiHeaderLength};
    if (!rec.Holds(exthAt, 4) || memcmp(rec.data + exthAt, "EXTH", 4) != 0) return block;
    block.present = true;
    const uint32_t count = U32BEOrZero(rec, exthAt + kExthCountAt);
    uint64_t at = exthAt + kExthRecordsAt;
    for (uint32_t k = 0; k < count && rec.Holds(at, kExthRecordHeader); ++k) {
        const uint32_t type = ReadU32BE(rec.data + at);
        const uint32_t length = ReadU32BE(rec.data + at + 4);
        // The length counts the 8 header bytes; a record of 8 or less has
        // no data and the next one follows right behind its length field.
        if (length <= kExthRecordHeader) {
            at += kExthRecordHeader;
            continue;
        }
        const uint64_t dataAt = at + kExthRecordHeader;
        const uint64_t dataLength = length - kExthRecordHeader;
        block.records.push_back({type, length, rec.Sub(dataAt, dataLength)});
        if (!rec.Holds(dataAt, dataLength)) break;
        at = dataAt + dataLength;
    }
    return block;
}

Record0Result ParseRecord0(ByteView rec, size_t recordCount) {
    const Record0Fields fields = ReadRecord0Fields(rec);
    Record0Result r;
    ReadMetadata(rec, fields, r);

    r.compression = fields.compression;
    if (r.compression != kCompressionNone && r.compression != kCompressionPalmDoc && r.compression != kCompressionHuffCdic) {
        r.code = MOBI_ERR_COMPRESSION;
        return r;
    }
    // The PalmDOC encryption type: anything but 0 would expand into noise.
    r.encryption = fields.encryption;
    if (r.encryption != 0) {
        r.code = MOBI_ERR_ENCRYPTED;
        return r;
    }

    // The text records are records 1..count, so there are at most n - 1 of
    // them (unsigned 16-bit: a book without records leaves the count alone).
    const uint16_t announced = fields.textRecordCount;
    const uint16_t maxTextRecords = static_cast<uint16_t>(recordCount - 1);
    r.textRecordCount = announced < maxTextRecords ? announced : maxTextRecords;
    r.textRecordSize = fields.textRecordSize;
    if (r.textRecordSize == 0) {
        r.code = MOBI_ERR_RECORD_SIZE;
        return r;
    }
    r.firstImageIndex = r.firstImageField;
    if (r.compression != kCompressionHuffCdic) return r;

    r.firstHuffRecord = fields.firstHuffRecord;
    const uint32_t huffRecordCount = fields.huffRecordCount;
    if (r.mobiHeaderLength >= kMinHeaderWithExtraFlags) r.extraFlags = static_cast<uint16_t>(r.extraDataField & kExtraFlagsMask);
    // The group is one HUFF record and at least one CDIC record; the record
    // after it marks where the dictionary ends, so it must exist. Both values
    // are 32-bit: their sum is formed in 64 bits.
    r.huffGroupEnd = uint64_t{r.firstHuffRecord} + huffRecordCount;
    if (huffRecordCount < 2 || r.huffGroupEnd >= recordCount) r.code = MOBI_ERR_HUFFMAN;
    return r;
}
