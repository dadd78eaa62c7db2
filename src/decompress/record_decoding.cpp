#include "decompress/record_decoding.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "decompress/doc_decompressor.h"
#include "decompress/huff_decompressor.h"
#include "decompress/trailing_entries.h"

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

}  // namespace

// Records are taken a few at a time, in order, by whichever thread is free;
// each is decoded as if it were the first (a HUFF/CDIC cursor's error is
// cleared before it) and writes only its own area and its own result. The
// join then ends the text at the first failed record, as decoding the
// records in order does.
void DecodeRecords(const RecordDecoding& how, const std::vector<ByteView>& records, unsigned threads,
                   std::string& text) {
    const size_t count = records.size();
    const size_t base = text.size();
    text.resize(base + count * how.recordSize);
    char* const areas = &text[0] + base;
    std::vector<RecordText> results(count);

    std::atomic<size_t> next(0);
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto work = [&] {
        try {
            HuffDecompressor::Cursor cursor;
            for (;;) {
                const size_t first = next.fetch_add(kRecordsPerTake);
                if (first >= count) break;
                const size_t last = std::min(count, first + kRecordsPerTake);
                for (size_t k = first; k < last; ++k) {
                    results[k] = DecodeOne(how, records[k], areas + k * how.recordSize, cursor);
                }
            }
        } catch (...) {
            std::lock_guard<std::mutex> hold(failureLock);
            if (!failure) failure = std::current_exception();
            next.store(count);
        }
    };

    const size_t useful = (count + kRecordsPerThread - 1) / kRecordsPerThread;
    const size_t helpers = std::min<size_t>(threads > 1 ? threads - 1 : 0, useful > 1 ? useful - 1 : 0);
    std::vector<std::thread> started;
    try {
        started.reserve(helpers);
        for (size_t k = 0; k < helpers; ++k) started.emplace_back(work);
    } catch (...) {
        // A thread that cannot start: the ones running and this one do its share.
    }
    work();
    for (std::thread& t : started) t.join();
    if (failure) std::rethrow_exception(failure);

    // Each text moves down to where the texts before it end (never past its
    // own area, so ascending moves overwrite nothing still to be read).
    size_t size = base;
    for (size_t k = 0; k < count; ++k) {
        const size_t at = base + k * how.recordSize;
        if (results[k].size != 0 && at != size) memmove(&text[size], &text[at], results[k].size);
        size += results[k].size;
        if (results[k].failed) break;
    }
    text.resize(size);
}
