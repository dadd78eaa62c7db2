// Record 0's step of the conversion, the first to read the book: a file
// shorter than its record list says is refused; record 0 is read once and
// parsed by ParseRecord0; the values the steps share go into record0, and
// for HUFF/CDIC books the decoder is built over the Huffman group.
#include <cstdint>
#include <vector>

#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "decompress/huff_decompressor.h"
#include "mobihtml/mobi_service.h"
#include "pdb/pdb_header.h"
#include "pdb/record0.h"
#include "pdb/record_list.h"

int MobiOperator::ProcessZeroRecord() {
    // A file cut short is refused before anything is read from its records
    // or written: what remains would convert into part of a book.
    const std::vector<uint32_t>& offsets = pdbHeader->recordOffsets;
    const int cut = CheckRecordsInFile(offsets, pdbHeader->listEnd, bookSize);
    if (cut != MOBI_OK) return cut;

    std::vector<uint8_t> bytes;
    ReadSection(0, bytes);
    const Record0Result r = ParseRecord0(ByteView(bytes.data(), bytes.size()), offsets.size());

    // The fields are stored as far as the header was read before a check failed.
    record0->compression = r.compression;
    if (r.code == MOBI_ERR_COMPRESSION || r.code == MOBI_ERR_ENCRYPTED) return r.code;
    record0->textRecordCount = r.textRecordCount;
    record0->textRecordSize = r.textRecordSize;
    if (r.code == MOBI_ERR_RECORD_SIZE) return r.code;
    record0->firstImageIndex = r.firstImageIndex;
    record0->extraFlags = r.extraFlags;
    if (r.code != MOBI_OK) return r.code;
    if (r.compression != kCompressionHuffCdic) return MOBI_OK;

    const std::vector<uint32_t>::const_iterator first = offsets.begin() + static_cast<long>(r.firstHuffRecord);
    const std::vector<uint32_t>::const_iterator last = offsets.begin() + static_cast<long>(r.huffGroupEnd);
    delete huffDecompressor;
    huffDecompressor = nullptr;
    huffDecompressor = new HuffDecompressor(bookFile, first, last, offsets[r.huffGroupEnd], r.extraFlags);
    return MOBI_OK;
}
