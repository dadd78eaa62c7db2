#include "decompress/record_decoding.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "decompress/doc_decompressor.h"
#include "decompress/huff_decompressor.h"
#include "decompress/trailing_entries.h"
#include "platform/memory_hints.h"
#include "platform/text_block.h"
#include "platform/thread_crew.h"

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

// [begin, begin + size) cut at huge-page bounds.
class RoomPieces {
public:
    RoomPieces(char* begin, size_t size)
        : begin(reinterpret_cast<uintptr_t>(begin)),
          end(this->begin + size),
          firstBound((this->begin + kRoomPiece) & ~uintptr_t{kRoomPiece - 1}) {}

    size_t Count() const {
        if (end == begin) return 0;
        return 1 + (end > firstBound ? (end - firstBound + kRoomPiece - 1) / kRoomPiece : 0);
    }
    // Piece k: its distance from the room's start, and its size.
    struct Piece {
        size_t at;
        size_t size;
    };
    Piece At(size_t k) const {
        const uintptr_t from = k == 0 ? begin : firstBound + (k - 1) * kRoomPiece;
        const uintptr_t to = std::min(end, k == 0 ? firstBound : from + kRoomPiece);
        return {static_cast<size_t>(from - begin), static_cast<size_t>(to - from)};
    }
    void Prefault(size_t k) const {
        const Piece piece = At(k);
        PrefaultRoom(reinterpret_cast<char*>(begin + piece.at), piece.size);
    }

private:
    const uintptr_t begin;
    const uintptr_t end;
    const uintptr_t firstBound;
};

// What a thread keeps between its takes.
struct Worker {
    HuffDecompressor::Cursor cursor;
    RecordWindow window;
    ByteView views[kRecordsPerTake];
};

}  // namespace

size_t DecodingHelpers(size_t records, unsigned threads) {
    const size_t useful = (records + kRecordsPerThread - 1) / kRecordsPerThread;
    return std::min<size_t>(threads > 1 ? threads - 1 : 0, useful > 1 ? useful - 1 : 0);
}

size_t StoredReadHelpers(uint64_t textBytes, unsigned threads) {
    if (threads < 2 || textBytes < kRoomPiece) return 0;
    // The room's first and last stretches are rarely whole.
    const uint64_t stretches = textBytes / kRoomPiece + 2;
    return static_cast<size_t>(std::min<uint64_t>(threads - 1, stretches - 1));
}

size_t ReadRunOnCrew(const RecordSource& book, uint64_t offset, size_t size, char* to, ThreadCrew& crew,
                     const std::function<void()>& alongside, const std::function<size_t(size_t, bool)>& closeUp) {
    const RoomPieces room(to, size);
    const size_t count = room.Count();
    std::vector<size_t> got(count, 0);
    std::vector<std::atomic<bool>> read(count);
    std::atomic<size_t> left{count};
    std::mutex joining;
    size_t ready = 0;  // under `joining`: stretches read in full from the first on, and their bytes
    size_t readBytes = 0;
    size_t result = 0;
    // Closes up what the stretches read in order give; the last reader, once
    // every stretch is read, closes up the rest, up to the first stretch the
    // file cut short.
    const auto join = [&](bool whole) {
        while (ready < count && read[ready].load(std::memory_order_acquire) && got[ready] == room.At(ready).size) {
            readBytes += got[ready++];
        }
        if (whole && ready < count) readBytes += got[ready];
        result = closeUp(readBytes, whole);
    };
    ThreadCrew::Job readJob(count, [&](size_t k, size_t) {
        const RoomPieces::Piece piece = room.At(k);
        PrefaultRoom(to + piece.at, piece.size);
        got[k] = book.ReadRun(offset + piece.at, piece.size, to + piece.at);
        read[k].store(true, std::memory_order_release);
        if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            const std::lock_guard<std::mutex> hold(joining);
            join(true);
        } else {
            // A thread already closing up goes on with what it finds read.
            const std::unique_lock<std::mutex> hold(joining, std::try_to_lock);
            if (hold.owns_lock()) join(false);
        }
    });
    crew.RunBeside(readJob, alongside);
    return count == 0 ? closeUp(0, true) : result;
}

namespace {

// The records' texts joined in record order while later records are still
// being decoded: each text moves down to where the texts before it end,
// which lies in the areas of records already decoded (a text is never
// longer than its area), so no move touches an area still being written,
// and ascending moves overwrite nothing still to be read. Whichever thread
// ends a take joins what is ready, if no other thread is joining; the
// owner joins the rest once every record is decoded. The join ends at the
// first failed record, as decoding the records in order does.
class OrderedJoin {
public:
    OrderedJoin(char* areas, size_t recordSize, const std::vector<RecordText>& results)
        : areas(areas), recordSize(recordSize), results(results), decoded(results.size()) {}

