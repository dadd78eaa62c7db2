// Conversion of a book in the newer format (KF8) of over 5 MB of text
// against the older-format conversion of the same text, through the C
// interface, in MB/s of text. The aim: the KF8 book takes at most 1.15
// times as long (measured in instructions, whole process, on the books
// --write-books writes). Both books are built in memory with the test suite's writers:
// 560 parts of three fragments, headings with ids, paragraphs with aid
// attributes and a link into the next part (kindle:pos in the KF8 book,
// filepos in the older one), PalmDOC-compressed.
//   kf8_bench --write-books DIR   writes the two books and exits
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kf8/kf8_assemble.h"
#include "kf8/kf8_document.h"
#include "kf8/kf8_index.h"
#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/html_checks.h"
#include "support/kf8_writer.h"
#include "support/palmdoc_writer.h"

namespace {

const size_t kParts = 560;
const size_t kFragmentsPerPart = 3;

std::string Paragraphs(size_t part, size_t fragment) {
    static const char* const kWords[] = {"café", "Müller", "synthétique", "the", "of", "chapter", "réseau",
                                         "€", "naïve", "straße", "text", "and", "une", "links", "—"};
    std::string out;
    unsigned seed = static_cast<unsigned>(part * 31 + fragment * 7 + 1);
    for (size_t p = 0; p < 6; ++p) {
        out += "<p class=\"para\" aid=\"" + std::to_string(part) + "-" + std::to_string(fragment) + "-" +
               std::to_string(p) + "\">";
        while (out.size() % 4000 < 3000 && out.size() < (p + 1) * 690) {
            seed = seed * 1103515245u + 12345u;
            out += kWords[(seed >> 16) % 15];
            out += ' ';
        }
        out += "</p>\n";
    }
    return out;
}

struct Books {
    std::string kf8;
    std::string older;
    size_t textSize = 0;
    testbook::Kf8Layout layout;  // the KF8 book's records, for the steps alone
};

const char kLinkPlaceholder[] = "LINK";

Books MakeBooks() {
    const std::string skeleton =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n"
        "<head><title>Bench</title><link rel=\"stylesheet\" type=\"text/css\" href=\"kindle:flow:0001?mime=text/css\"/>"
        "</head>\n<body class=\"part\" aid=\"0\">\n</body>\n</html>\n";
    const size_t slot = skeleton.find("\n</body>");
    testbook::Kf8Book book;
    book.compression = 2;
    book.flows = {"h2 { color: #7a1f1f } .para { margin: 1em 0 }"};
    std::vector<std::string> bodies;  // per part: its body as the reader sees it
    for (size_t part = 0; part < kParts; ++part) {
        testbook::Kf8Part p;
        p.skeleton = skeleton;
        std::string body;
        size_t at = slot;
        for (size_t f = 0; f < kFragmentsPerPart; ++f) {
            std::string text;
            if (f == 0) text += "<h2 id=\"ch" + std::to_string(part) + "\" aid=\"h" + std::to_string(part) + "\">Chapter</h2>\n";
            text += Paragraphs(part, f);
            if (f == kFragmentsPerPart - 1) text += "<p><a href=\"" + std::string(kLinkPlaceholder) + "\">next</a></p>\n";
            p.fragments.push_back({at, text});
            at += text.size();
            body += text;
        }
        book.parts.push_back(p);
        bodies.push_back(body);
    }
    // KF8: each part's link names the next part's first fragment.
    for (size_t part = 0; part < kParts; ++part) {
        std::string& text = book.parts[part].fragments.back().text;
        const size_t fid = ((part + 1) % kParts) * kFragmentsPerPart;
        text.replace(text.find(kLinkPlaceholder), sizeof kLinkPlaceholder - 1, testbook::Kf8PosUrl(fid, 0));
    }
    Books out;
    const testbook::Kf8Layout layout = testbook::LayoutKf8(book);
    out.kf8 = testbook::BuildKf8File(layout);
    out.layout = layout;
    out.textSize = layout.text.size();

    // The older book: the same bodies in one file, linked by filepos.
    std::string text = "<html><head><title>Bench</title></head><body>";
    std::vector<size_t> starts;
    for (const std::string& b : bodies) {
        starts.push_back(text.size());
        text += "<div class=\"part\">" + b + "</div><mbp:pagebreak/>";
    }
    text += "</body></html>";
    size_t at = 0;
    for (size_t part = 0; part < kParts; ++part) {
        at = text.find(std::string("href=\"") + kLinkPlaceholder + "\"", at);
        char pos[32];
        snprintf(pos, sizeof pos, "filepos=%010zu", starts[(part + 1) % kParts]);
        text.replace(at, 6 + sizeof kLinkPlaceholder, pos);
    }
    out.older = testbook::PalmDocBook(text);
    return out;
}

const Books& TheBooks() {
    static const Books books = MakeBooks();
    return books;
}

void Convert(benchmark::State& state, bool kf8) {
    const Books& books = TheBooks();
    testbook::TempDir dir;
    const std::string book = dir / (kf8 ? "bench.azw3" : "bench.mobi");
    testbook::WriteFile(book, kf8 ? books.kf8 : books.older);
    for (auto _ : state) {
        const int rc = testbook::ConvertBook(book, dir / "out.html");
        if (rc != MOBI_OK) state.SkipWithError("conversion failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * books.textSize));
    state.counters["text_MB"] = static_cast<double>(books.textSize) / 1e6;
}

ByteView View(const std::string& s) { return ByteView(s.data(), s.size()); }

struct Tables {
    std::vector<Skeleton> skeletons;
    std::vector<Fragment> fragments;
    ByteView flow0;
};

Tables ReadTables(const testbook::Kf8Layout& l) {
    Tables t;
    std::vector<ByteView> sk, fr, cncx;
    for (const std::string& r : l.skeleton.data) sk.push_back(View(r));
    for (const std::string& r : l.fragment.data) fr.push_back(View(r));
    for (const std::string& r : l.fragment.cncx) cncx.push_back(View(r));
    t.skeletons = ReadSkeletons(ParseIndex(View(l.skeleton.header), sk)).parts;
    t.fragments = ReadFragments(ParseIndex(View(l.fragment.header), fr), cncx).fragments;
    const FlowTable flows = ParseFdst(View(l.fdst), l.text.size());
    t.flow0 = View(l.text).Sub(0, flows.flows[0].end);
    return t;
}

// The steps of the KF8 document on their own: the indexes, the assembly
// of the parts, the document.
void BM_Kf8Indexes(benchmark::State& state) {
    const Books& books = TheBooks();
    for (auto _ : state) benchmark::DoNotOptimize(ReadTables(books.layout).fragments.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * books.textSize));
}

void BM_Kf8Assembly(benchmark::State& state) {
    const Books& books = TheBooks();
    const Tables t = ReadTables(books.layout);
    for (auto _ : state) benchmark::DoNotOptimize(AssembleParts(t.flow0, t.skeletons, t.fragments).parts.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * books.textSize));
}

void BM_Kf8Document(benchmark::State& state) {
    const Books& books = TheBooks();
    const Tables t = ReadTables(books.layout);
    const AssembledParts parts = AssembleParts(t.flow0, t.skeletons, t.fragments);
    const std::vector<Kf8Resource> resources = {{"image_1.jpg", ""}};
    Kf8DocumentInput in;
    in.parts = &parts;
    in.fragments = &t.fragments;
    in.flows = {ByteView(), View(books.layout.text).Sub(t.flow0.size, books.layout.text.size() - t.flow0.size)};
    in.resources = &resources;
    in.filesFolder = "bench_files";
    for (auto _ : state) benchmark::DoNotOptimize(BuildKf8Document(in).html.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * books.textSize));
}

BENCHMARK(BM_Kf8Indexes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kf8Assembly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kf8Document)->Unit(benchmark::kMillisecond);

void BM_ConvertKf8(benchmark::State& state) { Convert(state, true); }
void BM_ConvertOlderSameText(benchmark::State& state) { Convert(state, false); }

BENCHMARK(BM_ConvertKf8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ConvertOlderSameText)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// `kf8_bench --write-books DIR` writes the two books (bench.azw3,
// bench.mobi) for measuring one conversion of each with other tools
// (instruction counts); otherwise the benchmarks run.
int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write-books") {
        const Books& books = TheBooks();
        const std::string dir = argv[2];
        testbook::WriteFile(dir + "/bench.azw3", books.kf8);
        testbook::WriteFile(dir + "/bench.mobi", books.older);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
