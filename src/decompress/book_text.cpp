// The text records of the book, expanded and joined: the one assembly of
// the book text, for the older format and the newer alike.
#include "decompress/book_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decompress/doc_decompressor.h"
#include "decompress/huff_decompressor.h"
#include "decompress/record_decoding.h"
#include "decompress/text_expansion.h"
#include "decompress/trailing_entries.h"
#include "mobihtml/mobi_service.h"
#include "platform/compression.h"
#include "platform/memory_hints.h"
#include "platform/text_block.h"

namespace {

// A compressed book's records are read this much at a time into a window
// kept over the loop: large enough that one read brings many records,
// small enough to stay in the processor's cache while they are decoded.
const size_t kReadWindow = size_t(256) << 10;

// The stored records, when they lie in the file in order: read with one
// read straight into the text's room and joined there, where reading them
// one by one copies each through a buffer with a call per record (and the
// threads would do no more than copy). The older format keeps each
// record's first bytes up to a record's size (JoinStoredRun); the newer
// cuts off each record's trailing entries (JoinRecordsLessEntries). False,
// the text untouched, when the records do not lie so or the text could
// pass its limit: the records are then read one by one, which gives the
// same text or the refusal.
template <class Text>
bool ExpandStoredRun(const RecordSource& book, const BookTextLayout& r0, uint64_t base, Text& bookText,
                     uint64_t limit) {
#ifdef MOBIHTML_PORTABLE
    // The portable build takes the plain form of every fast path.
    return false;
#endif
    const unsigned long count = r0.textRecordCount;
    const uint64_t recordSize = r0.textRecordSize;
    std::vector<RecordPlace> records(count);
    uint64_t most = 0;  // the text's size if every record gave a record's size
    for (unsigned long i = 0; i < count; ++i) {
        const uint64_t index = base + i + 1;
        const uint64_t length = book.Length(index);
        if (length == 0) continue;
        records[i] = {book.Offset(index), length};
        if (most + recordSize > limit) return false;
        most += std::min(length, recordSize);
    }
    const RecordRun run = RunOfRecords(records);
    if (!run.inOrder || run.size > book.Size() || run.size > limit) return false;

    bookText.resize(static_cast<size_t>(run.size));
    const size_t cap = static_cast<size_t>(recordSize);
    char* const text = bookText.data();
    RunJoin join;
    const auto closeUp = [&](size_t got, bool whole) {
        if (r0.withoutStoredTrailingEntries) {
            JoinRecordsLessEntries(text, got, whole, run.begin, records, cap, r0.kf8ExtraFlags, join);
        } else {
            JoinStoredRun(text, got, whole, run.begin, records, cap, join);
        }
        return join.size;
    };
    // With a crew, its threads read the run and close it up behind them
    // while the calling thread does what goes alongside.
    bookText.resize(r0.crew != nullptr
                        ? ReadRunOnCrew(book, run.begin, bookText.size(), text, *r0.crew, r0.alongside, closeUp)
                        : closeUp(book.ReadRun(run.begin, bookText.size(), text), true));
    return true;
}

// The records' bytes for the loop below. A record is taken from a window of
// the file read with one call for many records; the plain form (the
// portable build) reads each record alone into the buffer. Both give a
// record's first `length` bytes, fewer where the file ends. The window is
// a block whose growth is not filled: the read writes what is kept of it.
class RecordReader {
public:
    explicit RecordReader(const RecordSource& book) : book(book) {}

    ByteView Read(uint64_t index, uint64_t length) {
#ifdef MOBIHTML_PORTABLE
        if (bytes.size() < length) bytes.resize(static_cast<size_t>(length));
        return ByteView(Bytes(), book.ReadRecord(index, length, bytes.data()));
#else
        const uint64_t offset = book.Offset(index);
        const bool inWindow = offset >= windowAt && offset - windowAt <= windowBytes &&
                              length <= windowBytes - (offset - windowAt);
        if (!inWindow) {
            const size_t size = static_cast<size_t>(std::max<uint64_t>(kReadWindow, length));
            if (bytes.size() < size) {
                bytes.resize(size);
                PrefaultRoom(bytes.data(), size);
            }
            windowAt = offset;
            windowBytes = book.ReadRun(offset, size, bytes.data());
        }
        const uint64_t at = offset - windowAt;
        const uint64_t there = windowBytes - at;
        return ByteView(Bytes() + at, static_cast<size_t>(std::min(length, there)));
#endif
    }

private:
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(bytes.data()); }

    const RecordSource& book;
    TextBlock bytes;
    uint64_t windowAt = 0;     // file offset of bytes[0]
    uint64_t windowBytes = 0;  // bytes of the window that hold file data
};

// A record longer than this is read by the loop: the threads' windows hold
// a take of records each, and stay a fixed size.
const uint64_t kWindowedRecord = uint64_t(64) << 10;

