// Windows-1252 (and other iconv sets) to UTF-8, one run at a time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "html/cp1252_to_utf8.h"

namespace {

// The converted run, or "(null)".
std::string Convert(Utf8Converter& converter, const std::string& text) {
    unsigned long length = 12345;
    char* out = CP1252ToUTF8(converter, text.data(), text.size(), &length);
    if (out == nullptr) return "(null)";
    EXPECT_EQ(out[length], '\0');
    std::string result(out, length);
    free(out);
    return result;
}

TEST(CP1252ToUTF8, Windows1252) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"caf\xE9", "caf\xC3\xA9"},
        {"\x80", "\xE2\x82\xAC"},
        {"plain <b>ASCII</b>", "plain <b>ASCII</b>"},
        {"", ""},
        {"\x93quoted\x94 \x85", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\xA6"},
        {"\xFF\xA0", "\xC3\xBF\xC2\xA0"},
        // The five unassigned bytes become the C1 controls of their number
        // and the run goes on behind them.
        {"a\x81" "b\x8D\x8F\x90\x9D" "\xE9", "a\xC2\x81" "b\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\xC3\xA9"},
        // A zero byte converts to a zero byte; the rest follows.
        {std::string("a\0b\xE9", 4), std::string("a\0b\xC3\xA9", 5)},
        {std::string("\0\0", 2), std::string("\0\0", 2)},
    };
    Utf8Converter converter("CP1252");
    ASSERT_TRUE(converter.IsOpen());
    for (const auto& c : cases) EXPECT_EQ(Convert(converter, c.in), c.out) << c.in;
}

TEST(CP1252ToUTF8, EveryByteOf1252BecomesUtf8) {
    Utf8Converter converter("CP1252");
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string out = Convert(converter, all);
    // 128 ASCII bytes, 32 bytes of 0x80-0x9F (5 controls of 2 bytes, the rest
    // of 2 or 3), 96 Latin-1 letters of 2 bytes; no byte is left raw.
    Utf8Converter check("UTF-8");
    EXPECT_EQ(Convert(check, out), out);
    EXPECT_EQ(out.substr(0, 128), all.substr(0, 128));
    EXPECT_EQ(out.substr(out.size() - 2), "\xC3\xBF");
}

// The table must give what iconv gives, byte for byte.
std::string Tabled(const std::string& text) {
    std::string out(3 * text.size(), '\xAA');
    out.resize(CP1252ToUTF8Into(text.data(), text.size(), &out[0]));
    return out;
}

TEST(CP1252ToUTF8, TableAgreesWithIconv) {
    Utf8Converter converter("CP1252");
    ASSERT_TRUE(converter.IsOpen());
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(Tabled(one), Convert(converter, one)) << b;
    }
    std::mt19937 random(1252);
    for (int round = 0; round < 200; ++round) {
        std::string text(random() % 3000, '\0');
        // Mostly ASCII, as book text is, with every other byte mixed in.
        for (char& c : text) c = static_cast<char>(random() % 4 == 0 ? random() : random() % 128);
        ASSERT_EQ(Tabled(text), Convert(converter, text));
    }
    EXPECT_EQ(Tabled(""), "");
}

TEST(CP1252ToUTF8, FromUtf8KeepsWhatCannotBeConverted) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"h\xC3\xA9llo", "h\xC3\xA9llo"},
        // Everything from an invalid sequence on stays as it is.
        {"ab\xFF" "cd\xC3\xA9", "ab\xFF" "cd\xC3\xA9"},
        {std::string("a\xFF\0b", 4), std::string("a\xFF\0b", 4)},
        {"ok\xE2\x82", "ok\xE2\x82"},  // cut in the middle of a character
    };
    Utf8Converter converter("UTF-8");
    for (const auto& c : cases) EXPECT_EQ(Convert(converter, c.in), c.out) << c.in;
    // The descriptor is reset between runs: a cut character does not leak
    // into the next run.
    EXPECT_EQ(Convert(converter, "next"), "next");
}

TEST(CP1252ToUTF8, UnknownCharsetGivesNull) {
    Utf8Converter converter("NO-SUCH-CHARSET-X");
    EXPECT_FALSE(converter.IsOpen());
    EXPECT_EQ(Convert(converter, "abc"), "(null)");
}

}  // namespace
