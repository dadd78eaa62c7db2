// Record 0, metadata and the image walk on the large books: the cost of
// reading the headers and copying every picture record into its file.
#include <benchmark/benchmark.h>

#include <string>

#include "support/book_writer.h"
#include "conversion/mobi_operator.h"

namespace {

void ExtractImages(benchmark::State& state, const char* file) {
    const std::string dir = testbook::BenchDir();
    if (dir.empty() || !testbook::Exists(dir + "/" + file)) {
        state.SkipWithError("large book not found");
        return;
    }
    testbook::TempDir out;
    const std::string path = out / "book.mobi";
    testbook::WriteFile(path, testbook::ReadFile(dir + "/" + file));
    int64_t names = 0;
    for (auto _ : state) {
        MobiOperator op;
        op.outputDir = out.path();
        op.bookName = "book";
        if (op.Init(path.c_str()) != 0 || op.ProcessZeroRecord() != 0 || op.ProcessMetaInfo() != 0 ||
            op.ProcessImageRecord() != 0) {
            state.SkipWithError("conversion step failed");
            return;
        }
        names += static_cast<int64_t>(op.imageNames.size());
        benchmark::DoNotOptimize(op.imageNames.data());
    }
    state.counters["names"] = benchmark::Counter(static_cast<double>(names), benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(ExtractImages, compiler_none, "large-compiler-none.mobi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExtractImages, compiler_huffcdic, "large-compiler-huffcdic.mobi")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExtractImages, manager_palmdoc, "large-manager-palmdoc.mobi")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