    // Record k's result is written.
    void Decoded(size_t k) { decoded[k].store(true, std::memory_order_release); }
    // Joins the records decoded so far in order, unless another thread is.
    void JoinReady() {
        std::unique_lock<std::mutex> hold(lock, std::try_to_lock);
        if (hold.owns_lock()) JoinHeld();
    }
    // Once every record is decoded: joins the rest; the joined text's size.
    size_t JoinAll() {
        std::lock_guard<std::mutex> hold(lock);
        JoinHeld();
        return end;
    }

private:
    void JoinHeld() {
        while (next < results.size() && !stopped && decoded[next].load(std::memory_order_acquire)) {
            const RecordText& r = results[next];
            const size_t at = next * recordSize;
            if (r.size != 0 && at != end) memmove(areas + end, areas + at, r.size);
            end += r.size;
            stopped = r.failed;
            ++next;
        }
    }

    char* const areas;
    const size_t recordSize;
    const std::vector<RecordText>& results;
    std::vector<std::atomic<bool>> decoded;
    std::mutex lock;
    size_t next = 0;  // under lock, as are the two below
    size_t end = 0;
    bool stopped = false;
};

// The room's pages are faulted in by the crew while `ready` runs. Records
// are then taken a few at a time, in order, by whichever thread is free;
// each is decoded as if it were the first (a HUFF/CDIC cursor's error is
// cleared before it) and writes only its own area and its own result, and
// the texts are joined behind them (OrderedJoin). A string's growth is
// filled before the records are decoded over it; a text room's is not.
template <class Text>
bool DecodeInto(const RecordDecoding& how, const RecordTakes& source, ThreadCrew& crew, Text& text,
                const std::function<bool()>& ready, const std::function<void()>& alongside) {
    const size_t count = source.Count();
    const size_t base = text.size();
    const size_t size = base + count * how.recordSize;
    if (text.capacity() < size) text.reserve(size);

    // The room lies in the text's reserve: it is faulted in, not written,
    // before the text is made to hold it.
    const RoomPieces room(text.data() + base, count * how.recordSize);
    ThreadCrew::Job roomJob(room.Count(), [&room](size_t k, size_t) { room.Prefault(k); });
    crew.Offer(roomJob);
    bool go = true;
    try {
        go = !ready || ready();
    } catch (...) {
        crew.Finish(roomJob);
        throw;
    }
    crew.Finish(roomJob);
    if (!go) return false;

    text.resize(size);
    char* const areas = text.data() + base;
    std::vector<RecordText> results(count);
    OrderedJoin join(areas, how.recordSize, results);
    std::vector<std::unique_ptr<Worker>> workers(crew.Workers());
    ThreadCrew::Job decodeJob((count + kRecordsPerTake - 1) / kRecordsPerTake, [&](size_t take, size_t w) {
        if (!workers[w]) workers[w].reset(new Worker);
        Worker& me = *workers[w];
        const size_t first = take * kRecordsPerTake;
        const size_t last = std::min(count, first + kRecordsPerTake);
        source.Take(first, last, me.window, me.views);
        for (size_t k = first; k < last; ++k) {
            results[k] = DecodeOne(how, me.views[k - first], areas + k * how.recordSize, me.cursor);
            join.Decoded(k);
        }
        join.JoinReady();
    });
    crew.RunBeside(decodeJob, alongside);
    text.resize(base + join.JoinAll());
    return true;
}

}  // namespace

bool DecodeRecords(const RecordDecoding& how, const RecordTakes& source, ThreadCrew& crew, std::string& text,
                   const std::function<bool()>& ready, const std::function<void()>& alongside) {
    return DecodeInto(how, source, crew, text, ready, alongside);
}

bool DecodeRecords(const RecordDecoding& how, const RecordTakes& source, ThreadCrew& crew, TextBlock& text,
                   const std::function<bool()>& ready, const std::function<void()>& alongside) {
    return DecodeInto(how, source, crew, text, ready, alongside);
}

bool DecodeRecords(const RecordDecoding& how, const RecordTakes& source, unsigned threads, std::string& text,
                   const std::function<bool()>& ready) {
    ThreadCrew crew(DecodingHelpers(source.Count(), threads));
    return DecodeRecords(how, source, crew, text, ready);
}

bool DecodeRecords(const RecordDecoding& how, const RecordTakes& source, unsigned threads, TextBlock& text,
                   const std::function<bool()>& ready) {
    ThreadCrew crew(DecodingHelpers(source.Count(), threads));
    return DecodeRecords(how, source, crew, text, ready);
}

namespace {

// Records already in memory: the views themselves, no window.
class RecordsInMemory : public RecordTakes {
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
