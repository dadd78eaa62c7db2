// Old e-texts as bytes: the PalmDOC header of record 0, the tell between
// HTML and plain text, and the exact page a plain text becomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/etext_page.h"
#include "mobihtml/mobi_service.h"
#include "pdb/palmdoc_header.h"
#include "pdb/record_list.h"
#include "support/book_writer.h"

namespace {

using testbook::Be16;
using testbook::Be32;

// Hands over the size explicitly, so a zero byte inside the string counts as content; the
// ControlsDropped case relies on that.
ByteView View(const std::string& s) { return ByteView(s.data(), s.size()); }

// compression, unused, text length, record count, record size, encryption, unused
std::string Header(uint16_t compression, uint32_t length, uint16_t count, uint16_t size, uint16_t encryption) {
    // The fields add up to 16 bytes, so whatever a test appends starts at offset 16.
    return Be16(compression) + Be16(0) + Be32(length) + Be16(count) + Be16(size) + Be16(encryption) + Be16(0);
}

// The field records is the book's number of records, record 0 included, while count is the number
// of text records expected from the parser.
struct HeaderCase {
    const char* name;
    std::string record0;
    size_t records;
    int code;
    uint16_t count;
    uint16_t size;
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class PalmDocHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PalmDocHeaderTest, Reads) {
    const HeaderCase& c = GetParam();
    const PalmDocHeader h = ParsePalmDocHeader(View(c.record0), c.records);
    EXPECT_EQ(h.code, c.code);
    // Count and size are compared for these two codes alone; in the other cases the zeros are mere
    // fillers.
    if (c.code == MOBI_OK || c.code == MOBI_ERR_RECORD_SIZE) {
        EXPECT_EQ(h.textRecordCount, c.count);
        EXPECT_EQ(h.textRecordSize, c.size);
    }
}

// In CountLimitedToRecords the header claims 300 text records, but of 201 records one is record 0,
// so 200 remain. EncryptedBeforeSize has two faults, encryption 1 and record size 0, and expects
// the encryption code, which fixes the order of the checks. Empty reads compression as zero and so
// ends like CompressionZero, before its record size matters.
INSTANTIATE_TEST_SUITE_P(
    EText, PalmDocHeaderTest,
    ::testing::Values(
        HeaderCase{"Stored", Header(1, 9000, 3, 4096, 0), 5, MOBI_OK, 3, 4096},
        HeaderCase{"PalmDoc", Header(2, 9000, 3, 4096, 0), 5, MOBI_OK, 3, 4096},
        HeaderCase{"CountLimitedToRecords", Header(2, 9000, 300, 4096, 0), 201, MOBI_OK, 200, 4096},
        HeaderCase{"HuffmanNeedsAMobiHeader", Header(17480, 9000, 3, 4096, 0), 5, MOBI_ERR_COMPRESSION, 0, 0},
        HeaderCase{"CompressionZero", Header(0, 9000, 3, 4096, 0), 5, MOBI_ERR_COMPRESSION, 0, 0},
        HeaderCase{"EncryptedBeforeSize", Header(2, 9000, 3, 0, 1), 5, MOBI_ERR_ENCRYPTED, 0, 0},
        HeaderCase{"RecordSizeZero", Header(1, 9000, 3, 0, 0), 5, MOBI_ERR_RECORD_SIZE, 3, 0},
        // Bytes a short record 0 cannot hold read as zero.
        HeaderCase{"CutAfterCompression", Be16(1), 5, MOBI_ERR_RECORD_SIZE, 0, 0},
        HeaderCase{"Empty", "", 5, MOBI_ERR_COMPRESSION, 0, 0}));

// Types match exactly, letter case and length included.
TEST(PalmDocHeader, TypesAndMobiHeader) {
    EXPECT_TRUE(IsConvertibleType("BOOKMOBI"));
    EXPECT_TRUE(IsConvertibleType("TEXtREAd"));
    EXPECT_TRUE(IsTextReadType("TEXtREAd"));
    EXPECT_FALSE(IsTextReadType("BOOKMOBI"));
    EXPECT_FALSE(IsConvertibleType("TEXTREAD"));
    EXPECT_FALSE(IsConvertibleType("TEXtREA"));
    // The explicit length keeps the ninth byte, a zero, in the string; a comparison that stopped
    // at the zero would wrongly accept it.
    EXPECT_FALSE(IsConvertibleType(std::string("TEXtREAd\0", 9)));

    EXPECT_TRUE(HasMobiHeader(View(Header(2, 0, 1, 4096, 0) + "MOBI" + Be32(232))));
    // Here the record ends one byte before the identifier is complete, so it must not count.
    EXPECT_FALSE(HasMobiHeader(View(Header(2, 0, 1, 4096, 0) + "MOB")));
    EXPECT_FALSE(HasMobiHeader(View(Header(2, 0, 1, 4096, 0) + "mobi")));

    // The title ends at the first zero byte and what follows is ignored. The 19 bytes are 11 of
    // title, 3 zeros, 4 of junk and the literal's own terminator.
    EXPECT_EQ(DatabaseTitle(std::string("Don Quixote\0\0\0junk", 19)), "Don Quixote");
    // A name that fills all 32 bytes has no zero to end it and is taken whole.
    EXPECT_EQ(DatabaseTitle(std::string(32, 'x')), std::string(32, 'x'));
}

struct KindCase {
    const char* name;
    std::string text;
    bool html;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class TextKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(TextKindTest, Tells) { EXPECT_EQ(IsHtmlText(View(GetParam().text)), GetParam().html); }

// White space, or a byte order mark at the very start, may precede the tag, but a mark behind a
// space is not skipped. The first thing after that decides: an html tag behind a paragraph tag or
// a word of text does not count.
INSTANTIATE_TEST_SUITE_P(
    EText, TextKindTest,
    ::testing::Values(KindCase{"Html", "<html><body>x", true},
                      KindCase{"UpperCase", "<HTML><HEAD>", true},
                      KindCase{"Doctype", "<!DOCTYPE html><html>", true},
                      KindCase{"DoctypeMixedCase", "<!docTYPE html>", true},
                      KindCase{"AfterWhiteSpace", " \t\r\n\f<html>", true},
                      KindCase{"AfterByteOrderMark", "\xEF\xBB\xBF\n<Html>", true},
                      KindCase{"BareHtmlWord", "<html", true},
                      KindCase{"OtherTagFirst", "<p><html>", false},
                      KindCase{"TextFirst", "Chapter 1\n<html>", false},
                      KindCase{"CutShort", "<htm", false},
                      KindCase{"MarkNotAtStart", " \xEF\xBB\xBF<html>", false},
                      KindCase{"Empty", "", false}));

// The expected page is assembled from these three fixed parts, with the title and the body between
// them, so each case spells out just what varies.
const std::string kHead =
    "\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>\n<title>";
const std::string kMiddle = "</title>\n</head>\n<body>\n";
const std::string kTail = "</body>\n</html>\n";

// The field title goes into the call and pageTitle is what the page must show. They differ where
// the title is converted or escaped; elsewhere both are "T".
struct PageCase {
    const char* name;
    std::string text;
    std::string title;
    std::string body;          // what stands between <body>\n and </body>
    std::string pageTitle = "T";
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class PlainPageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(PlainPageTest, Exact) {
    const PageCase& c = GetParam();
    EXPECT_EQ(PlainTextPage(View(c.text), View(c.title)), kHead + c.pageTitle + kMiddle + c.body + kTail);
}

// Without a blank line in the text each line becomes a paragraph; with one, blank lines separate
// paragraphs and the lines between stay together, as in "a1\na2". CR LF must count as one line
// end, or "two\r\nthree" would hold a blank line and "one\ntwo" would become a single paragraph.
// Text without a byte order mark is read as Windows-1252, so E9 becomes C3 A9; with a mark it is
// read as UTF-8. A title in a marked book that is not valid UTF-8 falls back to Windows-1252 as a
// whole.
INSTANTIATE_TEST_SUITE_P(
    EText, PlainPageTest,
    ::testing::Values(
        PageCase{"Empty", "", "T", ""},
        PageCase{"OneLine", "Call me Ishmael.", "T", "<p>Call me Ishmael.</p>\n"},
        PageCase{"EveryLineWithoutBlankLine", "one\ntwo\r\nthree\rfour\n", "T",
                 "<p>one</p>\n<p>two</p>\n<p>three</p>\n<p>four</p>\n"},
        PageCase{"BlankLinesSeparate", "a1\na2\n\nb1\r\n \t \r\n\r\nc1", "T", "<p>a1\na2</p>\n<p>b1</p>\n<p>c1</p>\n"},
        PageCase{"LeadingAndTrailingBlankLines", "\n\n  x\n\n\n", "T", "<p>  x</p>\n"},
        PageCase{"LinesKeptAsTheyAre", "  indented \t\nnext  \n\nz", "T", "<p>  indented \t\nnext  </p>\n<p>z</p>\n"},
        PageCase{"Escaped", "a < b && c > \"d\" 'e'", "T", "<p>a &lt; b &amp;&amp; c &gt; \"d\" 'e'</p>\n"},
        PageCase{"ControlsDropped", std::string("a\0b\x01\x1F\x7F""c\td", 10), "T", "<p>abc\td</p>\n"},
        // A line of a form feed alone is empty once the feed is dropped.
        PageCase{"FormFeedLineSeparates", "one\n\f\ntwo", "T", "<p>one</p>\n<p>two</p>\n"},
        PageCase{"Windows1252", "caf\xE9 \x80\x96 \x81\x9D", "T", "<p>caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\x93 </p>\n"},
        PageCase{"Utf8AfterMark", "\xEF\xBB\xBF" "caf\xC3\xA9 \xE2\x82\xAC \xC2\x85x", "T",
                 "<p>caf\xC3\xA9 \xE2\x82\xAC x</p>\n"},
        PageCase{"MarkOnlyOnce", "\xEF\xBB\xBF\xEF\xBB\xBFx", "T", "<p>\xEF\xBB\xBFx</p>\n"},
        PageCase{"TitleConvertedAndEscaped", "x", "Tom & Jerry <\xE9>", "<p>x</p>\n",
                 "Tom &amp; Jerry &lt;\xC3\xA9&gt;"},
        PageCase{"Utf8Title", "\xEF\xBB\xBFx", "Ni\xC3\xB1o", "<p>x</p>\n", "Ni\xC3\xB1o"},
        PageCase{"TitleNoUtf8ReadAs1252", "\xEF\xBB\xBFx", "Ni\xF1o \xC3(", "<p>x</p>\n", "Ni\xC3\xB1o \xC3\x83("},
        PageCase{"TitleOverlongReadAs1252", "\xEF\xBB\xBFx", "\xC0\xAF", "<p>x</p>\n", "\xC3\x80\xC2\xAF"},
        PageCase{"CrLfSplitOverNothing", "a\r", "T", "<p>a</p>\n"},
        PageCase{"LoneCrBlankLine", "a\r\rb", "T", "<p>a</p>\n<p>b</p>\n"}));

}  // namespace
