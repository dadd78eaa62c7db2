// Text records decoded on threads: the joined text is what decoding the
// records one after another with the decoders gives, for every coding and
// every number of threads, a HUFF/CDIC failure included.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <thread>
#include <vector>

#include "decompress/doc_decompressor.h"
#include "decompress/huff_decompressor.h"
#include "decompress/record_decoding.h"
#include "decompress/trailing_entries.h"
#include "platform/thread_crew.h"
#include "support/decoder_io.h"
#include "support/huff_writer.h"
#include "support/palmdoc_writer.h"

namespace {

using testbook::HuffDictionary;

// Words of a few languages, so that records differ and compress.
std::string SomeText(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    const char* words[] = {"caf\xC3\xA9", "the", "<p>", "Stra\xC3\x9F\x65", "\xE2\x80\x94", "and", "</p>\n", "word"};
    std::string text;
    while (text.size() < size) text += std::string(words[rng() % 8]) + " ";
    text.resize(size);
    return text;
}

// A group of text records and the one HUFF/CDIC decoder over its dictionary.
struct Records {
    RecordCoding coding = RecordCoding::kStored;
    std::vector<std::string> bytes;
    std::string huff;
    std::vector<std::string> cdics;
    uint32_t extraFlags = 0;

    std::vector<ByteView> Views() const {
        std::vector<ByteView> v;
        for (const std::string& b : bytes) v.emplace_back(b.data(), b.size());
        return v;
    }
    std::unique_ptr<HuffDecompressor> Decoder() const {
        std::vector<ByteView> views;
        for (const std::string& c : cdics) views.emplace_back(c.data(), c.size());
        return testbook::HuffDecoderOfRecords(ByteView(huff.data(), huff.size()), views, extraFlags);
    }
};

const size_t kRecordSize = 4096;

Records Make(RecordCoding coding, size_t count, uint32_t seed) {
    Records r;
    r.coding = coding;
    std::mt19937 rng(seed);
    std::vector<std::string> texts;
    for (size_t k = 0; k < count; ++k) texts.push_back(SomeText(1 + rng() % kRecordSize, seed + k));
    switch (coding) {
        case RecordCoding::kStored:
            // Some records longer than the record size, some ending in a zero.
            for (std::string t : texts) r.bytes.push_back(rng() % 4 == 0 ? t + std::string(1 + rng() % 9, '\0') : t);
            break;
        case RecordCoding::kStoredWithoutEntries:
            r.extraFlags = 3;
            for (const std::string& t : texts)
                r.bytes.push_back(t + testbook::MultibyteEntry("") + testbook::TrailingEntry(2 + rng() % 5));
            break;
        case RecordCoding::kPalmDoc:
            for (const std::string& t : texts) r.bytes.push_back(testbook::PalmDocCompress(t));
            break;
        case RecordCoding::kHuffCdic: {
            std::string all;
            for (const std::string& t : texts) all += t;
            const HuffDictionary d = HuffDictionary::ForText(all.empty() ? std::string("x") : all);
            r.huff = d.HuffRecord();
            r.cdics = d.CdicRecords();
            r.extraFlags = 2;
            for (const std::string& t : texts) r.bytes.push_back(d.EncodeText(t) + testbook::TrailingEntry(3));
            break;
        }
    }
    return r;
}

// The records decoded one after another, as the conversion's own loop does.
std::string InOrder(const Records& r) {
    std::unique_ptr<HuffDecompressor> huff = r.coding == RecordCoding::kHuffCdic ? r.Decoder() : nullptr;
    std::string text;
    for (const std::string& b : r.bytes) {
        std::string area(kRecordSize, '\0');
        const uint8_t* in = reinterpret_cast<const uint8_t*>(b.data());
        size_t n = 0;
        switch (r.coding) {
            case RecordCoding::kStored:
                n = std::min(b.size(), kRecordSize);
                if (n > 0 && b[n - 1] == '\0') --n;
                area.assign(b, 0, n);
                break;
            case RecordCoding::kStoredWithoutEntries: {
                const uint64_t entries = SizeOfTrailingEntries(in, b.size(), r.extraFlags);
                n = std::min<size_t>(entries < b.size() ? b.size() - entries : 0, kRecordSize);
                area.assign(b, 0, n);
                break;
            }
            case RecordCoding::kPalmDoc:
                n = DocDecompressor().Decompress(in, b.size(), &area[0], kRecordSize);
                break;
            case RecordCoding::kHuffCdic:
                n = huff->Decompress(in, b.size(), &area[0], kRecordSize);
                break;
        }
        text.append(area, 0, n);
    }
    return text;
}

std::string OnThreads(const Records& r, unsigned threads, const std::string& before = "") {
    std::unique_ptr<HuffDecompressor> huff = r.coding == RecordCoding::kHuffCdic ? r.Decoder() : nullptr;
    RecordDecoding how;
    how.coding = r.coding;
    how.recordSize = kRecordSize;
    how.extraFlags = r.extraFlags;
    if (huff) {
        EXPECT_TRUE(huff->ShareTables());
        how.huff = huff.get();
    }
    std::string text = before;
    DecodeRecords(how, r.Views(), threads, text);
    return text;
}

// Records handed over as the file's reader hands them: each take copied
// into the thread's own window, which the next take overwrites.
class WindowedRecords : public RecordTakes {
public:
    explicit WindowedRecords(const Records& r) : r(r) {}
    size_t Count() const override { return r.bytes.size(); }
    void Take(size_t first, size_t last, RecordWindow& window, ByteView* views) const override {
        size_t total = 0;
        for (size_t k = first; k < last; ++k) total += r.bytes[k].size();
        window.bytes.assign(total, 0);
        size_t at = 0;
        for (size_t k = first; k < last; ++k) {
            std::copy(r.bytes[k].begin(), r.bytes[k].end(), window.bytes.begin() + static_cast<std::ptrdiff_t>(at));
            views[k - first] = ByteView(window.bytes.data() + at, r.bytes[k].size());
            at += r.bytes[k].size();
        }
    }

private:
    const Records& r;
};

// Through windows, with the tables shared by `ready` while the threads
// start, as the conversion does; or refused there.
std::string ThroughWindows(const Records& r, unsigned threads, bool refuse, bool& decoded) {
    std::unique_ptr<HuffDecompressor> huff = r.coding == RecordCoding::kHuffCdic ? r.Decoder() : nullptr;
    RecordDecoding how;
    how.coding = r.coding;
    how.recordSize = kRecordSize;
    how.extraFlags = r.extraFlags;
    how.huff = huff.get();
    std::string text = "head";
    decoded = DecodeRecords(how, WindowedRecords(r), threads, text,
                            [&] { return !refuse && (!huff || huff->ShareTables()); });
    return text;
}

struct CodingCase {
    const char* name;
    RecordCoding coding;
};

void PrintTo(const CodingCase& c, std::ostream* os) { *os << c.name; }

class RecordDecodingTest : public ::testing::TestWithParam<CodingCase> {};

// Record counts around the take and the share of a thread, and threads
// from one to more than there are records.
TEST_P(RecordDecodingTest, GivesTheRecordsInOrder) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{33}, size_t{97}, size_t{300}}) {
        const Records r = Make(GetParam().coding, count, static_cast<uint32_t>(count));
        const std::string expected = InOrder(r);
        EXPECT_EQ(count == 0, expected.empty());
        for (unsigned threads : {1u, 2u, 3u, 8u, 64u}) {
            EXPECT_EQ(OnThreads(r, threads), expected) << count << " records, " << threads << " threads";
        }
        // Appended behind what the text already holds.
        EXPECT_EQ(OnThreads(r, 4, "head"), "head" + expected) << count << " records";
    }
}

