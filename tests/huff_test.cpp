#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decompress/huff_decompressor.h"
#include "decompress/trailing_entries.h"
#include "support/book_writer.h"
#include "support/large_books.h"
#include "support/decoder_io.h"
#include "support/huff_writer.h"

using testbook::Be16;
using testbook::Be32;
using testbook::HuffDictionary;
using testbook::MemFile;

namespace {

// A Huffman group given to the decoder as bytes: the HUFF record and the
// CDIC records, or the dictionary data with each CDIC record's start in it.
class Group {
public:
    Group(const std::string& huff, const std::vector<std::string>& cdics, uint32_t extraFlags = 0) {
        std::vector<ByteView> views;
        for (const std::string& c : cdics) views.emplace_back(c.data(), c.size());
        decoder_ = testbook::HuffDecoderOfRecords(ByteView(huff.data(), huff.size()), views, extraFlags);
    }
    Group(const std::string& huff, const std::string& dictionary, const std::vector<uint64_t>& starts,
          uint32_t extraFlags = 0) {
        decoder_.reset(new HuffDecompressor(ByteView(huff.data(), huff.size()),
                                            ByteView(dictionary.data(), dictionary.size()), starts, extraFlags));
    }
    explicit Group(const HuffDictionary& d, uint32_t extraFlags = 0)
        : Group(d.HuffRecord(), d.CdicRecords(), extraFlags) {}

    // Decodes one record into an area of outCap bytes filled with '#'.
    std::string Decode(const std::string& record, unsigned long outCap, unsigned long* written = nullptr) {
        std::string area(outCap + 1, '#');
        const unsigned long n = decoder_->Decompress(reinterpret_cast<const uint8_t*>(record.data()), record.size(),
                                                     &area[0], outCap);
        EXPECT_LE(n, outCap);
        EXPECT_EQ(area.substr(n), std::string(outCap + 1 - n, '#')) << "written past the result";
        if (written != nullptr) *written = n;
        return area.substr(0, n);
    }
    HuffDecompressor& decoder() { return *decoder_; }

private:
    std::unique_ptr<HuffDecompressor> decoder_;
};

// The same group in a file, read through the FILE* shell: HUFF, the CDIC
// records, and the offset of the record after the group.
class FileGroup {
public:
    FileGroup(const std::string& huff, const std::vector<std::string>& cdics, uint32_t extraFlags = 0,
              long cdicEnd = -1, const std::vector<uint32_t>& moved = {}) {
        std::string bytes = huff;
        offsets_.push_back(0);
        for (const std::string& c : cdics) {
            offsets_.push_back(static_cast<uint32_t>(bytes.size()));
            bytes += c;
        }
        offsets_.push_back(static_cast<uint32_t>(bytes.size()));
        // Record entries given other offsets than where the records lie.
        for (size_t k = 0; k < moved.size(); ++k) offsets_[1 + k] = moved[k];
        file_.reset(new MemFile(bytes));
        decoder_.reset(new HuffDecompressor(file_->get(), offsets_.begin(), offsets_.end() - 1,
                                            cdicEnd < 0 ? offsets_.back() : static_cast<unsigned long>(cdicEnd),
                                            extraFlags));
    }
    std::string Decode(const std::string& record, unsigned long outCap) {
        MemFile f(record);
        std::string area(outCap, '#');
        const unsigned long n = decoder_->Decompress(f.get(), &area[0], record.size(), outCap);
        return area.substr(0, n);
    }
    HuffDecompressor& decoder() { return *decoder_; }

private:
    std::vector<uint32_t> offsets_;
    std::unique_ptr<MemFile> file_;
    std::unique_ptr<HuffDecompressor> decoder_;
};

// Phrases with codes of 2 to 12 bits (so both table lookups are used), a
// compressed phrase among them.
HuffDictionary MixedDictionary() {
    HuffDictionary d;
    d.AddLiteral("a", 2);
    d.AddLiteral("b", 3);
    d.AddLiteral("c", 3);
    d.AddLiteral(" ", 4);
    d.AddLiteral("the ", 5);
    d.AddLiteral("\n", 9);
    d.AddLiteral("<p>", 9);
    d.AddCompressed({4, 0, 3}, 10);
    d.AddLiteral("zz", 12);
    return d;
}

}  // namespace

class HuffCodes : public ::testing::TestWithParam<bool> {};

// Terminal cache entries give length and maxcode at once; without them
// every code is found by the walk over the base table.
TEST_P(HuffCodes, DecodesCodesOfAllLengths) {
    HuffDictionary d = MixedDictionary();
    d.terminalEntries = GetParam();
    Group g(d);
    const std::vector<uint32_t> codes = {4, 0, 3, 1, 2, 5, 6, 7, 8, 0, 8, 7, 7, 1};
    EXPECT_EQ(g.Decode(d.Encode(codes), 4096), "the a bc\n<p>the a zzazzthe a the a b");
    EXPECT_FALSE(g.decoder().Error());
}

