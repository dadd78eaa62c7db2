// The text passes over the expanded text of the large books, in MB/s of
// text: anchors, links, picture references, the page guard's check, and
// Windows-1252 to UTF-8.
// Beside the hand matchers, the regular expressions they replaced (run on
// the same tags), and beside the table, iconv with its per-run block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <iconv.h>

#include <boost/regex.hpp>

#include "html/active_content.h"
#include "html/cp1252_to_utf8.h"
#include "html/filepos_passes.h"
#include "html/picture_references.h"
#include "html/tag_scanner.h"
#include "support/book_writer.h"
#include "support/decoder_io.h"

namespace {

const char* const kBooks[] = {
    "large-compiler-palmdoc.mobi",
    "large-manager-palmdoc.mobi",
};

void SetText(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void Anchors(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        FileposPositions positions;
        CollectFileposAnchors(text->data(), text->size(), positions);
        benchmark::DoNotOptimize(positions.data());
    }
    SetText(state, *text);
}

// As the anchors were found before: the tags that hold the attribute, each
// searched with the regular expression.
void AnchorsByRegex(benchmark::State& state, const std::string* text) {
    const boost::regex anchor(R"(<[^<>]+filepos=['"]{0,1}(\d+)[^<>]*>)", boost::regex::perl | boost::regex::icase);
    for (auto _ : state) {
        size_t found = 0;
        TagScanner tags(text->data(), text->size(), "filepos=");
        boost::match_results<const char*> m;
        size_t open = 0;
        size_t close = 0;
        while (tags.Next(open, close)) found += boost::regex_search(text->data() + open, text->data() + close + 1, m, anchor);
        benchmark::DoNotOptimize(found);
    }
    SetText(state, *text);
}

void Links(benchmark::State& state, const std::string* text) {
    size_t links = 0;
    for (auto _ : state) {
        links = 0;
        size_t from = 0;
        FileposLink link;
        while (FindFileposLink(text->data(), text->size(), from, link)) {
            ++links;
            from = link.end;
        }
        benchmark::DoNotOptimize(links);
    }
    state.counters["links"] = static_cast<double>(links);
    SetText(state, *text);
}

void Pictures(benchmark::State& state, const std::string* text) {
    std::vector<std::string> names(25);
    for (size_t i = 0; i < names.size(); ++i) names[i] = "book_files/image_" + std::to_string(i) + ".jpg";
    for (auto _ : state) benchmark::DoNotOptimize(PictureReferenceEdits(text->data(), text->size(), names));
    SetText(state, *text);
}

// The page guard's check over the text laid out as pieces (a span of 2 KB,
// then a made anchor, and so on), searching every piece for its '<' or
// taking those of the text's spans from the list the cover pass made.
// With `cold` (the range's argument 1), the text leaves the cache before
// each check, as it can between the text passes and the write.
template <bool kListed>
void Guard(benchmark::State& state, const std::string* text) {
    static const char kMade[] = "<a id=\"filepos1\"></a>";
    std::vector<HtmlPiece> pieces;
    for (size_t at = 0; at < text->size(); at += 2048) {
        pieces.push_back({text->data() + at, std::min<size_t>(2048, text->size() - at)});
        pieces.push_back({kMade, sizeof kMade - 1});
    }
    PictureTagsRead read;
    PictureReferenceEdits(text->data(), text->size(), {"book_files/cover.jpg"}, &read);
    const bool cold = state.range(0) != 0;
    std::vector<char> other(cold ? 64u << 20 : 0, 1);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            for (size_t i = 0; i < other.size(); i += 64) ++other[i];
            benchmark::ClobberMemory();
            state.ResumeTiming();
        }
        const bool may = kListed ? MayHoldInertAttributes(pieces.data(), pieces.size(), read.openings)
                                 : MayHoldInertAttributes(pieces.data(), pieces.size());
        benchmark::DoNotOptimize(may);
    }
    state.counters["listed"] = read.openings.complete ? static_cast<double>(read.openings.at.size()) : 0;
    SetText(state, *text);
}

template <size_t (*Into)(const char*, size_t, char*)>
void Windows1252(benchmark::State& state, const std::string* text) {
    std::string out(3 * text->size(), '\0');
    for (auto _ : state) benchmark::DoNotOptimize(Into(text->data(), text->size(), &out[0]));
    SetText(state, *text);
}

// As the text was converted before: iconv with a block of its own per run
// (here one run for the whole text, the cheapest case).
void Windows1252ByIconv(benchmark::State& state, const std::string* text) {
    iconv_t cd = iconv_open("UTF-8", "CP1252");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        state.SkipWithError("no iconv");
        return;
    }
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        std::string out(4 * text->size(), '\0');
        char* in = const_cast<char*>(text->data());
        size_t inLeft = text->size();
        char* to = &out[0];
        size_t outLeft = out.size();
        while (inLeft > 0 && iconv(cd, &in, &inLeft, &to, &outLeft) == static_cast<size_t>(-1)) {
            *to++ = '\xC2';
            *to++ = *in++;
            --inLeft;
            outLeft -= 2;
        }
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    SetText(state, *text);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string dir = testbook::BenchDir();
    std::vector<std::string> texts;
    texts.reserve(sizeof kBooks / sizeof kBooks[0]);
    for (const char* name : kBooks) {
        if (dir.empty()) break;
        texts.push_back(testbook::ExpandBookText(dir + "/" + name));
        const std::string* t = &texts.back();
        const std::string base = std::string(name).substr(0, strlen(name) - 5);
        const auto reg = [&](const char* row, void (*fn)(benchmark::State&, const std::string*)) {
            benchmark::RegisterBenchmark((std::string(row) + "/" + base).c_str(), fn, t)->Unit(benchmark::kMillisecond);
        };
        reg("Anchors", Anchors);
        reg("AnchorsByRegex", AnchorsByRegex);
        reg("Links", Links);
        reg("Pictures", Pictures);
        for (const char* row : {"GuardSearch", "GuardListed"}) {
            benchmark::RegisterBenchmark((std::string(row) + "/" + base).c_str(),
                                         row[5] == 'S' ? Guard<false> : Guard<true>, t)
                ->Unit(benchmark::kMillisecond)
                ->ArgName("cold")
                ->Arg(0)
                ->Arg(1);
        }
        reg("Windows1252", Windows1252<CP1252ToUTF8Into>);
        reg("Windows1252Plain", Windows1252<CP1252ToUTF8IntoPlain>);
        reg("Windows1252ByIconv", Windows1252ByIconv);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
