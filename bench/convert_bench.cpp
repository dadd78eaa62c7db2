// End-to-end conversion of the large books, and each step on its own, in
// MB/s of expanded book text. memcpy of the same number of bytes is the
// floor, and the decompression the yardstick for the HTML passes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "decompress/doc_decompressor.h"
#include "decompress/huff_decompressor.h"
#include "html/filepos_passes.h"
#include "html/image_references.h"
#include "support/book_writer.h"

namespace {

const char* const kBooks[] = {
    "large-compiler-palmdoc.mobi",
    "large-compiler-huffcdic.mobi",
    "large-compiler-none.mobi",
    "large-manager-palmdoc.mobi",
};

// The expanded text as the text step assembles it.
std::string ExpandedText(MobiOperator& op) {
    const PdbRecord0& r0 = *op.record0;
    std::string text;
    for (unsigned long i = 0; i < r0.textRecordCount; ++i) {
        unsigned long length = op.LoadSection(i + 1);
        if (length == 0) continue;
        const size_t at = text.size();
        text.resize(at + r0.textRecordSize);
        unsigned long written = 0;
        if (r0.compression == 1) {
            if (length > r0.textRecordSize) length = r0.textRecordSize;
            written = static_cast<unsigned long>(fread(&text[at], 1, length, op.bookFile));
            if (written > 0 && text[at + written - 1] == '\0') --written;
        } else if (r0.compression == 2) {
            written = DocDecompressor().Decompress(op.bookFile, &text[at], length, r0.textRecordSize);
        } else if (op.huffDecompressor != nullptr) {
            written = op.huffDecompressor->Decompress(op.bookFile, &text[at], length, r0.textRecordSize);
        }
        text.resize(at + written);
    }
    return text;
}

struct Book {
    std::string path;
    std::string text;        // expanded
    std::string anchored;    // with its anchors
    FileposPositions anchors;
    std::string html;        // the text step's file
};

bool OpenBook(MobiOperator& op, const std::string& path) {
    return op.Init(path.c_str()) == 0 && op.ProcessZeroRecord() == 0 && op.ProcessMetaInfo() == 0;
}

std::unique_ptr<Book> LoadBook(const std::string& path, const testbook::TempDir& dir) {
    auto book = std::make_unique<Book>();
    book->path = path;
    MobiOperator op;
    if (!OpenBook(op, path)) return nullptr;
    book->text = ExpandedText(op);
    FileposPatterns patterns;
    CollectFileposAnchors(book->text, book->anchors, patterns);
    book->anchored = book->text;
    FileposPositions copy = book->anchors;
    InsertFileposAnchors(book->anchored, copy);
    const std::string html = dir / "text.html";
    MobiOperator op2;
    if (!OpenBook(op2, path) || op2.ProcessTextRecord(html.c_str()) != 0) return nullptr;
    book->html = testbook::ReadFile(html);
    return book;
}

void SetText(benchmark::State& state, const Book& book) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(book.text.size()));
    state.counters["text_MB"] = static_cast<double>(book.text.size()) / 1e6;
}

