// Windows-1252 to UTF-8 by table, against iconv's reading of the same bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>

#include <iconv.h>

#include "html/cp1252_to_utf8.h"

namespace {

using Into = size_t (*)(const char*, size_t, char*);

// The converted text, in room of exactly 3 * size bytes.
std::string Tabled(const std::string& text, Into into = CP1252ToUTF8Into) {
    std::string out(3 * text.size(), '\xAA');
    out.resize(into(text.data(), text.size(), &out[0]));
    return out;
}

// iconv's conversion, each byte it calls unassigned taken as the C1 control
// of its number: the mapping the library has always used.
std::string IconvReference(const std::string& text) {
    iconv_t cd = iconv_open("UTF-8", "CP1252");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(4 * text.size() + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* to = &out[0];
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1)) break;
        EXPECT_EQ(errno, EILSEQ);
        *to++ = '\xC2';
        *to++ = *in++;
        outLeft -= 2;
        --inLeft;
    }
    iconv_close(cd);
    out.resize(static_cast<size_t>(to - out.data()));
    return out;
}

struct Case {
    const char* name;
    std::string in;
    std::string out;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Windows1252Test : public ::testing::TestWithParam<Case> {};

TEST_P(Windows1252Test, Converts) {
    const Case& c = GetParam();
    EXPECT_EQ(Tabled(c.in), c.out);
    EXPECT_EQ(Tabled(c.in, CP1252ToUTF8IntoPlain), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    CP1252ToUTF8, Windows1252Test,
    ::testing::Values(
        Case{"EAcute", "caf\xE9", "caf\xC3\xA9"},
        Case{"Euro", "\x80", "\xE2\x82\xAC"},
        Case{"Ascii", "plain <b>ASCII</b>", "plain <b>ASCII</b>"},
        Case{"Empty", "", ""},
        Case{"QuotesAndEllipsis", "\x93quoted\x94 \x85", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\xA6"},
        Case{"Latin1", "\xFF\xA0", "\xC3\xBF\xC2\xA0"},
        // The five unassigned bytes become the C1 controls of their number.
        Case{"Unassigned", "a\x81" "b\x8D\x8F\x90\x9D" "\xE9", "a\xC2\x81" "b\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\xC3\xA9"},
        Case{"ZeroBytesPass", std::string("a\0b\xE9", 4), std::string("a\0b\xC3\xA9", 5)},
        Case{"OnlyZeroBytes", std::string("\0\0", 2), std::string("\0\0", 2)},
        // Eight ASCII bytes go whole, a word with a high byte by the table.
        Case{"WordsOfEight", "12345678\x80" "2345678abcdefgh\x9F", "12345678\xE2\x82\xAC" "2345678abcdefgh\xC5\xB8"},
        Case{"AllThreeByteForms", std::string(9, '\x99'), [] { std::string s; for (int i = 0; i < 9; ++i) s += "\xE2\x84\xA2"; return s; }()}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(CP1252ToUTF8, EveryByteAsIconvReadsIt) {
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(Tabled(one), IconvReference(one)) << b;
        EXPECT_EQ(Tabled(one, CP1252ToUTF8IntoPlain), IconvReference(one)) << b;
    }
}

TEST(CP1252ToUTF8, RandomTextAsIconvReadsIt) {
    std::mt19937 random(1252);
    for (int round = 0; round < 400; ++round) {
        // Mostly ASCII, as book text is, with every other byte mixed in at
        // rates from none to all; lengths cross the eight-byte words.
        std::string text(random() % 600, '\0');
        const unsigned rate = round % 5;
        for (char& c : text) c = static_cast<char>(random() % 4 < rate ? random() : random() % 128);
        const std::string expected = IconvReference(text);
        ASSERT_EQ(Tabled(text), expected);
        ASSERT_EQ(Tabled(text, CP1252ToUTF8IntoPlain), expected);
    }
}

}  // namespace
