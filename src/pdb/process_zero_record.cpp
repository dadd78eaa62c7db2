// Record 0: the PalmDOC header (compression, text record count and size,
// encryption) and the MOBI header fields the converter needs before any text
// is read. For HUFF/CDIC books the Huffman group is located and its decoder
// built here.
#include <cstdint>

#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "decompress/huff_decompressor.h"
#include "pdb/pdb_header.h"
#include "pdb/pdb_util.h"

namespace {

constexpr unsigned short kNoCompression = 1;
constexpr unsigned short kPalmDoc = 2;
constexpr unsigned short kHuffCdic = 17480;  // "DH"

// The 16-bit extra-data flags sit at offset 242, the low half of the field
// at 240; a MOBI header shorter than 244 bytes (from offset 16) ends before it.
constexpr unsigned long kMinHeaderWithExtraFlags = 244;

}  // namespace

int MobiOperator::ProcessZeroRecord() {
    LoadSection(0);
    const long start = ftell(bookFile);

    unsigned short compression = 0;
    PdbUtil::ReadUnsignedShort(bookFile, compression);
    record0->compression = compression;
    if (compression != kNoCompression && compression != kPalmDoc && compression != kHuffCdic) return 7;

    // The PalmDOC encryption type: anything but 0 would expand into noise.
    unsigned short encryption = 0;
    fseek(bookFile, start + 12, SEEK_SET);
    PdbUtil::ReadUnsignedShort(bookFile, encryption);
    if (encryption != 0) return 11;

    // The text records are records 1..count, so there are at most n - 1 of
    // them (unsigned 16-bit: a book without records leaves the count alone).
    const size_t recordCount = pdbHeader->recordOffsets.size();
    unsigned short textRecordCount = 0;
    fseek(bookFile, start + 8, SEEK_SET);
    PdbUtil::ReadUnsignedShort(bookFile, textRecordCount);
    const unsigned short maxTextRecords = static_cast<unsigned short>(recordCount - 1);
    record0->textRecordCount = textRecordCount < maxTextRecords ? textRecordCount : maxTextRecords;

    unsigned short textRecordSize = 0;
    PdbUtil::ReadUnsignedShort(bookFile, textRecordSize);
    record0->textRecordSize = textRecordSize;
    if (textRecordSize == 0) return 8;

    unsigned long firstImageIndex = 0;
    fseek(bookFile, start + 108, SEEK_SET);
    PdbUtil::ReadUnsignedLongBE(bookFile, firstImageIndex);
    record0->firstImageIndex = static_cast<uint32_t>(firstImageIndex);

    if (compression != kHuffCdic) return 0;

    unsigned long mobiHeaderLength = 0;
    fseek(bookFile, start + 20, SEEK_SET);
    PdbUtil::ReadUnsignedLongBE(bookFile, mobiHeaderLength);

    unsigned long firstHuffRecord = 0;
    unsigned long huffRecordCount = 0;
    fseek(bookFile, start + 112, SEEK_SET);
    PdbUtil::ReadUnsignedLongBE(bookFile, firstHuffRecord);
    PdbUtil::ReadUnsignedLongBE(bookFile, huffRecordCount);

    unsigned short extraFlags = 0;
    if (mobiHeaderLength >= kMinHeaderWithExtraFlags) {
        fseek(bookFile, start + 242, SEEK_SET);
        PdbUtil::ReadUnsignedShort(bookFile, extraFlags);
    }

    // The group is one HUFF record and at least one CDIC record; the record
    // after it marks where the dictionary ends, so it must exist. Both values
    // are 32-bit: their sum is formed in 64 bits.
    const uint64_t groupEnd = static_cast<uint64_t>(firstHuffRecord) + huffRecordCount;
    if (huffRecordCount < 2 || groupEnd >= recordCount) return 9;

    const std::vector<uint32_t>& offsets = pdbHeader->recordOffsets;
    const std::vector<uint32_t>::const_iterator first = offsets.begin() + static_cast<long>(firstHuffRecord);
    const std::vector<uint32_t>::const_iterator last = offsets.begin() + static_cast<long>(groupEnd);

    delete huffDecompressor;
    huffDecompressor = nullptr;
    huffDecompressor = new HuffDecompressor(bookFile, first, last, offsets[groupEnd], extraFlags);
    return 0;
}
