// Output throughput of the text decoders on the large books, next to a
// memcpy of the same number of bytes in record-sized pieces as the floor.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decompress/doc_decompressor.h"
#include "decompress/huff_decompressor.h"
#include "support/book_writer.h"
#include "support/decoder_io.h"

namespace {

struct Book {
    std::string bytes;
    testbook::BookLayout layout;
    FILE* file = nullptr;  // the bytes, opened in memory
    size_t textBytes = 0;  // expanded text, measured once
};

Book* Load(const std::string& name) {
    const std::string dir = testbook::BenchDir();
    if (dir.empty()) return nullptr;
    Book* b = new Book;
    b->bytes = testbook::ReadFile(dir + "/" + name);
    b->layout = testbook::ReadLayout(b->bytes);
    b->file = fmemopen(&b->bytes[0], b->bytes.size(), "rb");
    return b;
}

unsigned long RecordLength(const Book& b, size_t i) {
    const size_t end = i + 1 < b.layout.offsets.size() ? b.layout.offsets[i + 1] : b.bytes.size();
    return static_cast<unsigned long>(end - b.layout.offsets[i]);
}

// Expands every text record of the book once; returns the bytes written.
size_t ExpandAll(Book& b, HuffDecompressor* huff, std::vector<char>& out) {
    size_t total = 0;
    const uint16_t size = b.layout.textRecordSize;
    for (size_t i = 1; i <= b.layout.textRecordCount; ++i) {
        fseek(b.file, static_cast<long>(b.layout.offsets[i]), SEEK_SET);
        if (huff != nullptr) {
            total += huff->Decompress(b.file, out.data(), RecordLength(b, i), size);
        } else {
            DocDecompressor doc;
            total += doc.Decompress(b.file, out.data(), RecordLength(b, i), size);
        }
        benchmark::DoNotOptimize(out.data());
    }
    return total;
}

std::unique_ptr<HuffDecompressor> MakeHuff(Book& b) {
    const size_t end = b.layout.firstHuffRecord + b.layout.huffRecordCount;
    return std::unique_ptr<HuffDecompressor>(
        new HuffDecompressor(b.file, b.layout.offsets.begin() + b.layout.firstHuffRecord,
                             b.layout.offsets.begin() + end, b.layout.offsets[end], b.layout.extraFlags));
}

void PalmDoc(benchmark::State& state, const char* name) {
    std::unique_ptr<Book> b(Load(name));
    if (!b) return state.SkipWithError("no large books");
    std::vector<char> out(b->layout.textRecordSize);
    size_t total = 0;
    for (auto _ : state) total += ExpandAll(*b, nullptr, out);
    state.SetBytesProcessed(static_cast<int64_t>(total));
    fclose(b->file);
}

// The byte form over records held in memory, as a conversion calls it.
void PalmDocFromBytes(benchmark::State& state, const char* name) {
    std::unique_ptr<Book> b(Load(name));
    if (!b) return state.SkipWithError("no large books");
    std::vector<char> out(b->layout.textRecordSize);
    size_t total = 0;
    for (auto _ : state) {
        for (size_t i = 1; i <= b->layout.textRecordCount; ++i) {
            const uint8_t* in = reinterpret_cast<const uint8_t*>(b->bytes.data()) + b->layout.offsets[i];
            DocDecompressor doc;
            total += doc.Decompress(in, RecordLength(*b, i), out.data(), out.size());
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
    fclose(b->file);
}

// The same calls with no room: what reading the records costs by itself
// (seek, read, buffers), reported against the text the decoder would write.
void PalmDocReadOnly(benchmark::State& state, const char* name) {
    std::unique_ptr<Book> b(Load(name));
    if (!b) return state.SkipWithError("no large books");
    std::vector<char> out(b->layout.textRecordSize);
    const size_t bytes = ExpandAll(*b, nullptr, out);
    size_t total = 0;
    for (auto _ : state) {
        for (size_t i = 1; i <= b->layout.textRecordCount; ++i) {
            fseek(b->file, static_cast<long>(b->layout.offsets[i]), SEEK_SET);
            DocDecompressor doc;
            benchmark::DoNotOptimize(doc.Decompress(b->file, out.data(), RecordLength(*b, i), 0));
        }
        total += bytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
    fclose(b->file);
}

// A fresh decoder per pass: the tables are loaded and every phrase is
// expanded once per book, as in a conversion.
void HuffPerBook(benchmark::State& state, const char* name) {
    std::unique_ptr<Book> b(Load(name));
    if (!b) return state.SkipWithError("no large books");
    std::vector<char> out(b->layout.textRecordSize);
    size_t total = 0;
    for (auto _ : state) {
        std::unique_ptr<HuffDecompressor> huff = MakeHuff(*b);
        total += ExpandAll(*b, huff.get(), out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
    fclose(b->file);
}

// One decoder for all passes: the record decoding alone.
void HuffRecords(benchmark::State& state, const char* name) {
    std::unique_ptr<Book> b(Load(name));
    if (!b) return state.SkipWithError("no large books");
    std::vector<char> out(b->layout.textRecordSize);
    std::unique_ptr<HuffDecompressor> huff = MakeHuff(*b);
    size_t total = 0;
    for (auto _ : state) total += ExpandAll(*b, huff.get(), out);
    state.SetBytesProcessed(static_cast<int64_t>(total));
    fclose(b->file);
}

// The same with the plain record loop, which the fast one must equal.
void HuffRecordsPlainLoop(benchmark::State& state, const char* name) {
    std::unique_ptr<Book> b(Load(name));
    if (!b) return state.SkipWithError("no large books");
    std::vector<char> out(b->layout.textRecordSize);
    std::unique_ptr<HuffDecompressor> huff = MakeHuff(*b);
    huff->UsePlainLoop(true);
    size_t total = 0;
    for (auto _ : state) total += ExpandAll(*b, huff.get(), out);
    state.SetBytesProcessed(static_cast<int64_t>(total));
    fclose(b->file);
}

// The byte form of the decoder over records held in memory: no seek, no
// read through the FILE.
void HuffRecordsFromBytes(benchmark::State& state, const char* name) {
    std::unique_ptr<Book> b(Load(name));
    if (!b) return state.SkipWithError("no large books");
    std::vector<char> out(b->layout.textRecordSize);
    std::unique_ptr<HuffDecompressor> huff = MakeHuff(*b);
    size_t total = 0;
    for (auto _ : state) {
        for (size_t i = 1; i <= b->layout.textRecordCount; ++i) {
            const uint8_t* in = reinterpret_cast<const uint8_t*>(b->bytes.data()) + b->layout.offsets[i];
            total += huff->Decompress(in, RecordLength(*b, i), out.data(), out.size());
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
    fclose(b->file);
}

// The HUFF record and the dictionary (the CDIC records, end to end) as the
// conversion hands them to the decoder, with each CDIC record's start.
struct HuffGroup {
    std::string huff;
    std::string dictionary;
    std::vector<uint64_t> starts;
};

HuffGroup GroupOf(const Book& b) {
    HuffGroup g;
    const size_t first = b.layout.firstHuffRecord;
    const size_t end = first + b.layout.huffRecordCount;
    const size_t cdic = b.layout.offsets[first + 1];
    g.huff = b.bytes.substr(b.layout.offsets[first], cdic - b.layout.offsets[first]);
    g.dictionary = b.bytes.substr(cdic, b.layout.offsets[end] - cdic);
    for (size_t k = first + 1; k < end; ++k) g.starts.push_back(b.layout.offsets[k] - cdic);
    return g;
}

long MinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// The start of a HUFF/CDIC book: the decoder built from the group's bytes
// and, with `shared`, every table made for decoding on threads (the
// threaded conversion's start); without it, the first record decoded (the
// one-thread conversion's). Minor page faults per pass as a counter. By
// default the allocator keeps the first pass's blocks for the next, so the
// passes measure the start's work in memory already mapped. With
// `freshPages` it is told to map every block of 128 KB or more afresh and
// to return it when freed, so that each pass also pays the page faults of
// its large tables, as a conversion in a fresh process does; those cases
// run last, as the setting holds for the rest of the process.
void HuffStart(benchmark::State& state, const char* name, bool shared, bool freshPages) {
    std::unique_ptr<Book> b(Load(name));
    if (!b) return state.SkipWithError("no large books");
    if (freshPages) mallopt(M_MMAP_THRESHOLD, 128 << 10);
    const HuffGroup g = GroupOf(*b);
    std::vector<char> out(b->layout.textRecordSize);
    const uint8_t* first = reinterpret_cast<const uint8_t*>(b->bytes.data()) + b->layout.offsets[1];
    long faults = 0;
    for (auto _ : state) {
        const long before = MinorFaults();
        HuffDecompressor huff(ByteView(g.huff.data(), g.huff.size()), ByteView(g.dictionary.data(), g.dictionary.size()),
                              g.starts, b->layout.extraFlags);
        if (shared) {
            if (!huff.ShareTables()) return state.SkipWithError("tables not shared");
        } else {
            benchmark::DoNotOptimize(huff.Decompress(first, RecordLength(*b, 1), out.data(), out.size()));
        }
        faults += MinorFaults() - before;
    }
    state.counters["faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
    fclose(b->file);
}

// memcpy of `bytes`, one record size at a time: the floor for a decoder
// that writes the same bytes in the same pieces.
void CopyInRecordPieces(benchmark::State& state, size_t bytes, size_t recordSize) {
    std::vector<char> source(bytes + 1), dest(recordSize);
    size_t total = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < bytes; at += dest.size()) {
            const size_t n = std::min(dest.size(), bytes - at);
            memcpy(dest.data(), source.data() + at, n);
            benchmark::DoNotOptimize(dest.data());
        }
        total += bytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

// The floor for a PalmDOC book.
void MemcpyFloor(benchmark::State& state, const char* name) {
    std::unique_ptr<Book> b(Load(name));
    if (!b) return state.SkipWithError("no large books");
    std::vector<char> out(b->layout.textRecordSize);
    const size_t bytes = ExpandAll(*b, nullptr, out);
    CopyInRecordPieces(state, bytes, b->layout.textRecordSize);
    fclose(b->file);
}

// The floor for the HUFF/CDIC book, whose expanded size needs its decoder.
void MemcpyFloorHuff(benchmark::State& state, const char* name) {
    std::unique_ptr<Book> b(Load(name));
    if (!b) return state.SkipWithError("no large books");
    std::vector<char> out(b->layout.textRecordSize);
    std::unique_ptr<HuffDecompressor> huff = MakeHuff(*b);
    const size_t bytes = ExpandAll(*b, huff.get(), out);
    CopyInRecordPieces(state, bytes, b->layout.textRecordSize);
    fclose(b->file);
}

}  // namespace

BENCHMARK_CAPTURE(PalmDoc, compiler, "large-compiler-palmdoc.mobi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemcpyFloor, compiler_palmdoc, "large-compiler-palmdoc.mobi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PalmDocReadOnly, compiler, "large-compiler-palmdoc.mobi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PalmDoc, manager, "large-manager-palmdoc.mobi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PalmDocFromBytes, compiler, "large-compiler-palmdoc.mobi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PalmDocFromBytes, manager, "large-manager-palmdoc.mobi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemcpyFloor, manager_palmdoc, "large-manager-palmdoc.mobi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HuffPerBook, compiler, "large-compiler-huffcdic.mobi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HuffStart, compiler_shared, "large-compiler-huffcdic.mobi", true, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HuffStart, compiler_first_record, "large-compiler-huffcdic.mobi", false, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HuffRecords, compiler, "large-compiler-huffcdic.mobi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HuffRecordsPlainLoop, compiler, "large-compiler-huffcdic.mobi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HuffRecordsFromBytes, compiler, "large-compiler-huffcdic.mobi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemcpyFloorHuff, compiler_huffcdic, "large-compiler-huffcdic.mobi")->Unit(benchmark::kMillisecond);
// Last: they fix the allocator's threshold for the rest of the process.
BENCHMARK_CAPTURE(HuffStart, compiler_shared_fresh_pages, "large-compiler-huffcdic.mobi", true, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(HuffStart, compiler_first_record_fresh_pages, "large-compiler-huffcdic.mobi", false, true)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
