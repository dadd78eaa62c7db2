// Record 0's step of the conversion, the first to read the book: a file
// shorter than its record list says is refused; record 0 is read once and
// parsed once by each parser (ParseRecord0 for the PalmDOC and MOBI header
// and the EXTH block, ParseKf8Header for the newer format's own fields and
// its rule over those the first read), and for
// HUFF/CDIC books the decoder is built over the Huffman group.
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "decompress/huff_decompressor.h"
#include "kf8/kf8_header.h"
#include "mobihtml/mobi_service.h"
#include "pdb/book_items.h"
#include "pdb/palmdoc_header.h"
#include "pdb/record0.h"
#include "pdb/record_list.h"

namespace {

// What an e-text's PalmDOC header gives, in the fields the MOBI rules read:
// the records after the text are walked as a MOBI book's pictures, the text
// is taken as Windows-1252 until it shows its byte order mark, and the
// title is the database name (no author, no cover).
Record0Result ETextRecord0(ByteView view, uint64_t recordCount) {
    const PalmDocHeader h = ParsePalmDocHeader(view, static_cast<size_t>(recordCount));
    Record0Result r;
    r.code = h.code;
    r.compression = h.compression;
    r.encryption = h.encryption;
    r.textRecordCount = h.textRecordCount;
    r.textRecordSize = h.textRecordSize;
    r.firstImageIndex = uint32_t{h.textRecordCount} + 1;
    r.textEncoding = kTextEncodingWindows1252;
    r.hasTitle = true;
    return r;
}

// The decoder over the Huffman group, records first..end - 1 (end is a
// record of the book, whose offset ends the dictionary): the HUFF record
// runs to the first CDIC record (to the end of the file when that lies
// before it); the dictionary runs from the first CDIC record to the end of
// the group, read with one read. A group that cannot be read whole gives a
// decoder without a dictionary, which expands every record to nothing.
std::unique_ptr<HuffDecompressor> HuffDecoderOf(const BookFile& book, uint64_t first, uint64_t end,
                                                uint32_t extraFlags) {
    const auto broken = [extraFlags] {
        return std::unique_ptr<HuffDecompressor>(
            new HuffDecompressor(ByteView(), ByteView(), std::vector<uint64_t>(), extraFlags));
    };
    const uint64_t fileSize = book.Size();
    const uint64_t huffOffset = book.Offset(first);
    const uint64_t cdicOffset = book.Offset(first + 1);
    const uint64_t cdicEnd = book.Offset(end);

    uint64_t huffEnd = cdicOffset > huffOffset ? cdicOffset : fileSize;
    if (huffEnd > fileSize) huffEnd = fileSize;
    std::string huff(static_cast<size_t>(huffOffset < huffEnd ? huffEnd - huffOffset : 0), '\0');
    if (!huff.empty()) huff.resize(book.ReadRun(huffOffset, huff.size(), &huff[0]));

    if (cdicEnd < cdicOffset || cdicEnd > fileSize) return broken();
    // Read into a block the decoder takes over: no second copy.
    const size_t size = static_cast<size_t>(cdicEnd - cdicOffset);
    std::unique_ptr<unsigned char[]> dictionary(new unsigned char[size + HuffDecompressor::kDictionarySlack]);
    if (size != 0 && book.ReadRun(cdicOffset, size, reinterpret_cast<char*>(dictionary.get())) != size) {
        return broken();
    }
    std::vector<uint64_t> starts;
    for (uint64_t k = first + 1; k < end; ++k) {
        // A record that starts before the first CDIC record holds no phrases.
        const uint64_t at = book.Offset(k);
        starts.push_back(at >= cdicOffset ? at - cdicOffset : HuffDecompressor::kNoRecord);
    }
    return std::unique_ptr<HuffDecompressor>(
        new HuffDecompressor(ByteView(huff.data(), huff.size()), std::move(dictionary), size, starts, extraFlags));
}

// The text's fields of the part's record 0 over those of the book's.
void TakeTextFields(const Record0Result& part, Record0Result& r) {
    r.code = part.code;
    r.compression = part.compression;
    r.encryption = part.encryption;
    r.textRecordCount = part.textRecordCount;
    r.textRecordSize = part.textRecordSize;
    r.firstHuffRecord = part.firstHuffRecord;
    r.huffGroupEnd = part.huffGroupEnd;
    r.extraFlags = part.extraFlags;
    r.extraDataField = part.extraDataField;
    r.mobiHeaderLength = part.mobiHeaderLength;
    r.textEncoding = part.textEncoding;
}

}  // namespace

namespace {

// The newer format's fields of a record 0, with the fields both formats
// share as ParseRecord0 read them.
Kf8Header Kf8HeaderOf(ByteView view, const Record0Result& r) {
    Kf8SharedFields shared;
    shared.mobiHeaderLength = r.mobiHeaderLength;
    shared.fileVersion = r.fileVersion;
    shared.firstResource = r.firstImageField;
    shared.extraData = r.extraDataField;
    return ParseKf8Header(view, shared);
}

}  // namespace

uint64_t Kf8PartOf(const BookFile& book, ByteView record0) {
    const uint64_t part = Kf8PartRecord(ReadBookItems(record0));
    if (part < 2 || part >= book.RecordCount() || book.Bytes(part - 1, 8) != "BOUNDARY") return 0;
    const std::string head = book.Bytes(part);
    const ByteView view(head.data(), head.size());
    return Kf8HeaderOf(view, ParseRecord0(view, static_cast<size_t>(book.RecordCount() - part))).isKf8 ? part : 0;
}

int MobiOperator::ProcessZeroRecord() {
    // A file cut short is refused before anything is read from its records
    // or written: what remains would convert into part of a book.
    const int cut = CheckRecordsInFile(book.Offsets(), book.ListEnd(), book.Size());
    if (cut != MOBI_OK) return cut;

    const std::string bytes = book.Bytes(0);
    const ByteView view(bytes.data(), bytes.size());
    record0 = PdbRecord0();
    record0.parsed = true;
    // An e-text with a MOBI header follows the MOBI rules.
    record0.plainEText = IsTextReadType(book.TypeCreator()) && !HasMobiHeader(view);
    if (record0.plainEText) {
        record0.mobi = ETextRecord0(view, book.RecordCount());
        record0.title = DatabaseTitle(book.Name());
        return record0.mobi.code;
    }
    record0.mobi = ParseRecord0(view, book.RecordCount());
    const Record0Result& r = record0.mobi;
    record0.kf8 = Kf8HeaderOf(view, r);
    if (r.hasTitle) record0.title.assign(bytes, static_cast<size_t>(r.titleAt), static_cast<size_t>(r.titleSize));

    const uint64_t part = options.part == ConversionOptions::kPartKf8 ? Kf8PartOf(book, view) : 0;
    if (part != 0) {
        const std::string partBytes = book.Bytes(part);
        const ByteView partView(partBytes.data(), partBytes.size());
        const Record0Result partFields = ParseRecord0(partView, static_cast<size_t>(book.RecordCount() - part));
        TakeTextFields(partFields, record0.mobi);
        record0.kf8 = Kf8HeaderOf(partView, partFields);
        record0.partBase = part;
    }

    huffDecompressor.reset();
    if (r.code != MOBI_OK) return r.code;
    if (r.compression != kCompressionHuffCdic) return MOBI_OK;
    huffDecompressor = HuffDecoderOf(book, part + r.firstHuffRecord, part + r.huffGroupEnd, r.extraFlags);
    return MOBI_OK;
}
