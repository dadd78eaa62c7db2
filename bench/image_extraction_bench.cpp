// Record 0, metadata and the image walk on the large books: the cost of
// reading the headers and copying every picture record into its file, into
// a fresh folder and over the files of an earlier conversion.
#include <benchmark/benchmark.h>

#include <string>

#include <sys/stat.h>

#include "conversion/mobi_operator.h"
#include "operator_stages.h"
#include "support/book_writer.h"
#include "support/picture_records.h"

namespace {

using Stages = MobiOperatorStages;

enum class Output { kFresh, kExisting };

void ExtractImages(benchmark::State& state, const char* file, Output output) {
    const std::string dir = testbook::BenchDir();
    if (dir.empty() || !testbook::Exists(dir + "/" + file)) {
        state.SkipWithError("large book not found");
        return;
    }
    testbook::TempDir out;
    const std::string path = out / "book.mobi";
    testbook::WriteFile(path, testbook::ReadFile(dir + "/" + file));
    int64_t names = 0, run = 0;
    for (auto _ : state) {
        std::string folder = out.path();
        if (output == Output::kFresh) {
            // A new folder per run, so that every picture file is created.
            state.PauseTiming();
            folder = out / ("run" + std::to_string(run++));
            mkdir(folder.c_str(), 0755);
            state.ResumeTiming();
        }
        MobiOperator op;
        if (op.Init(path.c_str()) != 0) {
            state.SkipWithError("book cannot be opened");
            return;
        }
        Stages::SetOutputPaths(op, (folder + "/book.html").c_str());
        if (Stages::ProcessZeroRecord(op) != 0 || Stages::ProcessMetaInfo(op) != 0 ||
            Stages::ProcessImageRecord(op) != 0) {
            state.SkipWithError("conversion step failed");
            return;
        }
        names += static_cast<int64_t>(Stages::ImageNames(op).size());
        benchmark::DoNotOptimize(Stages::ImageNames(op).data());
    }
    state.counters["names"] = benchmark::Counter(static_cast<double>(names), benchmark::Counter::kAvgIterations);
}

// The walk over a book built in memory: a few pictures among the records
// that hold none, a 1.5 MB source archive above all, whose first bytes alone
// tell that it is no picture.
void WalkOverRecordsWithoutPictures(benchmark::State& state) {
    testbook::Record0 r0;
    r0.textRecordCount = 1;
    r0.firstImageIndex = 2;
    const std::string book = testbook::BuildBook(
        r0, {"text", testbook::JpegRecord(20000), testbook::TaggedRecord("SRCS", 1500000), testbook::GifRecord(5000),
             testbook::TaggedRecord("FLIS"), testbook::TaggedRecord("FCIS"), "RESC record", testbook::EofRecord()});
    testbook::TempDir out;
    const std::string path = out / "book.mobi";
    testbook::WriteFile(path, book);
    for (auto _ : state) {
        MobiOperator op;
        if (op.Init(path.c_str()) != 0) {
            state.SkipWithError("book cannot be opened");
            return;
        }
        Stages::SetOutputPaths(op, (out.path() + "/book.html").c_str());
        if (Stages::ProcessZeroRecord(op) != 0 || Stages::ProcessImageRecord(op) != 0) {
            state.SkipWithError("conversion step failed");
            return;
        }
        benchmark::DoNotOptimize(Stages::ImageNames(op).data());
    }
}

BENCHMARK(WalkOverRecordsWithoutPictures)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ExtractImages, compiler_none, "large-compiler-none.mobi", Output::kExisting)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExtractImages, compiler_huffcdic, "large-compiler-huffcdic.mobi", Output::kExisting)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExtractImages, manager_palmdoc, "large-manager-palmdoc.mobi", Output::kExisting)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExtractImages, compiler_none_fresh, "large-compiler-none.mobi", Output::kFresh)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExtractImages, manager_palmdoc_fresh, "large-manager-palmdoc.mobi", Output::kFresh)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
