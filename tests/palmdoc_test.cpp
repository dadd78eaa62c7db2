#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "decompress/doc_decompressor.h"
#include "support/decoder_io.h"
#include "support/palmdoc_writer.h"
#include "support/plain_forms.h"

using testbook::DocDecode;

TEST(PalmDocTokens, ClassOfEveryByte) {
    for (int c = 0; c < 256; ++c) {
        const int expected = c == 0 ? 0 : c <= 8 ? 1 : c < 0x80 ? 0 : c < 0xC0 ? 3 : 2;
        EXPECT_EQ(TOKEN_CODE[c], expected) << "byte " << c;
    }
}

struct DocCase {
    const char* name;
    std::string in;
    unsigned long outCap;
    std::string out;  // the bytes written (the result count is its size)
};
// Shown in the test log by its name, not as bytes.
void PrintTo(const DocCase& c, std::ostream* os) { *os << c.name; }

class PalmDocCases : public ::testing::TestWithParam<DocCase> {};

// The rest of the area is filled with '#' beforehand: it must stay so.
TEST_P(PalmDocCases, Decodes) {
    const DocCase& c = GetParam();
    unsigned long n = 0;
    const std::string area = DocDecode(c.in, c.outCap, &n, '#');
    ASSERT_EQ(n, c.out.size());
    EXPECT_EQ(area.substr(0, n), c.out);
    EXPECT_EQ(area.substr(n), std::string(c.outCap - n, '#'));
}

const std::string S(const char* s, size_t n) { return std::string(s, n); }

INSTANTIATE_TEST_SUITE_P(
    Tokens, PalmDocCases,
    ::testing::Values(
        DocCase{"Empty", "", 16, ""},
        DocCase{"NoRoom", "abc", 0, ""},
        DocCase{"LiteralBytes", S("\x00\x09\x41\x7F", 4), 16, S("\x00\x09\x41\x7F", 4)},
        DocCase{"LiteralRun", "\x03\x80\x81\x82", 16, "\x80\x81\x82"},
        DocCase{"RunOfEight", "\x08" "12345678z", 16, "12345678z"},
        DocCase{"RunPastInput", "ab\x04xyz", 16, "ab"},
        DocCase{"RunPastRoom", "ab\x03xyz", 4, "ab"},
        DocCase{"SpacePair", "\xC1", 16, " A"},
        DocCase{"SpacePairOneByteLeft", "abc\xC1", 4, "abc"},
        DocCase{"LiteralFillsLastByte", "abcd", 4, "abcd"},
        DocCase{"BackReference", "abc\x80\x19", 16, "abcabca"},
        DocCase{"OverlappingDistanceOne", "a\x80\x0F", 16, std::string(11, 'a')},
        DocCase{"OverlappingDistanceTwo", "ab\x80\x17", 16, "abababababab"},
        DocCase{"LongestFarthest", std::string(2047, 'x') + "0123456789" + "\xBF\xFF", 4096,
                std::string(2047, 'x') + "0123456789" + std::string(10, 'x')},
        DocCase{"FirstTokenBeforeStartSkipped", "\x80\x08" "ab", 16, "ab"},
        DocCase{"BeforeStartSkippedMidway", "ab\x80\x18z", 16, "abz"},
        DocCase{"RoomTestBeforeDistanceTest", "ab\x80\x1F" "cd", 8, "ab"},
        DocCase{"DistanceZeroKeepsArea", S("ab\x80\x00z", 5), 16, "ab###z"},
        DocCase{"MissingSecondByte", "ab\x80", 16, "ab"},
        DocCase{"BackReferenceNotFitting", "abcd\x80\x22", 8, "abcd"},
        DocCase{"BackReferenceFillsArea", "abcd\x80\x21", 8, "abcdabcd"}),
    [](const ::testing::TestParamInfo<DocCase>& info) { return std::string(info.param.name); });

TEST(PalmDoc, ShortReadYieldsNothing) {
    testbook::MemFile f("abc");
    std::string out(16, '#');
    DocDecompressor doc;
    EXPECT_EQ(doc.Decompress(f.get(), &out[0], 10, out.size()), 0u);
    EXPECT_EQ(out, std::string(16, '#'));
}