// The text records as the threads read them: each take with one read into
// the thread's own window (records that do not touch, one read each), so
// that the reading is shared among the threads like the decoding, and no
// copy of the whole compressed text is made before the first record can be
// decoded. A record's bytes are what the loop's reader gives: its first
// `length` bytes, fewer where the file ends.
class BookRecords : public RecordTakes {
public:
    BookRecords(const RecordSource& book, const std::vector<RecordPlace>& places) : book(book), places(places) {}

    size_t Count() const override { return places.size(); }

    void Take(size_t first, size_t last, RecordWindow& window, ByteView* views) const override {
        // In order and apart (RunOfRecords), each at most kWindowedRecord long.
        uint64_t total = 0;
        for (size_t k = first; k < last; ++k) total += places[k].length;
        const uint64_t begin = places[first].offset;
        const bool touching = places[last - 1].offset + places[last - 1].length - begin == total;
        if (window.bytes.size() < total) window.bytes.resize(static_cast<size_t>(total));
        char* const into = reinterpret_cast<char*>(window.bytes.data());
        window.at = begin;
        window.size = touching ? book.ReadRun(begin, static_cast<size_t>(total), into) : 0;
        size_t put = 0;  // where the next record goes when they do not touch
        for (size_t k = first; k < last; ++k) {
            const RecordPlace& r = places[k];
            if (touching) {
                const uint64_t at = r.offset - begin;
                const uint64_t there = at < window.size ? window.size - at : 0;
                views[k - first] = ByteView(window.bytes.data() + std::min<uint64_t>(at, window.size),
                                            static_cast<size_t>(std::min(r.length, there)));
            } else {
                const size_t got = book.ReadRun(r.offset, static_cast<size_t>(r.length), into + put);
                views[k - first] = ByteView(window.bytes.data() + put, got);
                put += static_cast<size_t>(r.length);
            }
        }
    }

private:
    const RecordSource& book;
    const std::vector<RecordPlace>& places;
};

// With more than one thread asked for: the text records read and decoded on
// the threads by DecodeRecords, which gives what the loop in
// ExpandTextRecords gives. False, the text untouched, when nothing is to be
// gained or that cannot be shown: the compression is not one of the three,
// the HUFF/CDIC tables cannot be shared, the records do not lie in the file
// in order, a record is longer than kWindowedRecord, or their areas could
// pass the text's limit (the loop then gives its code or its text). Each
// thread adds its own few buffers, a window of kRecordsPerTake records among
// them.
template <class Text>
bool ExpandOnThreads(const RecordSource& book, const BookTextLayout& r0, HuffDecompressor* huff,
                     bool withoutStoredTrailingEntries, Text& bookText, uint64_t limit) {
    RecordDecoding how;
    how.recordSize = r0.textRecordSize;
    switch (r0.compression) {
        case kCompressionNone:
            how.coding = withoutStoredTrailingEntries ? RecordCoding::kStoredWithoutEntries : RecordCoding::kStored;
            how.extraFlags = r0.kf8ExtraFlags;
            break;
        case kCompressionPalmDoc:
            how.coding = RecordCoding::kPalmDoc;
            break;
        case kCompressionHuffCdic:
            if (huff == nullptr) return false;
            how.coding = RecordCoding::kHuffCdic;
            how.huff = huff;
            break;
        default:
            return false;
    }
    // The text records follow the converted part's record 0.
    std::vector<RecordPlace> places;
    for (unsigned long i = 0; i < r0.textRecordCount; ++i) {
        const uint64_t record = r0.partBase + i + 1;
        const uint64_t length = book.Length(record);
        if (length > kWindowedRecord) return false;
        if (length != 0) places.push_back({book.Offset(record), length});
    }
    const RecordRun run = RunOfRecords(places);
    if (!run.inOrder || run.size > book.Size()) return false;
    if (places.size() > (limit - bookText.size()) / std::max<uint64_t>(how.recordSize, 1)) return false;
    // The tables are shared while the threads start.
    std::function<bool()> ready;
    if (how.coding == RecordCoding::kHuffCdic) ready = [huff] { return huff->ShareTables(); };
    const BookRecords records(book, places);
    return r0.crew != nullptr ? DecodeRecords(how, records, *r0.crew, bookText, ready, r0.alongside)
                              : DecodeRecords(how, records, r0.threads, bookText, ready);
}

