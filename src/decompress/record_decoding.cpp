#include "decompress/record_decoding.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "decompress/doc_decompressor.h"
#include "decompress/huff_decompressor.h"
#include "decompress/trailing_entries.h"
#include "platform/memory_hints.h"

size_t StoredRecordLength(ByteView record, size_t cap) {
    size_t n = std::min(record.size, cap);
    if (n > 0 && record.data[n - 1] == 0) --n;
    return n;
}

namespace {

// What one record gave: its text's length, and whether the HUFF/CDIC
// decoder failed on it (from then on the records in order add nothing).
struct RecordText {
    size_t size = 0;
    bool failed = false;
};

// One record into its area of recordSize bytes, as the conversion decodes
// it when it decodes the records one after another.
RecordText DecodeOne(const RecordDecoding& how, ByteView bytes, char* area, HuffDecompressor::Cursor& cursor) {
    RecordText r;
    switch (how.coding) {
        case RecordCoding::kStoredWithoutEntries: {
            const uint64_t entries = SizeOfTrailingEntries(bytes.data, bytes.size, how.extraFlags);
            const uint64_t text = entries < bytes.size ? bytes.size - entries : 0;
            r.size = static_cast<size_t>(std::min<uint64_t>(text, how.recordSize));
            if (r.size != 0) memcpy(area, bytes.data, r.size);
            break;
        }
        case RecordCoding::kStored: {
            const size_t n = std::min(bytes.size, how.recordSize);
            if (n != 0) memcpy(area, bytes.data, n);
            r.size = StoredRecordLength(ByteView(area, n), how.recordSize);
            break;
        }
        case RecordCoding::kPalmDoc: {
            DocDecompressor decoder;
            r.size = decoder.Decompress(bytes.data, bytes.size, area, how.recordSize);
            break;
        }
        case RecordCoding::kHuffCdic:
            cursor.ClearError();
            r.size = how.huff->DecompressShared(cursor, bytes.data, bytes.size, area, how.recordSize);
            r.failed = cursor.Error();
            break;
    }
    r.size = std::min(r.size, how.recordSize);
    return r;
}

// The text's room is made ready (its pages faulted in) in pieces of this
// size, on huge-page bounds, taken by whichever thread is free: the system
// clears each page it hands out, and no two threads wait on the same page.
const size_t kRoomPiece = size_t(2) << 20;

// The threads of one call, from their start to their end. Each thread
// starts up to two others, so that no thread spends long starting them
// all; then makes pieces of the room ready; then, once the calling thread
// has made the room the text's (or given up), decodes records.
class DecodingCrew {
public:
    DecodingCrew(const RecordDecoding& how, const RecordSource& source, size_t helpers)
        : how(how), source(source), count(source.Count()), results(count) {
        try {
            started.resize(helpers);
        } catch (...) {
            // Without room to keep them, no thread starts.
        }
    }

    // Never leaves a thread running: on the way out, the threads are told
    // to end and are joined (a parent always before its children, so each
    // slot is read after it was written).
    ~DecodingCrew() {
        Release(false);
        for (std::thread& t : started) {
            if (t.joinable()) t.join();
        }
    }

    void Start() { StartChildren(0); }

    void SetRoom(char* begin, size_t size) {
        roomBegin = reinterpret_cast<uintptr_t>(begin);
        roomEnd = roomBegin + size;
        const uintptr_t firstBound = (roomBegin + kRoomPiece) & ~uintptr_t{kRoomPiece - 1};
        pieces = size == 0 ? 0 : 1 + (roomEnd > firstBound ? (roomEnd - firstBound + kRoomPiece - 1) / kRoomPiece : 0);
    }

    // The calling thread's part: pieces of the room until none is left,
    // then waits for those taken by the others.
    void MakeRoomReady() {
        MakePieces();
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return piecesDone == pieces; });
    }

    // The threads decode into `areas` (true) or end (false).
    void Release(bool decode, char* areasAt = nullptr) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (released) return;
            released = true;
            decoding = decode;
            areas = areasAt;
        }
        changed.notify_all();
    }

    // The calling thread decodes with the others; then all are joined and
    // an exception on any of them is thrown here.
    const std::vector<RecordText>& Decode() {
        DecodeTakes();
        for (std::thread& t : started) {
            if (t.joinable()) t.join();
        }
        if (failure) std::rethrow_exception(failure);
        return results;
    }