void Convert(benchmark::State& state, const Book* book, const testbook::TempDir* dir) {
    const std::string html = *dir / "book.html";
    for (auto _ : state) {
        MobiOperator op;
        if (op.Init(book->path.c_str()) != 0 || op.UnpackBook(html.c_str()) != 0) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    SetText(state, *book);
}

void Decompress(benchmark::State& state, const Book* book) {
    MobiOperator op;
    if (!OpenBook(op, book->path)) {
        state.SkipWithError("cannot open");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ExpandedText(op));
    SetText(state, *book);
}

void TextStep(benchmark::State& state, const Book* book, const testbook::TempDir* dir) {
    const std::string html = *dir / "text.html";
    MobiOperator op;
    if (!OpenBook(op, book->path)) {
        state.SkipWithError("cannot open");
        return;
    }
    for (auto _ : state) {
        if (op.ProcessTextRecord(html.c_str()) != 0) state.SkipWithError("text step failed");
    }
    SetText(state, *book);
}

void CollectAnchors(benchmark::State& state, const Book* book) {
    for (auto _ : state) {
        FileposPatterns patterns;
        FileposPositions anchors;
        CollectFileposAnchors(book->text, anchors, patterns);
        benchmark::DoNotOptimize(anchors);
    }
    state.counters["anchors"] = static_cast<double>(book->anchors.size());
    SetText(state, *book);
}

void InsertAnchors(benchmark::State& state, const Book* book) {
    for (auto _ : state) {
        state.PauseTiming();
        std::string text = book->text;
        FileposPositions anchors = book->anchors;
        state.ResumeTiming();
        InsertFileposAnchors(text, anchors);
        benchmark::DoNotOptimize(text);
    }
    SetText(state, *book);
}

void LinkPass(benchmark::State& state, const Book* book) {
    const FileposPatterns patterns;
    size_t links = 0;
    for (auto _ : state) {
        size_t from = 0;
        std::string piece;
        links = 0;
        while (NextFileposLink(book->anchored, from, piece, patterns)) ++links;
        benchmark::DoNotOptimize(piece);
    }
    state.counters["links"] = static_cast<double>(links);
    SetText(state, *book);
}

void ImagePass(benchmark::State& state, const Book* book, const testbook::TempDir* dir) {
    const std::string html = *dir / "images.html";
    std::vector<std::string> names(25);
    for (size_t i = 0; i < names.size(); ++i) names[i] = "book_files/image_" + std::to_string(i) + ".jpg";
    for (auto _ : state) {
        state.PauseTiming();
        testbook::WriteFile(html, book->html);
        state.ResumeTiming();
        if (MobiHtmlProcess2(html.c_str(), names) != 0) state.SkipWithError("image pass failed");
    }
    SetText(state, *book);
}

void Memcpy(benchmark::State& state, const Book* book) {
    std::string target(book->text.size(), '\0');
    for (auto _ : state) {
        memcpy(&target[0], book->text.data(), book->text.size());
        benchmark::ClobberMemory();
    }
    SetText(state, *book);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string benchDir = testbook::BenchDir();
    testbook::TempDir dir;
    std::vector<std::unique_ptr<Book>> books;
    for (const char* name : kBooks) {
        if (benchDir.empty()) break;
        std::unique_ptr<Book> book = LoadBook(benchDir + "/" + name, dir);
        if (book == nullptr) continue;
        const Book* b = book.get();
        const std::string base = std::string(name).substr(0, strlen(name) - 5);
        benchmark::RegisterBenchmark(("Convert/" + base).c_str(), Convert, b, &dir)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Decompress/" + base).c_str(), Decompress, b)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("TextStep/" + base).c_str(), TextStep, b, &dir)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("CollectAnchors/" + base).c_str(), CollectAnchors, b)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("InsertAnchors/" + base).c_str(), InsertAnchors, b)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("LinkPass/" + base).c_str(), LinkPass, b)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ImagePass/" + base).c_str(), ImagePass, b, &dir)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Memcpy/" + base).c_str(), Memcpy, b)->Unit(benchmark::kMillisecond);
        books.push_back(std::move(book));
    }
    // The same text read as Windows-1252, where every chunk is converted.
    if (!books.empty()) {
        static testbook::TempDir cp1252;
        const std::string path = cp1252 / "large-1252.mobi";
        testbook::WriteFile(path, testbook::PlainTextBook(books.front()->text, 1252));
        std::unique_ptr<Book> book = LoadBook(path, cp1252);
        if (book != nullptr) {
            const Book* b = book.get();
            benchmark::RegisterBenchmark("Convert/large-as-1252", Convert, b, &cp1252)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("TextStep/large-as-1252", TextStep, b, &cp1252)->Unit(benchmark::kMillisecond);
            books.push_back(std::move(book));
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