INSTANTIATE_TEST_SUITE_P(CacheEntries, HuffCodes, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Terminal" : "Walk"; });

TEST(Huff, NonTerminalEntryStartsWalkAtItsLength) {
    HuffDictionary d = MixedDictionary();
    std::vector<uint32_t> cache = d.CacheTable();
    // "\n" (9 bits) is found from any start up to 9; from 10 the walk skips it.
    const std::string code = d.Encode({5});
    const unsigned prefix = static_cast<unsigned char>(code[0]);
    ASSERT_EQ(cache[prefix] & 0x80u, 0u);
    cache[prefix] = 1;
    Group fromOne(HuffDictionary::HuffRecord(cache, d.BaseTable()), d.CdicRecords());
    EXPECT_EQ(fromOne.Decode(d.Encode({5, 0}), 64), "\na");
    cache[prefix] = 10;
    Group fromTen(HuffDictionary::HuffRecord(cache, d.BaseTable()), d.CdicRecords());
    EXPECT_NE(fromTen.Decode(d.Encode({5, 0}), 64), "\na");
}

TEST(Huff, PhraseIndexSelectsRecordAndSlot) {
    HuffDictionary d;
    d.cdicBits = 12;
    for (int i = 0; i < 4102; ++i) d.AddLiteral("<" + std::to_string(i) + ">");
    ASSERT_EQ(d.CdicRecords().size(), 2u);
    Group g(d);
    EXPECT_EQ(g.decoder().CdicBits(), 12u);
    EXPECT_EQ(g.Decode(d.Encode({4101, 5, 4095, 4096}), 4096), "<4101><5><4095><4096>");
}

// Mend: a phrase that ends exactly at the end of the area is written, so a
// full record yields all of its bytes.
TEST(Huff, RecordFillsTheWholeArea) {
    HuffDictionary d;
    d.AddLiteral("abcd");
    d.AddCompressed({0, 0});
    Group g(d);
    EXPECT_EQ(g.Decode(d.Encode({0, 0}), 8), "abcdabcd");
    EXPECT_EQ(g.Decode(d.Encode({1}), 8), "abcdabcd");
    EXPECT_EQ(g.Decode(d.Encode({0, 0}), 7), "abcd");
}

struct FitCase {
    const char* name;
    std::vector<uint32_t> codes;
    unsigned long outCap;
    std::string out;
};
// Shown in the test log by its name, not as bytes.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class HuffFit : public ::testing::TestWithParam<FitCase> {};

// A phrase that does not fit ends only its own level; the level around it
// goes on, and a later, shorter phrase may still be written.
TEST_P(HuffFit, EndsOnlyTheCurrentLevel) {
    HuffDictionary d;
    d.AddLiteral("abcde");         // 0
    d.AddLiteral("z");             // 1
    d.AddLiteral("yy");            // 2
    d.AddCompressed({0, 1});       // 3: abcdez
    d.AddCompressed({2, 3, 1});    // 4: yyabcdezz
    Group g(d);
    EXPECT_EQ(g.Decode(d.Encode(GetParam().codes), GetParam().outCap), GetParam().out);
    EXPECT_FALSE(g.decoder().Error());
}

INSTANTIATE_TEST_SUITE_P(
    Room, HuffFit,
    ::testing::Values(FitCase{"WholePhrase", {2, 3, 2}, 8, "yyabcdez"},
                      FitCase{"InnerLiteralTooLong", {2, 3, 2}, 5, "yyyy"},
                      FitCase{"TopLiteralEndsRecord", {0, 1}, 4, ""},
                      FitCase{"NestedPartial", {4, 1}, 6, "yyzz"},
                      FitCase{"NestedWhole", {4, 1}, 10, "yyabcdezzz"}),
    [](const ::testing::TestParamInfo<FitCase>& i) { return std::string(i.param.name); });

// A chain of compressed phrases: 32 levels below the record decode, the
// 33rd sets the error flag and yields nothing while the record goes on.
TEST(Huff, NestingLimit) {
    HuffDictionary d;
    d.AddLiteral("x");
    for (uint32_t k = 1; k <= 33; ++k) d.AddCompressed({k - 1});
    const uint32_t bang = d.AddLiteral("!");
    {
        Group g(d);
        EXPECT_EQ(g.Decode(d.Encode({32, bang, 31}), 64), "x!x");
        EXPECT_FALSE(g.decoder().Error());
    }
    Group g(d);
    EXPECT_EQ(g.Decode(d.Encode({32, 33, bang, 32}), 64), "x!x");
    EXPECT_TRUE(g.decoder().Error());
    EXPECT_EQ(g.Decode(d.Encode({bang}), 64), "");
}

// Once set, the error flag stays: every later record yields nothing and the
// file is not read.
TEST(Huff, ErrorIsSticky) {
    HuffDictionary d;
    d.AddLiteral("ok");
    FileGroup g(d.HuffRecord(), d.CdicRecords(), 2);
    EXPECT_EQ(g.Decode(d.Encode({0}) + testbook::TrailingEntry(3), 64), "ok");
    EXPECT_EQ(g.Decode(d.Encode({0}) + "\x85", 64), "");  // entry as long as the record
    EXPECT_TRUE(g.decoder().Error());
    MemFile f(d.Encode({0}) + testbook::TrailingEntry(3));
    fseek(f.get(), 1, SEEK_SET);
    char out[16];
    EXPECT_EQ(g.decoder().Decompress(f.get(), out, 3, sizeof out), 0u);
    EXPECT_EQ(ftell(f.get()), 1);
    EXPECT_TRUE(g.decoder().Error());
}

TEST(Huff, EmptyRecordOrAreaReadsNothing) {
    HuffDictionary d;
    d.AddLiteral("ok");
    FileGroup g(d.HuffRecord(), d.CdicRecords());
    MemFile f(d.Encode({0}));
    EXPECT_EQ(g.decoder().Decompress(f.get(), nullptr, 1, 16), 0u);
    char out[16];
    EXPECT_EQ(g.decoder().Decompress(f.get(), out, 0, 16), 0u);
    EXPECT_EQ(ftell(f.get()), 0);
    EXPECT_EQ(g.decoder().Decompress(f.get(), out, 5, 16), 0u);  // short read
    EXPECT_FALSE(g.decoder().Error());
    const uint8_t record[] = {0};
    EXPECT_EQ(g.decoder().Decompress(record, 1, nullptr, 16), 0u);
    EXPECT_EQ(g.decoder().Decompress(record, 0, out, 16), 0u);
    EXPECT_FALSE(g.decoder().Error());
}

struct TrailCase {
    const char* name;
    uint32_t flags;
    std::string tail;        // the record's last bytes, after some text
    unsigned long removed;
};
// Shown in the test log by its name, not as bytes.
void PrintTo(const TrailCase& c, std::ostream* os) { *os << c.name; }

class Trailing : public ::testing::TestWithParam<TrailCase> {};

// The record's bytes alone tell the entries' size; the decoder's member
// gives the same for its flags.
TEST_P(Trailing, SizeOfEntries) {
    const std::string data = std::string(200, 'x') + GetParam().tail;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
    EXPECT_EQ(SizeOfTrailingEntries(bytes, data.size(), GetParam().flags), GetParam().removed);
    HuffDictionary d;
    d.AddLiteral("x");
    Group g(d, GetParam().flags);
    EXPECT_EQ(g.decoder().SizeOfTrailingEntries(bytes, data.size()), GetParam().removed);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, Trailing,
    ::testing::Values(TrailCase{"None", 0, "\x83", 0},
                      TrailCase{"MultibyteNothingContinues", 1, std::string("\x00", 1), 1},
                      TrailCase{"MultibyteTwoBytes", 1, "\xA9\xA9\x02", 3},
                      TrailCase{"OneByteSize", 2, "\x83", 3},
                      TrailCase{"TwoByteSize", 2, "\x81\x05", 133},
                      TrailCase{"SizeWithoutTopBitTakesFourBytes", 2, "\x01\x01\x01\x01\x01",
                                1 + (1 << 7) + (1 << 14) + (1 << 21)},
                      TrailCase{"MultibyteInsideEntry", 3, "\xA9\x01" "TT\x83", 5},
                      TrailCase{"TwoEntries", 6, "X\x82" "YY\x83", 5},
                      TrailCase{"TwoEntriesAndMultibyte", 7, "\xA9\x01" "X\x82" "YY\x83", 7}),
    [](const ::testing::TestParamInfo<TrailCase>& i) { return std::string(i.param.name); });

TEST(Huff, SizeBytesRunOut) {
    HuffDictionary d;
    d.AddLiteral("x");
    Group g(d, 6);
    const unsigned char two[] = {0x01, 0x02};
    EXPECT_EQ(g.decoder().ReadVariableWidthIntegerBE(two, 2), 2u + (1u << 7));
    const unsigned char big[] = {0x8A};
    EXPECT_EQ(g.decoder().SizeOfTrailingEntries(big, 1), 10u);  // the second entry adds nothing
}

// Trailing entries with multibyte continuation are removed before decoding.
TEST(Huff, DecodesRecordsBehindTrailingEntries) {
    HuffDictionary d;
    d.AddLiteral("caf");
    d.AddLiteral("\xC3");
    d.AddLiteral("\xC3\xA9");
    Group g(d, 7);
    const std::string rec = d.Encode({0, 1}) + testbook::MultibyteEntry("\xA9") + testbook::TrailingEntry(4) +
                            testbook::TrailingEntry(2);
    EXPECT_EQ(g.Decode(rec, 4), "caf\xC3");
    EXPECT_FALSE(g.decoder().Error());
}

// Phrases that contain themselves or double at every level end quickly.
TEST(HuffHostile, SelfReference) {
    HuffDictionary d;
    d.AddCompressed({0});
    d.AddLiteral("ok");
    Group g(d);
    EXPECT_EQ(g.Decode(d.Encode({0, 1}), 64), "ok");
    EXPECT_TRUE(g.decoder().Error());
}

TEST(HuffHostile, ExponentialDictionary) {
    HuffDictionary d;
    d.AddLiteral("ab");
    for (uint32_t k = 1; k <= 31; ++k) d.AddCompressed({k - 1, k - 1});
    Group g(d);
    std::string expected;
    for (int k = 0; k < 2048; ++k) expected += "ab";
    EXPECT_EQ(g.Decode(d.Encode({31, 31}), 4096), expected);
    EXPECT_FALSE(g.decoder().Error());
}

TEST(HuffHostile, MutuallyDoublingPhrases) {
    HuffDictionary d;
    d.AddCompressed({1, 1});
    d.AddCompressed({0, 0});
    d.AddLiteral("!");
    Group g(d);
    unsigned long n = 0;
    g.Decode(d.Encode({0, 2, 1, 2}), 4096, &n);
    EXPECT_TRUE(g.decoder().Error());
}

namespace {

// Tables under which every 8-bit code stands for phrase `index`.
std::string TablesForIndex(uint32_t index) {
    std::vector<uint32_t> cache(256), base(64, 0);
    for (uint32_t b = 0; b < 256; ++b) cache[b] = 8 | 0x80 | ((b + index) << 8);
    return HuffDictionary::HuffRecord(cache, base);
}

std::string Patch(std::string s, size_t at, const std::string& bytes) {
    s.replace(at, bytes.size(), bytes);
    return s;
}

std::string SmallCdic() {
    HuffDictionary d;
    d.AddLiteral("p0");
    d.AddLiteral("p1");
    d.AddLiteral("p2");
    return d.CdicRecords()[0];  // offsets at 16, 18, 20; phrases from 22
}

}  // namespace

struct HostileCase {
    const char* name;
    std::string huff;
    std::vector<std::string> cdics;
};
// Shown in the test log by its name, not as bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HuffHostileGroup : public ::testing::TestWithParam<HostileCase> {};

// Each flaw sets the error flag and ends the record without reading outside
// the tables, the dictionary or the record (the sanitizers watch).
TEST_P(HuffHostileGroup, SetsErrorAndEndsRecord) {
    const HostileCase& c = GetParam();
    Group g(c.huff, c.cdics, 0);
    unsigned long n = 0;
    g.Decode(std::string("\x01\x02\x03\x04\x05\x06", 6), 64, &n);
    EXPECT_TRUE(g.decoder().Error());
    EXPECT_EQ(g.Decode("\x01", 64), "");
}

INSTANTIATE_TEST_SUITE_P(
    Flaws, HuffHostileGroup,
    ::testing::Values(
        HostileCase{"CodeLengthZero", HuffDictionary::HuffRecord(std::vector<uint32_t>(256, 0x80),
                                                                 std::vector<uint32_t>(64, 0)),
                    {SmallCdic()}},
        HostileCase{"WalkPast32", HuffDictionary::HuffRecord(std::vector<uint32_t>(256, 9),
                                                             std::vector<uint32_t>(64, 0xFFFFFFFF)),
                    {SmallCdic()}},
        HostileCase{"RecordOutOfRange", TablesForIndex(5 << 8), {SmallCdic()}},
        HostileCase{"SlotOutOfRange", TablesForIndex(200), {SmallCdic()}},
        HostileCase{"PhraseOffsetPastDictionary", TablesForIndex(1), {Patch(SmallCdic(), 18, Be16(0xFFF0))}},
        HostileCase{"HeaderPastDictionary", TablesForIndex(2),
                    {Patch(SmallCdic(), 20, Be16(static_cast<uint16_t>(SmallCdic().size() - 17)))}},
        HostileCase{"LengthPastDictionary", TablesForIndex(2),
                    {Patch(SmallCdic(), 22 + 8, Be16(0x8000 | 100))}},
        HostileCase{"CdicBits32", TablesForIndex(0), {Patch(SmallCdic(), 12, Be32(32))}},
        HostileCase{"TablesPastTheHuffRecord",
                    Patch(HuffDictionary::HuffRecord(std::vector<uint32_t>(256), std::vector<uint32_t>(64)), 16,
                          Be32(0x7FFFFF00) + Be32(0x7FFFFF00)),
                    {SmallCdic()}}),
    [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

// Random tables, dictionaries and records: whatever happens stays inside
// the decoder's buffers and the caller's area.
TEST(HuffHostile, RandomGroups) {
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        HuffDictionary d;
        const int phrases = 2 + static_cast<int>(rng() % 12);
        for (int k = 0; k < phrases; ++k) {
            std::string bytes(rng() % 6, '\0');
            for (char& b : bytes) b = static_cast<char>(rng());
            d.AddRaw(static_cast<uint16_t>((rng() & 1 ? 0x8000 : 0) | (rng() % 8)), bytes);
        }
        d.cdicBits = 1 + rng() % 3;
        std::vector<uint32_t> cache = d.CacheTable(), base = d.BaseTable();
        for (int k = 0; k < 8; ++k) cache[rng() % 256] = static_cast<uint32_t>(rng());
        for (int k = 0; k < 4; ++k) base[rng() % 64] = static_cast<uint32_t>(rng());
        Group g(HuffDictionary::HuffRecord(cache, base), d.CdicRecords(), rng() % 8);
        g.decoder().UsePlainLoop(round % 2 == 0);
        for (int r = 0; r < 4; ++r) {
            std::string rec(1 + rng() % 40, '\0');
            for (char& b : rec) b = static_cast<char>(rng());
            g.Decode(rec, rng() % 64);
        }
    }
}

// The suite's HUFF/CDIC books decode back to their text, records of exactly
// the record size included.
TEST(HuffBook, WrittenBookRoundTrips) {
    std::mt19937 rng(5);
    const char* words[] = {"caf\xC3\xA9", "the", "<p>", "Stra\xC3\x9F\x65", "\xE2\x80\x94", "and", "</p>\n"};
    std::string text;
    while (text.size() < 20000) text += std::string(words[rng() % 7]) + " ";
    for (uint32_t flags : {0u, 1u, 3u, 6u}) {
        testbook::HuffBookOptions options;
        options.extraFlags = flags;
        testbook::TempDir dir;
        testbook::WriteFile(dir / "book.mobi", testbook::HuffTextBook(text, options));
        bool error = true;
        EXPECT_EQ(testbook::ExpandBookText(dir / "book.mobi", &error), text) << "flags " << flags;
        EXPECT_FALSE(error);
    }
}

namespace {

struct RefPhrase {
    bool literal;
    std::string text;
    std::vector<uint32_t> parts;
};

// The format's expansion, without any memory of earlier expansions.
void ReferenceExpand(const std::vector<RefPhrase>& dict, const std::vector<uint32_t>& codes, unsigned depth,
                     size_t cap, std::string& out, bool& error) {
    if (depth > 32) {
        error = true;
        return;
    }
    for (uint32_t i : codes) {
        const RefPhrase& p = dict[i];
        if (p.literal) {
            if (out.size() + p.text.size() > cap) return;
            out += p.text;
        } else {
            ReferenceExpand(dict, p.parts, depth + 1, cap, out, error);
        }
    }
}

}  // namespace

// Random dictionaries of literal and nested compressed phrases, decoded into
// areas of every size: the decoder's kept expansions give exactly what
// expanding every phrase afresh gives, the error flag included.
TEST(Huff, MatchesExpansionWithoutMemory) {
    std::mt19937 rng(17);
    int errors = 0, partial = 0;
    for (int round = 0; round < 150; ++round) {
        std::vector<RefPhrase> ref;
        HuffDictionary d;
        const int literals = 2 + static_cast<int>(rng() % 6);
        for (int k = 0; k < literals; ++k) {
            std::string text(rng() % 5, '\0');
            for (char& c : text) c = static_cast<char>('a' + rng() % 26);
            ref.push_back({true, text, {}});
            d.AddLiteral(text);
        }
        // Long single chains reach past the nesting limit; short branching
        // ones expand far beyond the area.
        const bool chain = round % 3 == 0;
        const int compressed = chain ? 28 + static_cast<int>(rng() % 10) : static_cast<int>(rng() % 15);
        for (int k = 0; k < compressed; ++k) {
            std::vector<uint32_t> parts(chain ? 1 + (rng() % 8 == 0) : 1 + rng() % 3);
            // Mostly the phrase just before, so that chains get deep.
            for (uint32_t& p : parts) p = rng() % 4 != 0 ? static_cast<uint32_t>(ref.size() - 1) : rng() % ref.size();
            if (chain) parts[0] = static_cast<uint32_t>(ref.size() - 1);
            ref.push_back({false, "", parts});
            d.AddCompressed(parts);
        }
        Group g(d);
        bool refError = false;
        for (int r = 0; r < 3 && !refError; ++r) {
            std::vector<uint32_t> codes(1 + rng() % 6);
            for (uint32_t& c : codes)
                c = chain && rng() % 2 == 0 ? static_cast<uint32_t>(ref.size() - 1 - rng() % 5) : rng() % ref.size();
            const size_t cap = rng() % 2 == 0 ? rng() % 40 : 1 + rng() % 2000;
            std::string expected;
            ReferenceExpand(ref, codes, 0, cap, expected, refError);
            EXPECT_EQ(g.Decode(d.Encode(codes), cap), expected) << "round " << round << " record " << r;
            EXPECT_EQ(g.decoder().Error(), refError) << "round " << round;
            errors += refError;
            partial += expected.size() + 8 > cap;
        }
    }
    EXPECT_GT(errors, 5);   // nesting past the limit occurred
    EXPECT_GT(partial, 50);  // and records that fill their area
}

namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// A dictionary data whose first record holds three literals, followed by
// `padding` zero bytes: an offset entry of zero there names an empty
// compressed phrase.
std::string PaddedDictionary(uint32_t cdicBits, size_t padding) {
    return testbook::CdicRecord(cdicBits, {"A", "B", "C"}) + std::string(padding, '\0');
}

// The first record at 0, then `count` more at decreasing offsets inside
// the data, two bytes apart.
std::vector<uint64_t> DecreasingStarts(size_t count, size_t size) {
    std::vector<uint64_t> starts = {0};
    for (size_t k = 1; k <= count; ++k) starts.push_back(size - 2 * k);
    return starts;
}

}  // namespace

struct DictionaryCase {
    const char* name;
    std::string dictionary;
    std::vector<uint64_t> starts;
    uint32_t top;        // 8-bit code b stands for phrase index top - b
    std::string codes;   // the record: one byte per code
    std::string text;
    bool error;
};

void PrintTo(const DictionaryCase& c, std::ostream* os) { *os << c.name; }

class HuffDictionaryData : public ::testing::TestWithParam<DictionaryCase> {};

// Phrase index i is slot i mod 2^cdicBits of CDIC record i >> cdicBits, its
// offset entry read at that record's start in the dictionary data, wherever
// the other records start; a record outside the data has no phrases.
TEST_P(HuffDictionaryData, SlotsReadAtTheirRecordsStart) {
    const DictionaryCase& c = GetParam();
    for (bool plain : {false, true}) {
        Group g(testbook::HuffRecordEightBitCodes(c.top), c.dictionary, c.starts);
        g.decoder().UsePlainLoop(plain);
        EXPECT_EQ(g.Decode(c.codes, 4096), c.text) << (plain ? "plain loop" : "fast loop");
        EXPECT_EQ(g.decoder().Error(), c.error) << (plain ? "plain loop" : "fast loop");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, HuffDictionaryData,
    ::testing::Values(
        // Two entries at one offset: both records hold the same phrases.
        DictionaryCase{"TwoRecordsAtOneOffset", testbook::CdicRecord(4, {"A", "B", "C"}), {0, 0}, 18,
                       Bytes({0, 1, 2, 18, 17, 16}), "CBAABC", false},
        // Record 1 starts inside record 0's offsets: record 0 keeps its slots.
        DictionaryCase{"NextRecordStartsInsideTheOffsets", testbook::CdicRecord(2, {"A", "B", "C"}), {0, 18}, 2,
                       Bytes({2, 1, 0}), "ABC", false},
        DictionaryCase{"RecordBeforeTheFirst", testbook::CdicRecord(4, {"A", "B"}), {0, HuffDecompressor::kNoRecord},
                       16, Bytes({16, 15, 0}), "AB", true},
        DictionaryCase{"RecordAtTheEndOfTheData", testbook::CdicRecord(4, {"A", "B"}), {0, 26}, 16,
                       Bytes({16, 0}), "A", true},
        DictionaryCase{"RecordPastTheData", testbook::CdicRecord(4, {"A", "B"}), {0, 1000}, 16, Bytes({16, 0}), "A",
                       true},
        DictionaryCase{"OffsetEntryPastTheData", testbook::CdicRecord(4, {"A", "B"}), {0}, 15, Bytes({15, 14, 0}),
                       "AB", true},
        // 32,769 and 65,535 entries at decreasing offsets with cdicBits 17:
        // each one's slots reach to the end of the data, yet the phrases are
        // those of the positions they name, and memory stays with the data.
        DictionaryCase{"Records32769Bits17", PaddedDictionary(17, 70000),
                       DecreasingStarts(32768, PaddedDictionary(17, 70000).size()), (30000u << 17) + 2,
                       Bytes({2, 1, 0}), "", false},
        DictionaryCase{"Records32769Bits17FirstRecord", PaddedDictionary(17, 70000),
                       DecreasingStarts(32768, PaddedDictionary(17, 70000).size()), 2, Bytes({2, 1, 0, 2}), "ABCA",
                       false},
        DictionaryCase{"Records32769Bits17NearTheEnd", PaddedDictionary(17, 70000),
                       DecreasingStarts(32768, PaddedDictionary(17, 70000).size()), (5u << 17) + 2, Bytes({2}), "",
                       true},
        DictionaryCase{"Records65535Bits16", PaddedDictionary(16, 140000),
                       DecreasingStarts(65534, PaddedDictionary(16, 140000).size()), (65534u << 16) + 1,
                       Bytes({1, 0, 0}), "", false}),
    [](const ::testing::TestParamInfo<DictionaryCase>& i) { return std::string(i.param.name); });

struct ShellCase {
    const char* name;
    long cdicEnd;      // -1: the end of the group
    long secondDelta;  // the second CDIC record's entry, from the first's offset
    std::string codes;
    std::string text;
    bool error;
};

void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.name; }

class HuffFileShell : public ::testing::TestWithParam<ShellCase> {};

// The FILE* constructor reads the group once and gives the same tables;
// what only a record list can say (offsets before the first CDIC record,
// a group end outside the file) is checked here.
TEST_P(HuffFileShell, ReadsTheGroupFromTheFile) {
    const ShellCase& c = GetParam();
    const std::string huff = testbook::HuffRecordEightBitCodes(16);
    const std::string cdic = testbook::CdicRecord(4, {"A", "B"});
    const uint32_t first = static_cast<uint32_t>(huff.size());
    FileGroup g(huff, {cdic, cdic}, 0, c.cdicEnd, {first, static_cast<uint32_t>(first + c.secondDelta)});
    EXPECT_EQ(g.Decode(c.codes, 64), c.text);
    EXPECT_EQ(g.decoder().Error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, HuffFileShell,
    ::testing::Values(ShellCase{"AsListed", -1, 26, Bytes({16, 15, 0}), "ABA", false},
                      ShellCase{"SecondAtTheFirstsOffset", -1, 0, Bytes({16, 15, 0}), "ABA", false},
                      ShellCase{"SecondBeforeTheFirst", -1, -10, Bytes({16, 0}), "A", true},
                      ShellCase{"GroupEndBeyondFile", 0xFFFFFFF0L, 26, Bytes({16}), "", true},
                      ShellCase{"GroupEndBeforeDictionary", 10, 26, Bytes({16}), "", true}),
    [](const ::testing::TestParamInfo<ShellCase>& i) { return std::string(i.param.name); });

namespace {

// Decodes `records` in order with the fast and the plain loop, each on a
// decoder of its own, and expects the same text, count and error flag. Where
// the tables can be shared (ShareTables), the records decoded from the
// shared tables, each with a cursor of its own and last record first, give
// the same: each record's text up to the first that fails (which sets its
// cursor's error), where the decoders in order give nothing; where they
// cannot, the decoder refused decodes as the others. Returns whether the
// tables were shared, by both loops alike.
bool ExpectLoopsAgree(const std::function<std::unique_ptr<HuffDecompressor>()>& make,
                      const std::vector<std::string>& records, size_t cap, const std::string& what) {
    std::unique_ptr<HuffDecompressor> fast = make(), plain = make();
    plain->UsePlainLoop(true);
    std::unique_ptr<HuffDecompressor> sharedFast = make(), sharedPlain = make();
    sharedPlain->UsePlainLoop(true);
    const bool shared = sharedFast->ShareTables();
    EXPECT_EQ(sharedPlain->ShareTables(), shared) << what;
    std::vector<std::string> apart[2];
    std::vector<bool> apartError[2];
    if (shared) {
        HuffDecompressor* const decoders[2] = {sharedFast.get(), sharedPlain.get()};
        for (int k = 0; k < 2; ++k) {
            apart[k].resize(records.size());
            apartError[k].resize(records.size());
            for (size_t r = records.size(); r-- > 0;) {
                HuffDecompressor::Cursor cursor;
                std::string area(cap + 1, '#');
                const unsigned long n = decoders[k]->DecompressShared(
                    cursor, reinterpret_cast<const uint8_t*>(records[r].data()), records[r].size(), &area[0], cap);
                EXPECT_EQ(area.substr(n), std::string(cap + 1 - n, '#')) << what << " record " << r;
                apart[k][r] = area.substr(0, n);
                apartError[k][r] = cursor.Error();
            }
        }
    }
    bool failed = false;  // a record before has failed: the decoders in order give nothing more
    for (size_t r = 0; r < records.size(); ++r) {
        std::string a(cap + 1, '#'), b(cap + 1, '#');
        const uint8_t* in = reinterpret_cast<const uint8_t*>(records[r].data());
        const unsigned long n = fast->Decompress(in, records[r].size(), &a[0], cap);
        const unsigned long m = plain->Decompress(in, records[r].size(), &b[0], cap);
        EXPECT_EQ(n, m) << what << " record " << r;
        EXPECT_EQ(a, b) << what << " record " << r;
        EXPECT_EQ(fast->Error(), plain->Error()) << what << " record " << r;
        if (!shared) {
            // Refused, the decoder is as it was built.
            std::string c(cap + 1, '#');
            EXPECT_EQ(sharedFast->Decompress(in, records[r].size(), &c[0], cap), n) << what << " record " << r;
            EXPECT_EQ(c, a) << what << " record " << r;
        } else {
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(failed ? std::string() : apart[k][r], a.substr(0, n)) << what << " shared, record " << r;
                if (!failed) {
                    EXPECT_EQ(apartError[k][r], fast->Error()) << what << " shared, record " << r;
                }
            }
        }
        failed = fast->Error();
        if (::testing::Test::HasFailure()) break;
    }
    return shared;
}

}  // namespace

// Random dictionaries of literal and nested compressed phrases, records of
// random codes and random bytes, areas of every size: the fast record loop
// gives what the plain one gives, and so do the shared tables.
TEST(HuffLoops, FastEqualsPlainOnRandomDictionaries) {
    std::mt19937 rng(23);
    int sharedRounds = 0;
    for (int round = 0; round < 200; ++round) {
        HuffDictionary d;
        d.cdicBits = 2 + rng() % 6;
        d.terminalEntries = rng() % 2 == 0;
        const int literals = 2 + static_cast<int>(rng() % 40);
        for (int k = 0; k < literals; ++k) {
            std::string text(rng() % 20, '\0');
            for (char& c : text) c = static_cast<char>('a' + rng() % 26);
            d.AddLiteral(text);
        }
        const int compressed = static_cast<int>(rng() % 30);
        for (int k = 0; k < compressed; ++k) {
            std::vector<uint32_t> parts(1 + rng() % 4);
            for (uint32_t& p : parts) p = static_cast<uint32_t>(rng() % d.Size());
            d.AddCompressed(parts);
        }
        std::vector<std::string> records;
        for (int r = 0; r < 6; ++r) {
            std::vector<uint32_t> codes(1 + rng() % 200);
            for (uint32_t& c : codes) c = static_cast<uint32_t>(rng() % d.Size());
            std::string rec = d.Encode(codes);
            if (r == 5) {
                for (char& b : rec) b = static_cast<char>(rng());
            }
            records.push_back(rec);
        }
        const size_t cap = rng() % 2 == 0 ? 1 + rng() % 300 : 4096;
        const std::string huff = d.HuffRecord();
        const std::vector<std::string> cdics = d.CdicRecords();
        sharedRounds += ExpectLoopsAgree(
            [&] {
                std::vector<ByteView> views;
                for (const std::string& c : cdics) views.emplace_back(c.data(), c.size());
                return testbook::HuffDecoderOfRecords(ByteView(huff.data(), huff.size()), views, 0);
            },
            records, cap, "round " + std::to_string(round));
    }
    EXPECT_GT(sharedRounds, 150);  // the phrases only nest: their tables can be shared
}

// The fixture books' HUFF/CDIC records and a large book's, decoded both ways.
TEST(HuffLoops, FastEqualsPlainOnSampleBooks) {
    testbook::TempDir large;
    const std::vector<std::string> paths = {testbook::BooksDir() + "/compiler-huffcdic.mobi",
                                            testbook::BooksDir() + "/compiler-ncx-huffcdic.mobi",
                                            testbook::WriteLargeBooks(large.path())[2]};
    for (const std::string& path : paths) {
        const std::string book = testbook::ReadFile(path);
        const testbook::BookLayout l = testbook::ReadLayout(book);
        ASSERT_EQ(l.compression, 17480) << path;
        const size_t end = l.firstHuffRecord + l.huffRecordCount;
        ASSERT_LT(end, l.offsets.size()) << path;
        auto record = [&](size_t i) {
            const size_t to = i + 1 < l.offsets.size() ? l.offsets[i + 1] : book.size();
            return book.substr(l.offsets[i], to - l.offsets[i]);
        };
        std::vector<std::string> records;
        for (size_t i = 1; i <= l.textRecordCount; ++i) records.push_back(record(i));
        const std::string huff = record(l.firstHuffRecord);
        const std::string dictionary = book.substr(l.offsets[l.firstHuffRecord + 1],
                                                   l.offsets[end] - l.offsets[l.firstHuffRecord + 1]);
        std::vector<uint64_t> starts;
        for (size_t k = l.firstHuffRecord + 1; k < end; ++k) starts.push_back(l.offsets[k] - l.offsets[l.firstHuffRecord + 1]);
        const bool shared = ExpectLoopsAgree(
            [&] {
                return std::unique_ptr<HuffDecompressor>(new HuffDecompressor(
                    ByteView(huff.data(), huff.size()), ByteView(dictionary.data(), dictionary.size()), starts,
                    l.extraFlags));
            },
            records, l.textRecordSize, path);
        EXPECT_TRUE(shared) << path;
    }
}

// A random group whose slots share phrase headers: records listed at one
// start, at starts inside other records, offset entries pointing at another
// slot's phrase; with records of random codes.
struct SharedHeaderGroup {
    std::string huff;
    std::string dictionary;
    std::vector<uint64_t> starts;
    std::vector<std::string> records;

    explicit SharedHeaderGroup(std::mt19937& rng) {
        HuffDictionary d;
        d.cdicBits = 1 + rng() % 4;
        const int literals = 2 + static_cast<int>(rng() % 20);
        for (int k = 0; k < literals; ++k) d.AddLiteral(std::string(1 + rng() % 6, static_cast<char>('a' + k % 26)));
        const int compressed = static_cast<int>(rng() % 20);
        for (int k = 0; k < compressed; ++k) {
            std::vector<uint32_t> parts(1 + rng() % 4);
            for (uint32_t& p : parts) p = static_cast<uint32_t>(rng() % d.Size());
            d.AddCompressed(parts);
        }
        for (std::string record : d.CdicRecords()) {
            // Some offset entries are replaced by the entry of another slot.
            const size_t slots = (record.size() - 16) / 2;
            for (int k = 0; k < 3 && slots > 1; ++k) {
                const size_t from = 16 + 2 * (rng() % slots), to = 16 + 2 * (rng() % slots);
                if (to + 2 <= record.size() && from + 2 <= record.size() && rng() % 2 == 0) {
                    record.replace(to, 2, record.substr(from, 2));
                }
            }
            starts.push_back(dictionary.size());
            dictionary += record;
        }
        // Further records listed at an earlier record's start, or anywhere.
        for (int k = 0; k < 3; ++k) {
            const uint64_t start = rng() % 2 == 0 ? starts[rng() % starts.size()] : rng() % dictionary.size();
            starts.insert(starts.begin() + static_cast<ptrdiff_t>(rng() % (starts.size() + 1)), start);
        }
        for (int r = 0; r < 5; ++r) {
            std::vector<uint32_t> codes(1 + rng() % 100);
            for (uint32_t& c : codes) c = static_cast<uint32_t>(rng() % d.Size());
            records.push_back(d.Encode(codes));
        }
        huff = d.HuffRecord();
    }

    std::unique_ptr<HuffDecompressor> Decoder() const {
        return std::unique_ptr<HuffDecompressor>(new HuffDecompressor(
            ByteView(huff.data(), huff.size()), ByteView(dictionary.data(), dictionary.size()), starts, 0));
    }
};

// The fast forms make the phrases of a book's slots in one sweep and map only
// the shared headers; whatever the sharing, records give what the plain
// forms, which map every header, give.
TEST(HuffLoops, FastEqualsPlainWithSharedHeaders) {
    std::mt19937 rng(29);
    for (int round = 0; round < 200; ++round) {
        const SharedHeaderGroup g(rng);
        ExpectLoopsAgree([&] { return g.Decoder(); }, g.records, rng() % 2 == 0 ? 1 + rng() % 200 : 4096,
                         "round " + std::to_string(round));
    }
}

// One decoder whose first records go through the plain forms and the rest
// through the fast ones: the sweep then finds phrases made and slots met
// before it, and gives what the plain forms alone give.
TEST(HuffLoops, FastAfterPlainOnOneDecoder) {
    std::mt19937 rng(37);
    for (int round = 0; round < 200; ++round) {
        const SharedHeaderGroup g(rng);
        const size_t cap = rng() % 2 == 0 ? 1 + rng() % 200 : 4096;
        const size_t plainRecords = 1 + rng() % 3;
        std::unique_ptr<HuffDecompressor> mixed = g.Decoder(), plain = g.Decoder();
        plain->UsePlainLoop(true);
        for (size_t r = 0; r < g.records.size(); ++r) {
            mixed->UsePlainLoop(r < plainRecords);
            std::string a(cap + 1, '#'), b(cap + 1, '#');
            const uint8_t* in = reinterpret_cast<const uint8_t*>(g.records[r].data());
            const unsigned long n = mixed->Decompress(in, g.records[r].size(), &a[0], cap);
            const unsigned long m = plain->Decompress(in, g.records[r].size(), &b[0], cap);
            EXPECT_EQ(n, m) << "round " << round << " record " << r;
            EXPECT_EQ(a, b) << "round " << round << " record " << r;
            EXPECT_EQ(mixed->Error(), plain->Error()) << "round " << round << " record " << r;
        }
        if (::testing::Test::HasFailure()) break;
    }
}

// A compressed phrase's bits end with the phrase: its last code, cut short,
// ends it, and the bytes that follow in the dictionary never complete it (as
// if zero bytes followed). Under a prefix code the bits past the end cannot
// change a code that fits, so the tables here are random: their code
// lengths hang on bits that a code does not cover. Each phrase gives the
// same text whether the dictionary ends behind it or other bytes follow.
TEST(Huff, PhraseBitsEndWithThePhrase) {
    const std::string following[] = {"\xFF\xFF\xFF\xFF", std::string("\x80\x01\x00\x7F", 4), "\x55\xAA\x55\xAA"};
    std::mt19937 rng(31);
    for (bool plain : {false, true}) {
        int differing = 0;
        for (int round = 0; round < 3000; ++round) {
            HuffDictionary d = MixedDictionary();
            std::string bits(1 + rng() % 3, '\0');
            for (char& b : bits) b = static_cast<char>(rng());
            const uint32_t phrase = d.AddRaw(static_cast<uint16_t>(bits.size()), bits, 12);
            std::vector<uint32_t> cache = d.CacheTable(), base = d.BaseTable();
            for (int k = 0; k < 64; ++k) {
                // Terminal entries of random lengths and codes.
                cache[rng() % 256] = 0x80 | (1 + rng() % 12) | (static_cast<uint32_t>(rng() % 16) << 8);
            }
            const std::string huff = HuffDictionary::HuffRecord(cache, base);
            const std::string record = d.CdicRecords().at(0);
            const std::string codes = d.Encode({phrase});
            auto decode = [&](const std::string& tail) {
                Group g(huff, record + tail, {0});
                g.decoder().UsePlainLoop(plain);
                return g.Decode(codes, 256) + (g.decoder().Error() ? " (error)" : "");
            };
            const std::string atTheEnd = decode("");
            for (const std::string& tail : following) {
                if (decode(tail) != atTheEnd) ++differing;
            }
        }
        EXPECT_EQ(differing, 0) << (plain ? "plain forms" : "fast forms");
    }
}

struct ShareCase {
    const char* name;
    std::function<HuffDictionary()> dictionary;
    bool shared;
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

// A literal and a chain of `n` compressed phrases over it, each the one before.
HuffDictionary Chain(uint32_t n) {
    HuffDictionary d;
    d.AddLiteral("ab");
    for (uint32_t k = 1; k <= n; ++k) d.AddCompressed({k - 1});
    return d;
}

class HuffShareTables : public ::testing::TestWithParam<ShareCase> {};

// The tables are shared only where expanding every phrase first gives what
// expanding each at its first use gives: not for phrases that contain
// themselves or nest so deep that, met first from the top, they would reach
// the nesting limit. Records decode alike both ways, every phrase first.
TEST_P(HuffShareTables, OnlyWhereTheOrderOfExpansionCannotMatter) {
    const ShareCase& c = GetParam();
    const HuffDictionary d = c.dictionary();
    std::vector<uint32_t> top = {static_cast<uint32_t>(d.Size() - 1)}, all;
    for (uint32_t k = 0; k < d.Size(); ++k) all.push_back(k);
    const std::vector<std::string> records = {d.Encode(top), d.Encode(all), d.Encode({0})};
    const std::string huff = d.HuffRecord();
    const std::vector<std::string> cdics = d.CdicRecords();
    const bool shared = ExpectLoopsAgree(
        [&] {
            std::vector<ByteView> views;
            for (const std::string& r : cdics) views.emplace_back(r.data(), r.size());
            return testbook::HuffDecoderOfRecords(ByteView(huff.data(), huff.size()), views, 0);
        },
        records, 4096, c.name);
    EXPECT_EQ(shared, c.shared);
}

INSTANTIATE_TEST_SUITE_P(
    Dictionaries, HuffShareTables,
    ::testing::Values(ShareCase{"Literals", [] { return Chain(0); }, true},
                      ShareCase{"ChainOf32", [] { return Chain(32); }, true},
                      ShareCase{"ChainOf34", [] { return Chain(34); }, false},
                      ShareCase{"ContainsItself",
                                [] {
                                    HuffDictionary d;
                                    d.AddLiteral("ok");
                                    d.AddCompressed({0, 1});
                                    return d;
                                },
                                false},
                      ShareCase{"TwoContainingEachOther",
                                [] {
                                    HuffDictionary d;
                                    d.AddLiteral("ok");
                                    d.AddCompressed({0, 2});
                                    d.AddCompressed({1, 0});
                                    return d;
                                },
                                false}),
    [](const ::testing::TestParamInfo<ShareCase>& i) { return std::string(i.param.name); });
