// The text records of the book, expanded and joined: the one assembly of
// the book text, for the older format and the newer alike.
#include <algorithm>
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
#include "pdb/pdb_header.h"
#include "platform/read_file.h"

namespace {

// The book text is touched page by page as the records expand into it;
// huge pages, where the system gives them on request, turn the thousands
// of page faults of a large book into a few. Only a hint.
void AdviseHugePages(char* data, size_t size) {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0 || size < (size_t(2) << 20)) return;
    const uintptr_t mask = static_cast<uintptr_t>(page) - 1;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + mask) & ~mask;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~mask;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The room the text will fill is made ready with one call, where touching
// it page by page would stop at every page with a fault; only a hint, and
// no more than `expected` bytes, which the text reaches.
void PrefaultText(char* data, size_t expected) {
#ifdef MADV_POPULATE_WRITE
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0 || expected < (size_t(256) << 10)) return;
    const uintptr_t mask = static_cast<uintptr_t>(page) - 1;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + mask) & ~mask;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + expected) & ~mask;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)expected;
#endif
}

// The stored records of the older format, when they lie in the file in
// order: read with one read straight into the text's room and joined there
// (JoinStoredRun), where reading them one by one copies each through the
// file's buffer with a call per record. False, the text untouched, when the
// records do not lie so, the book is read as a stream, or the text could
// pass its limit: the records are then read one by one, which gives the
// same text or the refusal.
bool ExpandStoredRun(MobiOperator& op, std::string& bookText, uint64_t limit) {
#ifdef MOBIHTML_PORTABLE
    // The portable build takes the plain form of every fast path.
    return false;
#endif
    if (op.bookDescriptor < 0) return false;
    const unsigned long count = op.record0->textRecordCount;
    const uint64_t recordSize = op.record0->textRecordSize;
    std::vector<RecordPlace> records(count);
    const std::vector<uint32_t>& offsets = op.pdbHeader->recordOffsets;
    uint64_t most = 0;  // the text's size if every record gave a record's size
    for (unsigned long i = 0; i < count; ++i) {
        const unsigned long index = i + 1;
        const uint64_t length = op.SectionLength(index);
        if (length == 0) continue;
        records[i] = {offsets[index], length};
        if (most + recordSize > limit) return false;
        most += std::min(length, recordSize);
    }
    const RecordRun run = RunOfRecords(records);
    if (!run.inOrder || run.size > op.bookSize || run.size > limit) return false;

    bookText.resize(static_cast<size_t>(run.size));
    const size_t got = ReadAtOffset(op.bookDescriptor, run.begin, &bookText[0], bookText.size());
    bookText.resize(JoinStoredRun(&bookText[0], got, run.begin, records, static_cast<size_t>(recordSize)));
    return true;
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
    PrefaultText(&bookText[0], std::min<uint64_t>(bookText.capacity(), uint64_t{count} * recordSize));
    // A compressed record is read once into this room, kept over the loop,
    // and decoded from there.
    std::vector<uint8_t> record;
    if (compression == kStoredText && !withoutStoredTrailingEntries && ExpandStoredRun(*this, bookText, limit)) {
        return MOBI_OK;
    }

    for (unsigned long i = 0; i < count; ++i) {
        const unsigned long length = LoadSection(i + 1);
        if (length == 0) continue;
        if (compression != kStoredText && compression != kPalmDocText && compression != kHuffCdicText) {
            return MOBI_ERR_COMPRESSION;
        }
        if (compression == kHuffCdicText && huffDecompressor == nullptr) return MOBI_ERR_HUFFMAN;

        // Each record expands into a cleared record-size area at the end of
        // the text, which is then cut to what was written.
        const size_t at = bookText.size();
        if (at + recordSize > limit) return MOBI_ERR_INTERNAL;
        bookText.resize(at + recordSize);
        char* area = &bookText[at];
        unsigned long written = 0;
        if (compression == kStoredText && withoutStoredTrailingEntries) {
            // The whole record is read: its entries follow up to a record's
            // size of text.
            if (record.size() < length) record.resize(length);
            const size_t got = fread(record.data(), 1, length, bookFile);
            const uint64_t entries = SizeOfTrailingEntries(record.data(), got, record0->extraFlags);
            uint64_t text = entries < got ? got - entries : 0;
            if (text > recordSize) text = recordSize;
            memcpy(area, record.data(), static_cast<size_t>(text));
            written = static_cast<unsigned long>(text);
        } else if (compression == kStoredText) {
            const unsigned long wanted = length < recordSize ? length : recordSize;
            const size_t got = fread(area, 1, wanted, bookFile);
            written = StoredRecordLength(ByteView(area, got), recordSize);
        } else {
            // Compressed records go to the decoder whole: text that does
            // not compress makes them longer than a record's size.
            if (record.size() < length) record.resize(length);
            const size_t got = fread(record.data(), 1, length, bookFile);
            if (compression == kPalmDocText) {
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