// Texts of all byte values round-trip through the writer, and a record of
// exactly the area's size fills it; every token class and back-references
// across the whole window occur.
TEST(PalmDoc, RoundTripsWrittenRecords) {
    std::mt19937 rng(7);
    const char* words[] = {"the ", "caf\xC3\xA9 ", "Stra\xC3\x9F\x65 ", "and ", "<p>", "</p>\n", "\x01\x02", " A"};
    for (int round = 0; round < 20; ++round) {
        std::string text;
        while (text.size() < 4096) {
            if (rng() % 5 == 0) text.push_back(static_cast<char>(rng() % 256));
            else text += words[rng() % 8];
        }
        text.resize(4096);
        const std::string rec = testbook::PalmDocCompress(text);
        ASSERT_LT(rec.size(), text.size());
        unsigned long n = 0;
        EXPECT_EQ(DocDecode(rec, 4096, &n), text) << "round " << round;
        EXPECT_EQ(n, 4096u);
        // Cut short: only whole tokens, a prefix of the text, never past the area.
        const std::string shortArea = DocDecode(rec + std::string(8, '\x00'), 1000, &n, '#');
        EXPECT_LE(n, 1000u);
        EXPECT_EQ(shortArea.substr(0, n), text.substr(0, n));
    }
}

// Random bytes never make the decoder read or write outside its ranges
// (checked under the sanitizers) and only whole tokens are written.
TEST(PalmDoc, HostileBytesStayInBounds) {
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        std::string in(rng() % 300, '\0');
        for (char& c : in) c = static_cast<char>(rng());
        const unsigned long cap = rng() % 400;
        unsigned long n = 0;
        const std::string area = DocDecode(in, cap, &n, '#');
        ASSERT_LE(n, cap);
    }
}

namespace {

// The format's decoding, one token at a time, as the reference.
std::string ReferenceDecode(const std::string& in, const std::string& area) {
    std::string out = area;
    size_t i = 0, o = 0;
    const size_t cap = area.size();
    while (i < in.size() && o < cap) {
        const unsigned c = static_cast<unsigned char>(in[i++]);
        if (c == 0 || (c >= 9 && c < 0x80)) {
            out[o++] = static_cast<char>(c);
        } else if (c <= 8) {
            if (i + c > in.size() || o + c > cap) break;
            for (unsigned k = 0; k < c; ++k) out[o++] = in[i++];
        } else if (c >= 0xC0) {
            if (o + 2 > cap) break;
            out[o++] = ' ';
            out[o++] = static_cast<char>(c ^ 0x80);
        } else {
            if (i + 1 > in.size()) break;
            const unsigned w = (c << 8) | static_cast<unsigned char>(in[i++]);
            const size_t len = (w & 7) + 3, dist = (w & 0x3FFF) >> 3;
            if (o + len > cap) break;
            if (dist > o) continue;
            for (size_t k = 0; k < len; ++k, ++o) out[o] = out[o - dist];
        }
    }
    return out.substr(0, o) + std::string("|") + out.substr(o);
}

}  // namespace

// Long random inputs and long compressed texts, with every area size near
// the interesting ones, give exactly what the one-token-at-a-time reading
// gives, and leave the rest of the area alone.
TEST(PalmDoc, MatchesTokenByTokenReading) {
    std::mt19937 rng(13);
    for (int round = 0; round < 400; ++round) {
        std::string in;
        if (round % 2 == 0) {
            in.resize(rng() % 6000);
            for (char& c : in) c = static_cast<char>(rng() % 4 == 0 ? rng() % 0x60 + 0x20 : rng());
        } else {
            std::string text(rng() % 6000, '\0');
            for (char& c : text) c = static_cast<char>(rng() % 3 == 0 ? rng() : "abc de\xC3\xA9"[rng() % 8]);
            in = testbook::PalmDocCompress(text);
        }
        const unsigned long cap = rng() % 3 == 0 ? rng() % 500 : 4096 + rng() % 3 - 1;
        std::string area(cap, '\0');
        for (char& c : area) c = static_cast<char>(rng());
        // The byte form, and the FILE* form over the same bytes in a file.
        std::string got = area, fromFile = area;
        DocDecompressor doc;
        const unsigned long n = doc.Decompress(reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                                               got.empty() ? nullptr : &got[0], cap);
        testbook::MemFile f(in);
        const unsigned long m = doc.Decompress(f.get(), fromFile.empty() ? nullptr : &fromFile[0], in.size(), cap);
        ASSERT_EQ(n, m) << "round " << round;
        ASSERT_EQ(got, fromFile) << "round " << round;
        if (in.empty() || cap == 0) {
            EXPECT_EQ(n, 0u);
            continue;
        }
        ASSERT_EQ(got.substr(0, n) + "|" + got.substr(n), ReferenceDecode(in, area)) << "round " << round;
    }
}