private:
    // Thread `id` (0 the calling one, helpers 1..n) starts 2 id and 2 id + 1
    // (the calling thread only 1, to be free for its own part at once).
    void StartChildren(size_t id) {
        for (size_t child = id == 0 ? 1 : 2 * id; child <= (id == 0 ? 1 : 2 * id + 1); ++child) {
            if (child > started.size()) return;
            try {
                started[child - 1] = std::thread([this, child] { Help(child); });
            } catch (...) {
                // A thread that cannot start: the others do its share (and its children's).
            }
        }
    }

    void Help(size_t id) {
        StartChildren(id);
        MakePieces();
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return released; });
            if (!decoding) return;
        }
        DecodeTakes();
    }

    void MakePieces() {
        for (;;) {
            const size_t k = nextPiece.fetch_add(1);
            if (k >= pieces) return;
            const uintptr_t firstBound = (roomBegin + kRoomPiece) & ~uintptr_t{kRoomPiece - 1};
            const uintptr_t from = k == 0 ? roomBegin : firstBound + (k - 1) * kRoomPiece;
            const uintptr_t to = std::min(roomEnd, k == 0 ? firstBound : from + kRoomPiece);
            PrefaultRoom(reinterpret_cast<char*>(from), to - from);
            bool last = false;
            {
                std::lock_guard<std::mutex> hold(lock);
                last = ++piecesDone == pieces;
            }
            if (last) changed.notify_all();
        }
    }

    void DecodeTakes() {
        try {
            HuffDecompressor::Cursor cursor;
            RecordWindow window;
            ByteView views[kRecordsPerTake];
            for (;;) {
                const size_t first = next.fetch_add(kRecordsPerTake);
                if (first >= count) break;
                const size_t last = std::min(count, first + kRecordsPerTake);
                source.Take(first, last, window, views);
                for (size_t k = first; k < last; ++k) {
                    results[k] = DecodeOne(how, views[k - first], areas + k * how.recordSize, cursor);
                }
            }
        } catch (...) {
            std::lock_guard<std::mutex> hold(lock);
            if (!failure) failure = std::current_exception();
            next.store(count);
        }
    }

    const RecordDecoding& how;
    const RecordSource& source;
    const size_t count;
    std::vector<RecordText> results;
    std::vector<std::thread> started;  // helper id k in slot k - 1

    uintptr_t roomBegin = 0;
    uintptr_t roomEnd = 0;
    size_t pieces = 0;
    std::atomic<size_t> nextPiece{0};
    std::atomic<size_t> next{0};

    std::mutex lock;
    std::condition_variable changed;
    size_t piecesDone = 0;  // under lock, as are the four below
    bool released = false;
    bool decoding = false;
    char* areas = nullptr;
    std::exception_ptr failure;
};

}  // namespace

// Records are taken a few at a time, in order, by whichever thread is free;
// each is decoded as if it were the first (a HUFF/CDIC cursor's error is
// cleared before it) and writes only its own area and its own result. The
// join then ends the text at the first failed record, as decoding the
// records in order does.
bool DecodeRecords(const RecordDecoding& how, const RecordSource& source, unsigned threads, std::string& text,
                   const std::function<bool()>& ready) {
    const size_t count = source.Count();
    const size_t base = text.size();
    const size_t size = base + count * how.recordSize;
    if (text.capacity() < size) text.reserve(size);

    const size_t useful = (count + kRecordsPerThread - 1) / kRecordsPerThread;
    const size_t helpers = std::min<size_t>(threads > 1 ? threads - 1 : 0, useful > 1 ? useful - 1 : 0);
    DecodingCrew crew(how, source, helpers);
    // The room lies in the text's reserve: it is faulted in, not written,
    // before the text is made to hold it.
    crew.SetRoom(&text[0] + base, count * how.recordSize);
    crew.Start();
    if (ready && !ready()) return false;
    crew.MakeRoomReady();
    text.resize(size);
    crew.Release(true, &text[0] + base);
    const std::vector<RecordText>& results = crew.Decode();

    // Each text moves down to where the texts before it end (never past its
    // own area, so ascending moves overwrite nothing still to be read).
    size_t end = base;
    for (size_t k = 0; k < count; ++k) {
        const size_t at = base + k * how.recordSize;
        if (results[k].size != 0 && at != end) memmove(&text[end], &text[at], results[k].size);
        end += results[k].size;
        if (results[k].failed) break;
    }
    text.resize(end);
    return true;
}

namespace {

// Records already in memory: the views themselves, no window.
class RecordsInMemory : public RecordSource {
public:
    explicit RecordsInMemory(const std::vector<ByteView>& records) : records(records) {}
    size_t Count() const override { return records.size(); }
    void Take(size_t first, size_t last, RecordWindow&, ByteView* views) const override {
        std::copy(records.begin() + static_cast<std::ptrdiff_t>(first),
                  records.begin() + static_cast<std::ptrdiff_t>(last), views);
    }

private:
    const std::vector<ByteView>& records;
};

}  // namespace

void DecodeRecords(const RecordDecoding& how, const std::vector<ByteView>& records, unsigned threads,
                   std::string& text) {
    DecodeRecords(how, RecordsInMemory(records), threads, text, nullptr);
}
