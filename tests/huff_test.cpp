#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decompress/huff_decompressor.h"
#include "support/book_writer.h"
#include "support/decoder_io.h"
#include "support/huff_writer.h"

using testbook::Be16;
using testbook::Be32;
using testbook::HuffDictionary;
using testbook::MemFile;

namespace {

// A Huffman group alone in a file: HUFF, the CDIC records, and the offset
// of the record after the group.
class Group {
public:
    Group(const std::string& huff, const std::vector<std::string>& cdics, uint32_t extraFlags = 0,
          long cdicEnd = -1) {
        std::string bytes = huff;
        offsets_.push_back(0);
        for (const std::string& c : cdics) {
            offsets_.push_back(static_cast<uint32_t>(bytes.size()));
            bytes += c;
        }
        offsets_.push_back(static_cast<uint32_t>(bytes.size()));
        file_.reset(new MemFile(bytes));
        decoder_.reset(new HuffDecompressor(file_->get(), offsets_.begin(), offsets_.end() - 1,
                                            cdicEnd < 0 ? offsets_.back() : static_cast<unsigned long>(cdicEnd),
                                            extraFlags));
    }
    explicit Group(const HuffDictionary& d, uint32_t extraFlags = 0)
        : Group(d.HuffRecord(), d.CdicRecords(), extraFlags) {}

    // Decodes one record into an area of outCap bytes filled with '#'.
    std::string Decode(const std::string& record, unsigned long outCap, unsigned long* written = nullptr) {
        MemFile f(record);
        std::string area(outCap + 1, '#');
        const unsigned long n = decoder_->Decompress(f.get(), &area[0], record.size(), outCap);
        EXPECT_LE(n, outCap);
        EXPECT_EQ(area.substr(n), std::string(outCap + 1 - n, '#')) << "written past the result";
        if (written != nullptr) *written = n;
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
    EXPECT_EQ(g.decoder().cdicBits, 12u);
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
    Group g(d, 2);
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
    Group g(d);
    MemFile f(d.Encode({0}));
    EXPECT_EQ(g.decoder().Decompress(f.get(), nullptr, 1, 16), 0u);
    char out[16];
    EXPECT_EQ(g.decoder().Decompress(f.get(), out, 0, 16), 0u);
    EXPECT_EQ(ftell(f.get()), 0);
    EXPECT_EQ(g.decoder().Decompress(f.get(), out, 5, 16), 0u);  // short read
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

TEST_P(Trailing, SizeOfEntries) {
    HuffDictionary d;
    d.AddLiteral("x");
    Group g(d, GetParam().flags);
    const std::string data = std::string(200, 'x') + GetParam().tail;
    EXPECT_EQ(g.decoder().SizeOfTrailingEntries(reinterpret_cast<const unsigned char*>(data.data()), data.size()),
              GetParam().removed);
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
    long cdicEnd;  // -1: the end of the group
};
// Shown in the test log by its name, not as bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HuffHostileGroup : public ::testing::TestWithParam<HostileCase> {};

// Each flaw sets the error flag and ends the record without reading outside
// the tables, the dictionary or the record (the sanitizers watch).
TEST_P(HuffHostileGroup, SetsErrorAndEndsRecord) {
    const HostileCase& c = GetParam();
    Group g(c.huff, c.cdics, 0, c.cdicEnd);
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
                    {SmallCdic()}, -1},
        HostileCase{"WalkPast32", HuffDictionary::HuffRecord(std::vector<uint32_t>(256, 9),
                                                             std::vector<uint32_t>(64, 0xFFFFFFFF)),
                    {SmallCdic()}, -1},
        HostileCase{"RecordOutOfRange", TablesForIndex(5 << 8), {SmallCdic()}, -1},
        HostileCase{"SlotOutOfRange", TablesForIndex(200), {SmallCdic()}, -1},
        HostileCase{"PhraseOffsetPastDictionary", TablesForIndex(1), {Patch(SmallCdic(), 18, Be16(0xFFF0))}, -1},
        HostileCase{"HeaderPastDictionary", TablesForIndex(2),
                    {Patch(SmallCdic(), 20, Be16(static_cast<uint16_t>(SmallCdic().size() - 17)))}, -1},
        HostileCase{"LengthPastDictionary", TablesForIndex(2),
                    {Patch(SmallCdic(), 22 + 8, Be16(0x8000 | 100))}, -1},
        HostileCase{"CdicBits32", TablesForIndex(0), {Patch(SmallCdic(), 12, Be32(32))}, -1},
        HostileCase{"TablesBeyondFile",
                    Patch(HuffDictionary::HuffRecord(std::vector<uint32_t>(256), std::vector<uint32_t>(64)), 16,
                          Be32(0x7FFFFF00) + Be32(0x7FFFFF00)),
                    {SmallCdic()}, -1},
        HostileCase{"GroupEndBeyondFile", TablesForIndex(0), {SmallCdic()}, 0xFFFFFFF0L},
        HostileCase{"GroupEndBeforeDictionary", TablesForIndex(0), {SmallCdic()}, 10}),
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
    const char* words[] = {"caf\xC3\xA9", "the", "<p>", "Stra\xC3\x9F" "e", "\xE2\x80\x94", "and", "</p>\n"};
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