// The word form of finding back-references' second bytes equals the reading
// of the bytes in order, on stretches of every length at every position and
// on random masks.
TEST(PalmDocTokens, SecondBytesMatchTheReadingInOrder) {
    struct MaskCase {
        const char* name;
        uint64_t back, second;
    };
    const MaskCase cases[] = {
        {"none", 0, 0},
        {"single", 1, 2},
        {"pairIsOneToken", 3, 2},
        {"threeAtOddStart", 0xE, 0x14},
        {"lastByteTakesByteOfNextWindow", uint64_t(1) << 63, 0},
        {"every", ~uint64_t(0), 0xAAAAAAAAAAAAAAAAull},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(testbook::BackReferenceSecondBytesPlain(c.back), c.second) << c.name;
        EXPECT_EQ(BackReferenceSecondBytes(c.back), c.second) << c.name;
    }
    for (unsigned at = 0; at < 64; ++at) {
        for (unsigned len = 1; at + len <= 64; ++len) {
            const uint64_t stretch = (len == 64 ? ~uint64_t(0) : ((uint64_t(1) << len) - 1)) << at;
            ASSERT_EQ(BackReferenceSecondBytes(stretch), testbook::BackReferenceSecondBytesPlain(stretch))
                << "stretch of " << len << " at " << at;
        }
    }
    std::mt19937_64 rng(17);
    for (int round = 0; round < 20000; ++round) {
        // Denser and sparser masks than uniform bits, where stretches are long or lone.
        uint64_t back = rng();
        if (round % 3 == 1) back |= rng();
        if (round % 3 == 2) back &= rng();
        ASSERT_EQ(BackReferenceSecondBytes(back), testbook::BackReferenceSecondBytesPlain(back)) << std::hex << back;
    }
}

// The byte form reads the record where it lies: records of many lengths,
// ending in each token class or cut anywhere, decode from an allocation of
// exactly the record's size (the sanitizers see any byte read past it) to
// what the same bytes give from a string, with the rest of the area alone.
TEST(PalmDoc, ByteFormReadsOnlyTheRecord) {
    std::mt19937 rng(19);
    const char* endings[] = {"", "\x80", "\x80\x19", "\x08", "\x03\x61\x62", "\xC1", "x"};
    for (int round = 0; round < 600; ++round) {
        std::string text(rng() % 700, '\0');
        for (char& c : text) c = "abc de"[rng() % 6];
        std::string in = testbook::PalmDocCompress(text) + endings[round % (sizeof endings / sizeof *endings)];
        if (round % 5 == 0) in.resize(rng() % (in.size() + 1));
        std::unique_ptr<uint8_t[]> exact(new uint8_t[in.size()]);
        memcpy(exact.get(), in.data(), in.size());
        const unsigned long cap = round % 3 == 0 ? rng() % 300 : 4096;
        std::string got(cap, '#');
        DocDecompressor doc;
        const unsigned long n = doc.Decompress(exact.get(), in.size(), got.empty() ? nullptr : &got[0], cap);
        unsigned long m = 0;
        ASSERT_EQ(got, DocDecode(in, cap, &m, '#')) << "round " << round;
        ASSERT_EQ(n, m) << "round " << round;
        ASSERT_EQ(got.substr(n), std::string(cap - n, '#')) << "round " << round;
    }
}
