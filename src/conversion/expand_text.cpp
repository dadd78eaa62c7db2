// The text records of the book, expanded and joined: the one assembly of
// the book text, for the older format and the newer alike.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "conversion/text_expansion.h"
#include "decompress/doc_decompressor.h"
#include "decompress/huff_decompressor.h"
#include "decompress/trailing_entries.h"
#include "mobihtml/mobi_service.h"
#include "pdb/record0.h"

namespace {

// Below this size (one huge page) no huge page can back the text.
constexpr size_t kHugePageSize = size_t{2} << 20;

// The book text is touched page by page as the records expand into it;
// huge pages, where the system gives them on request, turn the thousands
// of page faults of a large book into a few. Only a hint.
void AdviseHugePages(char* data, size_t size) {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0 || size < kHugePageSize) return;
    const uintptr_t mask = static_cast<uintptr_t>(page) - 1;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + mask) & ~mask;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~mask;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

int MobiOperator::ExpandBookText(std::string& bookText, bool withoutStoredTrailingEntries) {
    const uint16_t compression = record0->compression;
    const unsigned long recordSize = record0->textRecordSize;
    const unsigned long count = record0->textRecordCount;
    const uint64_t limit = TextLimit(bookSize);

    bookText.clear();
    bookText.reserve(TextRoom(count, recordSize, bookSize));
    AdviseHugePages(&bookText[0], bookText.capacity());
    // A compressed record is read once into this room, kept over the loop,
    // and decoded from there.
    std::vector<uint8_t> record;

    for (unsigned long i = 0; i < count; ++i) {
        const unsigned long length = LoadSection(i + 1);
        if (length == 0) continue;
        if (compression != kCompressionNone && compression != kCompressionPalmDoc && compression != kCompressionHuffCdic) {
            return MOBI_ERR_COMPRESSION;
        }
        if (compression == kCompressionHuffCdic && huffDecompressor == nullptr) return MOBI_ERR_HUFFMAN;

        // Each record expands into a cleared record-size area at the end of
        // the text, which is then cut to what was written.
        const size_t at = bookText.size();
        if (at + recordSize > limit) return MOBI_ERR_INTERNAL;
        bookText.resize(at + recordSize);
        char* area = &bookText[at];
        unsigned long written = 0;
        if (compression == kCompressionNone && withoutStoredTrailingEntries) {
            // The whole record is read: its entries follow up to a record's
            // size of text.
            if (record.size() < length) record.resize(length);
            const size_t got = fread(record.data(), 1, length, bookFile);
            const uint64_t entries = SizeOfTrailingEntries(record.data(), got, record0->extraFlags);
            uint64_t text = entries < got ? got - entries : 0;
            if (text > recordSize) text = recordSize;
            memcpy(area, record.data(), static_cast<size_t>(text));
            written = static_cast<unsigned long>(text);
        } else if (compression == kCompressionNone) {
            const unsigned long wanted = length < recordSize ? length : recordSize;
            const size_t got = fread(area, 1, wanted, bookFile);
            written = StoredRecordLength(ByteView(area, got), recordSize);
        } else {
            // Compressed records go to the decoder whole: text that does
            // not compress makes them longer than a record's size.
            if (record.size() < length) record.resize(length);
            const size_t got = fread(record.data(), 1, length, bookFile);
            if (compression == kCompressionPalmDoc) {
                DocDecompressor decoder;
                written = decoder.Decompress(record.data(), got, area, recordSize);
            } else {
                written = huffDecompressor->Decompress(record.data(), got, area, recordSize);
            }
        }
        if (written > recordSize) written = recordSize;
        bookText.resize(at + written);
    }
    return MOBI_OK;
}