// The assembly, into a string (whose growth is filled) or a text room
// (whose growth is not: each record's area is written by its decoder alone).
template <class Text>
int ExpandInto(const RecordSource& book, const BookTextLayout& r0, HuffDecompressor* huffDecompressor,
               Text& bookText) {
    const bool withoutStoredTrailingEntries = r0.withoutStoredTrailingEntries;
    // Only a record 0 that passed its checks is expanded.
    if (r0.code != MOBI_OK) return r0.code;
    const uint16_t compression = r0.compression;
    const unsigned long recordSize = r0.textRecordSize;
    const unsigned long count = r0.textRecordCount;
    const uint64_t limit = TextLimit(book.Size());

    bookText.clear();
    // Every record of the part expands to at most a record's size (a stored
    // one to no more than it holds). When the records could pass the limit together,
    // the text is refused before any of them is expanded: the loop below
    // would refuse it only at the record that could pass it, after
    // expanding all the others.
    uint64_t bound = 0;
    for (unsigned long i = 0; i < count; ++i) {
        const uint64_t length = book.Length(r0.partBase + i + 1);
        bound += compression == kCompressionNone ? std::min<uint64_t>(length, recordSize) : length != 0 ? recordSize : 0;
    }
    if (bound > limit) return MOBI_ERR_INTERNAL;
    bookText.reserve(TextRoom(count, recordSize, book.Size()));
    AdviseHugePages(bookText.data(), bookText.capacity());
    // The records expand to at most this much; a well-formed book's text
    // reaches it but for its last record. On threads, the threads fault the
    // room in between them.
    const size_t expected = static_cast<size_t>(std::min<uint64_t>(bookText.capacity(), uint64_t{count} * recordSize));
    // Stored records are copied, not decoded: on threads only with a crew
    // already running, which reads the run between its threads; a crew
    // started for them would add its start to a copy that one thread makes
    // about as fast.
    const bool storedOnCrew = compression == kCompressionNone && r0.crew != nullptr;
    const bool onThreads = r0.threads > 1 && compression != kCompressionNone;
    if (!onThreads && !storedOnCrew) PrefaultRoom(bookText.data(), expected);
    // The text records follow the converted part's record 0.
    const uint64_t base = r0.partBase;
    if (compression == kCompressionNone && ExpandStoredRun(book, r0, base, bookText, limit)) return MOBI_OK;
    if (onThreads && ExpandOnThreads(book, r0, huffDecompressor, withoutStoredTrailingEntries, bookText, limit)) {
        return MOBI_OK;
    }
    if (onThreads || storedOnCrew) PrefaultRoom(bookText.data(), expected);
    RecordReader reader(book);

    for (unsigned long i = 0; i < count; ++i) {
        const uint64_t record = base + i + 1;
        const unsigned long length = static_cast<unsigned long>(book.Length(record));
        if (length == 0) continue;
        if (compression != kCompressionNone && compression != kCompressionPalmDoc && compression != kCompressionHuffCdic) {
            return MOBI_ERR_COMPRESSION;
        }
        if (compression == kCompressionHuffCdic && huffDecompressor == nullptr) return MOBI_ERR_HUFFMAN;

        // Each record expands into a record-size area at the end of the
        // text, which is then cut to what was written.
        const size_t at = bookText.size();
        if (at + recordSize > limit) return MOBI_ERR_INTERNAL;
        bookText.resize(at + recordSize);
        char* area = bookText.data() + at;
        unsigned long written = 0;
        if (compression == kCompressionNone && withoutStoredTrailingEntries) {
            // The whole record is read: its entries follow up to a record's
            // size of text. The newer format reads its flags for every book.
            const ByteView bytes = reader.Read(record, length);
            const uint64_t entries = SizeOfTrailingEntries(bytes.data, bytes.size, r0.kf8ExtraFlags);
            uint64_t text = entries < bytes.size ? bytes.size - entries : 0;
            if (text > recordSize) text = recordSize;
            if (text != 0) memcpy(area, bytes.data, static_cast<size_t>(text));
            written = static_cast<unsigned long>(text);
        } else if (compression == kCompressionNone) {
            const unsigned long wanted = length < recordSize ? length : recordSize;
            const ByteView bytes = reader.Read(record, wanted);
            if (bytes.size != 0) memcpy(area, bytes.data, bytes.size);
            written = StoredRecordLength(ByteView(area, bytes.size), recordSize);
        } else {
            // Compressed records go to the decoder whole: text that does
            // not compress makes them longer than a record's size.
            const ByteView bytes = reader.Read(record, length);
            if (compression == kCompressionPalmDoc) {
                DocDecompressor decoder;
                written = decoder.Decompress(bytes.data, bytes.size, area, recordSize);
            } else {
                written = huffDecompressor->Decompress(bytes.data, bytes.size, area, recordSize);
            }
        }
        if (written > recordSize) written = recordSize;
        bookText.resize(at + written);
    }
    return MOBI_OK;
}

}  // namespace

int ExpandTextRecords(const RecordSource& book, const BookTextLayout& layout, HuffDecompressor* huff,
                      std::string& bookText) {
    return ExpandInto(book, layout, huff, bookText);
}

int ExpandTextRecords(const RecordSource& book, const BookTextLayout& layout, HuffDecompressor* huff,
                      TextBlock& bookText) {
    return ExpandInto(book, layout, huff, bookText);
}