// Each thread's records in its own window, and the text room made ready by
// the threads; a refusal before decoding leaves the text as it was.
TEST_P(RecordDecodingTest, ReadsThroughEachThreadsWindow) {
    for (size_t count : {size_t{0}, size_t{9}, size_t{97}, size_t{600}}) {
        const Records r = Make(GetParam().coding, count, static_cast<uint32_t>(count + 1000));
        const std::string expected = "head" + InOrder(r);
        for (unsigned threads : {1u, 2u, 5u, 16u}) {
            bool decoded = false;
            EXPECT_EQ(ThroughWindows(r, threads, false, decoded), expected) << count << " records, " << threads;
            EXPECT_TRUE(decoded);
            EXPECT_EQ(ThroughWindows(r, threads, true, decoded), "head") << count << " records, " << threads;
            EXPECT_FALSE(decoded);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codings, RecordDecodingTest,
                         ::testing::Values(CodingCase{"Stored", RecordCoding::kStored},
                                           CodingCase{"StoredWithoutEntries", RecordCoding::kStoredWithoutEntries},
                                           CodingCase{"PalmDoc", RecordCoding::kPalmDoc},
                                           CodingCase{"HuffCdic", RecordCoding::kHuffCdic}),
                         [](const ::testing::TestParamInfo<CodingCase>& i) { return std::string(i.param.name); });

// A HUFF/CDIC record made of nothing but trailing entries fails the decoder:
// that record gives nothing, and neither does any after it, on any thread.
TEST(RecordDecoding, HuffFailureEndsTheText) {
    for (size_t failing : {size_t{0}, size_t{5}, size_t{64}, size_t{199}}) {
        Records r = Make(RecordCoding::kHuffCdic, 200, 7);
        r.bytes[failing] = testbook::TrailingEntry(40);
        const std::string expected = InOrder(r);
        std::string first;
        for (size_t k = 0; k < failing; ++k) first += InOrder(Records{r.coding, {r.bytes[k]}, r.huff, r.cdics, r.extraFlags});
        EXPECT_EQ(expected, first) << "record " << failing;
        for (unsigned threads : {2u, 5u, 16u}) {
            EXPECT_EQ(OnThreads(r, threads), expected) << "record " << failing << ", " << threads << " threads";
        }
    }
}

// With no thread to be had, the calling thread decodes every record. The
// child may start no thread at all: it runs as a user of its own (when it
// can) and is allowed a single task.
TEST(RecordDecoding, ThreadsThatCannotStartLeaveTheirShare) {
    const Records r = Make(RecordCoding::kPalmDoc, 400, 11);
    const std::string expected = InOrder(r);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (getuid() == 0 && setuid(65534) != 0) _exit(3);
        const rlimit one = {1, 1};
        if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(4);
        try {
            std::thread probe([] {});
            probe.join();
            _exit(5);  // threads still start: the case is not made
        } catch (const std::system_error&) {
        }
        try {
            _exit(OnThreads(r, 8) == expected ? 0 : 1);
        } catch (...) {
            _exit(2);  // the child ends here whatever happens: it runs no other test
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A file in memory, as the book file reads it, counting its reads.
class CountedFile : public RecordSource {
public:
    explicit CountedFile(std::string bytes) : bytes(std::move(bytes)) {}
    uint64_t RecordCount() const override { return 0; }
    uint64_t Size() const override { return bytes.size(); }
    uint64_t Offset(uint64_t) const override { return 0; }
    uint64_t Length(uint64_t) const override { return 0; }
    size_t ReadRecord(uint64_t, uint64_t, char*) const override { return 0; }
    size_t ReadRun(uint64_t offset, size_t count, char* to) const override {
        ++reads;
        if (offset >= bytes.size()) return 0;
        const size_t n = std::min<uint64_t>(count, bytes.size() - offset);
        memcpy(to, bytes.data() + offset, n);
        return n;
    }
    mutable std::atomic<size_t> reads{0};

private:
    const std::string bytes;
};

struct RunCase {
    const char* name;
    size_t fileSize;
    uint64_t offset;
    size_t size;
    size_t misalign;  // the room's distance from a huge-page bound
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunOnCrewTest : public ::testing::TestWithParam<RunCase> {};

const size_t kHugePage = size_t(2) << 20;

// A stored run read on a crew of any size gives what one read gives, its
// bytes and their count, to the last close-up; the ones before it are given
// growing counts of bytes already read. What goes alongside runs once, and
// the file is read once a stretch, never once a record.
TEST_P(RunOnCrewTest, GivesWhatOneReadGives) {
    const RunCase& c = GetParam();
    const CountedFile file(SomeText(c.fileSize, static_cast<uint32_t>(c.fileSize)));
    const size_t roomSize = c.misalign + c.size + 1;
    std::unique_ptr<char, void (*)(void*)> plain(static_cast<char*>(malloc(roomSize)), free);
    std::unique_ptr<char, void (*)(void*)> room(
        static_cast<char*>(aligned_alloc(kHugePage, (roomSize + kHugePage - 1) / kHugePage * kHugePage)), free);
    ASSERT_TRUE(plain && room);
    const size_t want = file.ReadRun(c.offset, c.size, plain.get());
    char* const to = room.get() + c.misalign;
    for (size_t helpers : {size_t{0}, size_t{1}, size_t{3}, size_t{7}}) {
        for (bool withAlongside : {false, true}) {
            memset(room.get(), '~', roomSize);
            ThreadCrew crew(helpers);
            file.reads = 0;
            std::atomic<int> alongside{0};
            std::vector<std::pair<size_t, bool>> calls;  // one at a time, by the contract
            bool earlyBytesRight = true;
            const size_t got = ReadRunOnCrew(
                file, c.offset, c.size, to, crew, withAlongside ? std::function<void()>([&] { ++alongside; }) : nullptr,
                [&](size_t n, bool whole) {
                    // What a close-up is given is read already.
                    earlyBytesRight = earlyBytesRight && n <= want && memcmp(to, plain.get(), n) == 0;
                    calls.emplace_back(n, whole);
                    return n + 1;
                });
            const std::string where = std::to_string(helpers) + " helpers" + (withAlongside ? ", alongside" : "");
            ASSERT_FALSE(calls.empty()) << where;
            EXPECT_EQ(got, want + 1) << where;
            EXPECT_EQ(calls.back(), std::make_pair(want, true)) << where;
            for (size_t k = 0; k + 1 < calls.size(); ++k) {
                EXPECT_FALSE(calls[k].second) << where;
                EXPECT_LE(calls[k].first, calls[k + 1].first) << where;
            }
            EXPECT_TRUE(earlyBytesRight) << where;
            EXPECT_EQ(alongside.load(), withAlongside ? 1 : 0) << where;
            EXPECT_EQ(std::string(to, want), std::string(plain.get(), want)) << where;
            EXPECT_LE(file.reads.load(), c.size / kHugePage + 2) << where;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    StoredRuns, RunOnCrewTest,
    ::testing::Values(RunCase{"Empty", 1000, 10, 0, 5}, RunCase{"WithinAStretch", 300000, 77, 200000, 4096},
                      RunCase{"OnAHugePageBound", 5 << 20, 0, 5 << 20, 0},
                      RunCase{"AcrossBounds", (7 << 20) + 9, 3, 7 << 20, 1},
                      RunCase{"EndsOneBytePastABound", (2 << 20) + 1, 0, (2 << 20) + 1, 0},
                      RunCase{"FileEndsInsideAStretch", 3 << 20, 1000, 6 << 20, 12345},
                      RunCase{"FileEndsOnAStretchBound", 4 << 20, 0, 6 << 20, 0},
                      RunCase{"RunPastTheFile", 100000, 200000, 3 << 20, 7}),
    [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

// What goes alongside fails: its exception is thrown once the stretches
// taken have ended, and the crew takes the next job.
TEST(RunOnCrew, AlongsideFailureWaitsForTheReads) {
    const CountedFile file(SomeText(5 << 20, 3));
    std::string room(5 << 20, '~');
    ThreadCrew crew(3);
    const auto count = [](size_t n, bool) { return n; };
    EXPECT_THROW(ReadRunOnCrew(file, 0, room.size(), &room[0], crew, [] { throw std::runtime_error("no"); }, count),
                 std::runtime_error);
    std::string again(5 << 20, '~');
    EXPECT_EQ(ReadRunOnCrew(file, 0, again.size(), &again[0], crew, nullptr, count), again.size());
    std::string plain(5 << 20, '~');
    file.ReadRun(0, plain.size(), &plain[0]);
    EXPECT_EQ(again, plain);
}

}  // namespace
