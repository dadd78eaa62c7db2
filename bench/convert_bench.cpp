// End-to-end conversion of the large books, and each step on its own, in
// MB/s of expanded book text. memcpy of the same number of bytes is the
// floor, and the decompression the yardstick for the HTML passes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conversion/mobi_operator.h"
#include "html/filepos_passes.h"
#include "html/html_output.h"
#include "html/picture_references.h"
#include "operator_stages.h"
#include "support/book_writer.h"

namespace {

using Stages = MobiOperatorStages;

// Each name must end in a five-character extension, because main cuts five characters off to label
// the benchmarks: "large-compiler-palmdoc.mobi" has 27 characters, so the first 22 are kept and
// one label is "Convert/large-compiler-palmdoc".
const char* const kBooks[] = {
    "large-compiler-palmdoc.mobi",
    "large-compiler-huffcdic.mobi",
    "large-compiler-none.mobi",
    "large-manager-palmdoc.mobi",
};

// The expanded text as the conversion assembles it.
std::string ExpandedText(MobiOperator& op) {
    TextBlock text;
    Stages::ExpandBookText(op, text);
    return std::string(text.data(), text.size());
}

// The inputs of the separate steps, prepared once by LoadBook before timing starts. The benchmarks
// get a const pointer to it, so one pass cannot change what the next one reads.
struct Book {
    std::string path;
    std::string text;        // expanded
    std::string anchored;    // with its anchors
    FileposPositions anchors;
    std::string html;        // the text step's bytes after the declaration
};

// The steps run in this order and stop at the first one that returns nonzero. The benchmarks that
// time single stages call this before their loop, so opening is not part of their figures.
bool OpenBook(MobiOperator& op, const std::string& path) {
    return op.Init(path.c_str()) == 0 && Stages::ProcessZeroRecord(op) == 0 && Stages::ProcessMetaInfo(op) == 0;
}

std::unique_ptr<Book> LoadBook(const std::string& path) {
    auto book = std::make_unique<Book>();
    book->path = path;
    MobiOperator op;
    if (!OpenBook(op, path)) return nullptr;
    book->text = ExpandedText(op);
    CollectFileposAnchors(book->text.data(), book->text.size(), book->anchors);
    book->anchored = book->text;
    // The insertion gets its own copy of the positions, so that book->anchors stays as collected
    // for InsertAnchors and for the anchor counter.
    FileposPositions copy = book->anchors;
    InsertFileposAnchors(book->anchored, copy);
    TextBlock text;
    // The text step works on a TextBlock with the same bytes and at least the string's capacity,
    // which leaves book->text untouched. An empty text skips the memcpy.
    text.reserve(book->text.capacity());
    text.resize(book->text.size());
    if (!book->text.empty()) memcpy(text.data(), book->text.data(), book->text.size());
    HtmlBody body;
    if (Stages::ProcessTextRecord(op, text, body) != 0) return nullptr;
    // Copied into the book, since both text and body end with this function.
    book->html.assign(body.data(), body.size);
    return book;
}

// The rate always counts the expanded text, even for passes that scan the anchored text or the
// HTML, so the figures of one book compare directly. Ten iterations over 5,000,000 bytes report
// 50,000,000 bytes processed and a text_MB of 5.
void SetText(benchmark::State& state, const Book& book) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(book.text.size()));
    state.counters["text_MB"] = static_cast<double>(book.text.size()) / 1e6;
}

