// Fonts of the newer format cost what they hold: a record's stated size is
// never taken on trust, only fonts the text names are decoded, and a book's
// fonts together stay within its budget.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kf8/kf8_font.h"
#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/html_checks.h"
#include "support/kf8_writer.h"

namespace {

ByteView View(const std::string& s) { return ByteView(s.data(), s.size()); }

std::string TrueType(size_t size) {
    std::string f("\x00\x01\x00\x00", 4);
    f.resize(size, '\0');
    for (size_t i = 4; i < size; i += 4096) f[i] = static_cast<char>(i >> 12);
    return f;
}

// A FONT record with its stated size replaced.
std::string StatingSize(std::string record, uint32_t size) {
    record.replace(4, 4, testbook::Be32(size));
    return record;
}

struct DecodeCase {
    const char* name;
    std::string record;
    uint64_t maxBytes;
    size_t fontBytes;  // of the decoded font; 0 when there is none
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Kf8FontBounds : public testing::TestWithParam<DecodeCase> {};

TEST_P(Kf8FontBounds, DecodesWithinTheStatedSizeAndTheBudget) {
    const DecodeCase& c = GetParam();
    const FontRecord f = DecodeFontRecord(View(c.record), c.maxBytes);
    EXPECT_EQ(f.ok, c.fontBytes > 0);
    EXPECT_EQ(f.bytes.size(), c.fontBytes);
    if (c.fontBytes > 0) {
        EXPECT_EQ(f.bytes, TrueType(c.fontBytes));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Kf8FontBounds,
    testing::Values(
        // Past the first output block, so that the output grows several times.
        DecodeCase{"LargeCompressed", testbook::BuildFontRecord(TrueType(3 << 20), true, "key"), UINT64_MAX, 3 << 20},
        DecodeCase{"ExactlyTheBudget", testbook::BuildFontRecord(TrueType(5000), true, ""), 5000, 5000},
        DecodeCase{"OverTheBudget", testbook::BuildFontRecord(TrueType(5000), true, ""), 4999, 0},
        DecodeCase{"PlainOverTheBudget", testbook::BuildFontRecord(TrueType(5000), false, ""), 4999, 0},
        DecodeCase{"HugeStatedSizeOfATinyStream",
                   StatingSize(testbook::BuildFontRecord(TrueType(100), true, ""), 64u << 20), UINT64_MAX, 0},
        DecodeCase{"InflatesPastTheStatedSize", StatingSize(testbook::BuildFontRecord(TrueType(5000), true, ""), 4000),
                   UINT64_MAX, 0},
        DecodeCase{"InflatesShortOfTheStatedSize",
                   StatingSize(testbook::BuildFontRecord(TrueType(5000), true, ""), 6000), UINT64_MAX, 0},
        DecodeCase{"StatedSizePastTheLimit",
                   StatingSize(testbook::BuildFontRecord(TrueType(5000), true, ""), (64u << 20) + 1), UINT64_MAX, 0}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(Kf8FontBounds, TheBudgetGrowsWithTheFile) {
    EXPECT_EQ(FontBudget(0), uint64_t{64} << 20);
    EXPECT_EQ(FontBudget(1 << 20), uint64_t{68} << 20);
    EXPECT_GE(FontBudget(UINT64_MAX), FontBudget(uint64_t{1} << 62));  // no wrap
}

struct ReferenceCase {
    const char* name;
    std::vector<std::string> texts;
    std::vector<bool> named;  // for resources 1..4
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class Kf8FontReferences : public testing::TestWithParam<ReferenceCase> {};

TEST_P(Kf8FontReferences, NamedByAnEmbedUrl) {
    std::vector<ByteView> views;
    for (const std::string& t : GetParam().texts) views.push_back(View(t));
    EXPECT_EQ(ReferencedResources(views, 4), GetParam().named);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Kf8FontReferences,
    testing::Values(
        ReferenceCase{"None", {"<p>no url</p>", "p { color: red }"}, {false, false, false, false}},
        ReferenceCase{"InTheTextAndAFlow",
                      {"<img src=\"kindle:embed:0001?mime=image/jpeg\"/>", "src: url(kindle:embed:0004)"},
                      {true, false, false, true}},
        ReferenceCase{"LowerCaseDigitsAndNoPadding", {"kindle:embed:3 kindle:embed:0000000002"}, {false, true, true, false}},
        ReferenceCase{"OutOfRangeOrNoNumber",
                      {"kindle:embed:0000 kindle:embed:0005 kindle:embed:?x kindle:embed:", "kindle:embed:00000000000001"},
                      {false, false, false, false}},
        ReferenceCase{"CutAtTheTextsEnd", {"kindle:embed:0002", "kindle:emb"}, {false, true, false, false}},
        // The URL is found by its first ':': colons before it and a scheme
        // name repeated do not hide it.
        ReferenceCase{"AmongOtherColons", {"a:b::kindle:kindle:embed:0003 http://x:kindle:embed:1:"},
                      {true, false, true, false}}),
    [](const testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

// A book whose stylesheet names the given resources, which follow as FONT
// records; the resources it does not name are fonts too.
std::string BookWithFonts(const std::vector<std::string>& fonts, const std::vector<int>& namedFonts) {
    testbook::Kf8Book book;
    const std::string sk = "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>F</title>"
                           "<link rel=\"stylesheet\" type=\"text/css\" href=\"kindle:flow:0001?mime=text/css\"/>"
                           "</head><body>\n</body></html>";
    book.parts.push_back({sk, {{sk.find("\n</body>"), "<p>fonts</p>"}}});
    std::string css;
    for (int n : namedFonts) css += "@font-face { src: url(kindle:embed:" + testbook::Base32(n, 4) + ") }\n";
    book.flows = {css};
    book.resources = fonts;
    return testbook::BuildKf8File(testbook::LayoutKf8(book));
}

TEST(Kf8FontBounds, OnlyNamedFontsWithinTheBooksBudgetAreWritten) {
    // Resource 1, a font of 40 MiB, is named by nothing: decoded, it would
    // leave room for one more font only. Resources 2 to 4 are named fonts of
    // 22 MiB: two fit the budget of a small file, the third is left out and
    // named as a font that cannot be decoded.
    const std::string unnamed = testbook::BuildFontRecord(TrueType(40 << 20), true, "");
    const std::string big = testbook::BuildFontRecord(TrueType(22 << 20), true, "");
    testbook::TempDir dir;
    testbook::WriteFile(dir / "f.azw3", BookWithFonts({unnamed, big, big, big}, {2, 3, 4}));
    ASSERT_EQ(testbook::ConvertBook(dir / "f.azw3", dir / "out.html"), MOBI_OK);
    const std::string doc = testbook::ReadFile(dir / "out.html");
    EXPECT_NE(doc.find("url(\"out_files/font_2.ttf\")"), std::string::npos) << doc;
    EXPECT_NE(doc.find("url(\"out_files/font_3.ttf\")"), std::string::npos);
    EXPECT_NE(doc.find("url(\"invalid.jpg\")"), std::string::npos);
    EXPECT_EQ(testbook::ReadFile(dir / "out_files/font_2.ttf"), TrueType(22 << 20));
    EXPECT_TRUE(testbook::Exists(dir / "out_files/font_3.ttf"));
    EXPECT_FALSE(testbook::Exists(dir / "out_files/font_1.ttf"));
    EXPECT_FALSE(testbook::Exists(dir / "out_files/font_4.ttf"));
}

}  // namespace
