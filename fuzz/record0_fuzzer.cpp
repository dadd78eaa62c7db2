// The record list, record lengths, the cut check and record 0 with its EXTH
// block, driven over the input's bytes. Links only those cores: no file, no
// converter. The input's last byte holds the options:
//   bit 7 clear: the rest is a book; bits 0-6 pick the record parsed as
//                record 0 (modulo the number of records)
//   bit 7 set:   the rest is record 0 itself, in a book of (bits 0-6) x 516
//                records
// Each record is copied into a block of its own size, so that the address
// sanitizer sees any read past it. The cores' promises are checked here:
// results lie inside the bytes they came from, title and author are no
// longer than record 0, the records after record 0 never overlap.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mobihtml/mobi_service.h"
#include "pdb/record0.h"
#include "pdb/record_list.h"

namespace {

constexpr size_t kRecordsPerOptionStep = 516;  // 127 steps reach 65,532 records

void Check(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "record0_fuzzer: %s\n", what);
    abort();
}

void CheckRecord0(const std::vector<uint8_t>& bytes, size_t recordCount) {
    const Record0Result r = ParseRecord0(ByteView(bytes.data(), bytes.size()), recordCount);
    Check(r.code == MOBI_OK || r.code == MOBI_ERR_COMPRESSION || r.code == MOBI_ERR_ENCRYPTED ||
              r.code == MOBI_ERR_RECORD_SIZE || r.code == MOBI_ERR_HUFFMAN,
          "unknown code");
    Check(r.titleAt <= bytes.size() && r.titleSize <= bytes.size() - r.titleAt, "title outside record 0");
    Check(r.author.size() <= bytes.size(), "author longer than record 0");
    Check(r.hasAuthor || r.author.empty(), "author without an author record");
    if (r.code == MOBI_ERR_COMPRESSION || r.code == MOBI_ERR_ENCRYPTED) return;
    Check(recordCount == 0 || r.textRecordCount < recordCount, "more text records than records");
    if (r.code == MOBI_OK && r.compression == kCompressionHuffCdic) {
        Check(r.huffGroupEnd < recordCount, "Huffman group past the last record");
        Check(r.huffGroupEnd >= uint64_t{r.firstHuffRecord} + 2, "Huffman group of fewer than 2 records");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t options = data[size - 1];
    const size_t bookSize = size - 1;
    std::vector<uint8_t> book(data, data + bookSize);

    if (options & 0x80) {
        CheckRecord0(book, (options & 0x7F) * kRecordsPerOptionStep);
        return 0;
    }

    const RecordListResult list = ParseRecordList(book.data(), book.size());
    Check(list.name.size() == 32 && list.typeCreator.size() == 8, "name or type of the wrong size");
    Check(list.listEnd == 78 + 8 * uint64_t{list.offsets.size()}, "list end");
    Check(list.complete == (list.listEnd <= bookSize), "completeness");

    const int cut = CheckRecordsInFile(list.offsets, list.listEnd, bookSize);
    Check(cut == MOBI_OK || cut == MOBI_ERR_TRUNCATED, "unknown cut code");
    if (cut == MOBI_OK) {
        Check(list.complete, "an incomplete list passed the cut check");
        for (const uint32_t offset : list.offsets) Check(offset <= bookSize, "a record past the end passed");
    }

    const std::vector<uint64_t> lengths = RecordLengths(list.offsets, bookSize);
    Check(lengths.size() == list.offsets.size(), "one length per record");
    uint64_t used = 0;
    for (size_t k = 0; k < lengths.size(); ++k) {
        Check(lengths[k] == 0 || list.offsets[k] + lengths[k] <= bookSize, "record past the end of the file");
        Check(lengths[k] <= RecordLength(list.offsets, k, bookSize), "longer than its successor allows");
        if (k == 0 || lengths[k] == 0) continue;
        Check(list.offsets[k] >= used, "records after record 0 overlap");
        used = list.offsets[k] + lengths[k];
    }
    if (list.offsets.empty()) return 0;

    const size_t pick = (options & 0x7F) % list.offsets.size();
    const uint8_t* start = book.data() + (lengths[pick] > 0 ? list.offsets[pick] : 0);
    const std::vector<uint8_t> record(start, start + lengths[pick]);
    CheckRecord0(record, list.offsets.size());
    return 0;
}