void Convert(benchmark::State& state, const Book* book, const testbook::TempDir* dir) {
    const std::string html = *dir / "book.html";
    for (auto _ : state) {
        // A new operator for each iteration, so opening the book and tearing the operator down are
        // timed too. The output path stays the same, so later iterations meet the file of the
        // earlier ones.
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
    for (auto _ : state) {
        // One opened operator serves all iterations, but the block is new each time, so its
        // allocation and release count as part of the expansion.
        TextBlock text;
        Stages::ExpandBookText(op, text);
        benchmark::DoNotOptimize(text.data());
    }
    SetText(state, *book);
}

// Expansion and the text step: the bytes of the HTML file, not yet written.
void TextStep(benchmark::State& state, const Book* book) {
    MobiOperator op;
    if (!OpenBook(op, book->path)) {
        state.SkipWithError("cannot open");
        return;
    }
    for (auto _ : state) {
        TextBlock text;
        HtmlBody body;
        if (Stages::ExpandBookText(op, text) != 0 || Stages::ProcessTextRecord(op, text, body) != 0) {
            state.SkipWithError("text step failed");
        }
        benchmark::DoNotOptimize(body.data());
    }
    SetText(state, *book);
}

void CollectAnchors(benchmark::State& state, const Book* book) {
    for (auto _ : state) {
        FileposPositions anchors;
        CollectFileposAnchors(book->text.data(), book->text.size(), anchors);
        benchmark::DoNotOptimize(anchors);
    }
    state.counters["anchors"] = static_cast<double>(book->anchors.size());
    SetText(state, *book);
}

void InsertAnchors(benchmark::State& state, const Book* book) {
    for (auto _ : state) {
        // Insertion changes the string, so each iteration needs an untouched copy. The clock
        // stands still while the copies are made.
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
    size_t links = 0;
    for (auto _ : state) {
        size_t from = 0;
        FileposLink link;
        // Reset for each pass, so the counter shows the links of one pass and not the sum over all
        // iterations.
        links = 0;
        while (FindFileposLink(book->anchored.data(), book->anchored.size(), from, link)) {
            ++links;
            // The search goes on behind the link just found, otherwise the same link would be
            // found again.
            from = link.end;
        }
        benchmark::DoNotOptimize(link);
    }
    state.counters["links"] = static_cast<double>(links);
    SetText(state, *book);
}

void ImagePass(benchmark::State& state, const Book* book) {
    std::vector<std::string> names(25);
    for (size_t i = 0; i < names.size(); ++i) names[i] = "book_files/image_" + std::to_string(i) + ".jpg";
    for (auto _ : state) {
        benchmark::DoNotOptimize(PictureReferenceEdits(book->html.data(), book->html.size(), names));
    }
    SetText(state, *book);
}

void Memcpy(benchmark::State& state, const Book* book) {
    // Allocated and filled before the loop, so only the copying is timed.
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
    // The registered benchmarks keep pointers to this folder and to the books, so both must live
    // until RunSpecifiedBenchmarks has returned.
    testbook::TempDir dir;
    std::vector<std::unique_ptr<Book>> books;
    for (const char* name : kBooks) {
        if (benchDir.empty()) break;
        std::unique_ptr<Book> book = LoadBook(benchDir + "/" + name);
        // A book that cannot be loaded is left out and the others still run.
        if (book == nullptr) continue;
        // The plain pointer stays valid after the move below: a growing vector moves the
        // unique_ptrs, not the Book objects they own.
        const Book* b = book.get();
        const std::string base = std::string(name).substr(0, strlen(name) - 5);
        benchmark::RegisterBenchmark(("Convert/" + base).c_str(), Convert, b, &dir)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Decompress/" + base).c_str(), Decompress, b)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("TextStep/" + base).c_str(), TextStep, b)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("CollectAnchors/" + base).c_str(), CollectAnchors, b)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("InsertAnchors/" + base).c_str(), InsertAnchors, b)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("LinkPass/" + base).c_str(), LinkPass, b)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ImagePass/" + base).c_str(), ImagePass, b)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Memcpy/" + base).c_str(), Memcpy, b)->Unit(benchmark::kMillisecond);
        books.push_back(std::move(book));
    }
    // The same text read as Windows-1252, where every chunk is converted.
    if (!books.empty()) {
        // Static because the Convert benchmark registered here keeps its address and runs only
        // after this block has ended.
        static testbook::TempDir cp1252;
        const std::string path = cp1252 / "large-1252.mobi";
        // The source is the first book that loaded, which need not be the first name in the list.
        testbook::WriteFile(path, testbook::PlainTextBook(books.front()->text, 1252));
        std::unique_ptr<Book> book = LoadBook(path);
        if (book != nullptr) {
            const Book* b = book.get();
            benchmark::RegisterBenchmark("Convert/large-as-1252", Convert, b, &cp1252)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("TextStep/large-as-1252", TextStep, b)->Unit(benchmark::kMillisecond);
            books.push_back(std::move(book));
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
