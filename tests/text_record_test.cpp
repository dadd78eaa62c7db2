// The HTML file: records expanded and joined, anchors and links, the cut
// after the markup, the two text encodings, and the file written once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "conversion/book_file.h"
#include "decompress/book_text.h"
#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/html_checks.h"
#include "support/text_layout.h"

namespace {

// A literal's bytes, zero bytes included.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
    return std::string(s, N - 1);
}

// The UTF-8 byte order mark, then the XML declaration.
const std::string kDeclaration = testbook::kHtmlPrologue;
const std::string kPage = testbook::kPagePrologue;

// A book of the given text records and no pictures, converted whole.
class TextRecordTest : public ::testing::Test {
protected:
    struct Book {
        std::vector<std::string> records;
        uint32_t encoding = 65001;
        uint16_t compression = 1;
        uint16_t recordSize = 4096;
        int extraCount = 0;  // text records stated beyond those present
    };

    int Convert(const Book& book, const std::string& htmlPath = "") {
        testbook::Record0 r0;
        r0.compression = book.compression;
        r0.textEncoding = book.encoding;
        r0.textRecordSize = book.recordSize;
        r0.textRecordCount = static_cast<uint16_t>(book.records.size() + book.extraCount);
        const std::string path = dir / "book.mobi";
        testbook::WriteFile(path, testbook::BuildBook(r0, book.records));
        return testbook::ConvertBook(path, htmlPath.empty() ? HtmlPath() : htmlPath);
    }

    // The text assembly alone over the book file, with record 0's values as
    // the record-0 step reads them (whatever it answers).
    int Expand(const Book& book, std::string& text) {
        testbook::Record0 r0;
        r0.compression = book.compression;
        r0.textEncoding = book.encoding;
        r0.textRecordSize = book.recordSize;
        r0.textRecordCount = static_cast<uint16_t>(book.records.size());
        const std::string path = dir / "book.mobi";
        testbook::WriteFile(path, testbook::BuildBook(r0, book.records));
        BookFile file;
        EXPECT_TRUE(file.Open(path.c_str()));
        return ExpandTextRecords(file, testbook::LayoutOf(file), nullptr, text);
    }

    // The file's text after the XML declaration and the policy.
    std::string Body() {
        const std::string html = testbook::ReadFile(HtmlPath());
        EXPECT_EQ(html.compare(0, kPage.size(), kPage), 0);
        return html.substr(html.compare(0, kPage.size(), kPage) == 0 ? kPage.size() : 0);
    }

    std::string HtmlPath() const { return dir / "book.html"; }

    testbook::TempDir dir;
};

TEST_F(TextRecordTest, NoTextRecordsGiveTheDeclarationAndThePolicyAlone) {
    for (uint32_t encoding : {1252u, 65001u}) {
        Book book;
        book.encoding = encoding;
        ASSERT_EQ(Convert(book), MOBI_OK);
        EXPECT_EQ(testbook::ReadFile(HtmlPath()), kPage);
    }
}

TEST_F(TextRecordTest, WorkedExample) {
    Book book;
    book.records = {"<a filepos=0000000038>Next</a><p>x</p><h1>T</h1>"};
    ASSERT_EQ(Convert(book), MOBI_OK);
    EXPECT_EQ(Body(), "<a href=\"#filepos38\">Next</a><p>x</p><a id=\"filepos38\"></a><h1>T</h1>");
}

TEST_F(TextRecordTest, WrittenText) {
    const struct {
        const char* what;
        uint32_t encoding;
        std::vector<std::string> records;
        std::string body;
    } cases[] = {
        {"UTF-8 is copied byte for byte", 65001,
         {Bytes("<p>\0a\xC3\xA9\xFF\0</p>"), "\xE2\x82"}, Bytes("<p>\0a\xC3\xA9\xFF\0</p>\xE2\x82")},
        {"1252 is converted", 1252, {"caf\xE9 \x80"}, "caf\xC3\xA9 \xE2\x82\xAC"},
        {"1252 without holes", 1252, {"<p>\x81</p><p>\x8D\x8F\x90\x9D</p>"},
         "<p>\xC2\x81</p><p>\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D</p>"},
        {"1252 keeps the bytes after a zero byte", 1252, {Bytes("<p>a\0b\xE9</p>c")},
         Bytes("<p>a\0b\xC3\xA9</p>c")},
        {"1252 links and anchors", 1252, {"<a filepos=0000000027>\xE9</a><h1>\xE9</h1>"},
         "<a href=\"#filepos27\">\xC3\xA9</a><a id=\"filepos27\"></a><h1>\xC3\xA9</h1>"},
        {"the tail ends with the last </html>", 65001, {Bytes("<html><p>a</p></html>\n\0\0junk")},
         "<html><p>a</p></html>"},
        {"1252 tail ends with the last </html>", 1252, {"<html>\xE9</html>a</html>b"}, "<html>\xC3\xA9</html>a</html>"},
        {"</HTML> does not cut", 65001, {"<html></html>x</HTML>y"}, "<html></html>"},
        {"only the tail is cut", 65001, {"</html><a filepos=0>x"},
         "<a id=\"filepos0\"></a></html><a href=\"#filepos0\">x"},
        {"text ending with a link opening", 65001, {"a<a filepos=0>"}, "<a id=\"filepos0\"></a>a<a href=\"#filepos0\">"},
        {"the compiler's link openings", 65001, {"<a  filepos=0000000031 >go</a> <p>here</p>"},
         "<a href=\"#filepos31\">go</a> <a id=\"filepos31\"></a><p>here</p>"},
        {"link openings that shrink and grow in turn", 65001,
         {"<a  filepos=0000005000 >a</a><a filepos=5001>b</a><a  filepos=0000005002 >c<a filepos=5003>"},
         "<a href=\"#filepos5000\">a</a><a href=\"#filepos5001\">b</a><a href=\"#filepos5002\">c"
         "<a href=\"#filepos5003\">"},
        {"an anchor at or past the end", 65001, {"<a filepos=20>x</a>y"}, "<a href=\"#filepos20\">x</a>y"},
        {"one trailing zero byte dropped", 65001, {Bytes("ab\0\0"), Bytes("cd\0")},
         Bytes("ab\0cd")},
        {"records joined in order", 65001, {"<p>one", "", "two</p>"}, "<p>onetwo</p>"},
    };
    for (const auto& c : cases) {
        Book book;
        book.encoding = c.encoding;
        book.records = c.records;
        ASSERT_EQ(Convert(book), MOBI_OK) << c.what;
        EXPECT_EQ(Body(), c.body) << c.what;
    }
}

// Where the policy goes, and the names made inert, in a page whose text is
// laid out with anchors and links: after a DOCTYPE closed before the first
// anchor, after one the anchor follows at once, and before a preconnect
// link's href.
TEST_F(TextRecordTest, PolicyAndInertNamesInAPageWithAnchors) {
    const std::string policy = testbook::kPolicyMeta;
    const struct {
        const char* what;
        std::string text;
        std::string page;  // after the declaration
    } cases[] = {
        {"doctype, then markup before the anchor", "<!DOCTYPE html><html><p>a</p><a filepos=0000000056>x</a><h1>y</h1>",
         "<!DOCTYPE html>" + policy + "<html><p>a</p><a href=\"#filepos56\">x</a><a id=\"filepos56\"></a><h1>y</h1>"},
        {"doctype, then the anchor", "<!DOCTYPE html><html><a filepos=0000000015>x</a>",
         "<!DOCTYPE html>" + policy + "<a id=\"filepos15\"></a><html><a href=\"#filepos15\">x</a>"},
        {"an anchor first", " <!-- c --><a filepos=0000000000>x</a>",
         policy + "<a id=\"filepos0\"></a> <!-- c --><a href=\"#filepos0\">x</a>"},
        {"a preconnect link", "<head><link rel=preconnect href=//x.example></head><a filepos=0000000000>x</a>",
         policy + "<a id=\"filepos0\"></a><head><link rel=preconnect data-href=//x.example></head>"
                  "<a href=\"#filepos0\">x</a>"},
    };
    for (const auto& c : cases) {
        Book book;
        book.records = {c.text};
        ASSERT_EQ(Convert(book), MOBI_OK) << c.what;
        EXPECT_EQ(testbook::ReadFile(HtmlPath()), kDeclaration + c.page) << c.what;
    }
}

// Openings that shrink, many of them: the file's text ends up shorter than
// the book text by more than the declaration adds, and is still whole.
TEST_F(TextRecordTest, ManyShrinkingLinkOpenings) {
    std::string text;
    std::string body;
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(9000 + i);
        text += "<a  filepos=000000" + n + " >" + n + "</a> ";
        body += "<a href=\"#filepos" + n + "\">" + n + "</a> ";
    }
    Book book;
    book.records = {text};
    ASSERT_EQ(Convert(book), MOBI_OK);
    EXPECT_EQ(Body(), body);
}

TEST_F(TextRecordTest, UncompressedRecordsAreCutToTheRecordSize) {
    Book book;
    book.recordSize = 4;
    book.records = {"abcdefgh", "ij"};
    book.extraCount = 2;  // records that are not there contribute nothing
    ASSERT_EQ(Convert(book), MOBI_OK);
    EXPECT_EQ(Body(), "abcdij");
}

TEST_F(TextRecordTest, AnchorsComeFromTheWholeText) {
    // The link opening spans the first record boundary, and a zero byte
    // stands before the second one: both still name their targets.
    std::string text(4090, 'x');
    text += "<a filepos=0000004200>one</a>";
    text += Bytes("\0<a filepos=0000004300>two</a>");
    text.resize(4200, 'y');
    text += "<h1>1</h1>";
    text.resize(4300, 'z');
    text += "<h2>2</h2>";
    Book book;
    book.records = testbook::SplitText(text);
    ASSERT_EQ(book.records.size(), 2u);
    ASSERT_EQ(Convert(book), MOBI_OK);
    const std::string body = Body();
    EXPECT_NE(body.find("<a href=\"#filepos4200\">one"), std::string::npos);
    EXPECT_NE(body.find("<a href=\"#filepos4300\">two"), std::string::npos);
    EXPECT_NE(body.find("<a id=\"filepos4200\"></a><h1>"), std::string::npos);
    EXPECT_NE(body.find("<a id=\"filepos4300\"></a><h2>"), std::string::npos);
}

TEST_F(TextRecordTest, OtherEncodingsGiveCode6) {
    for (uint32_t encoding : {0u, 1251u, 65000u}) {
        Book book;
        book.encoding = encoding;
        book.records = {"<p>text</p>"};
        EXPECT_EQ(Convert(book), MOBI_ERR_ENCODING) << encoding;
        EXPECT_EQ(testbook::ReadFile(HtmlPath()), kDeclaration);
    }
}

// The expansion refuses a record 0 that the record-0 step refused, with
// that step's code, whoever calls it.
TEST_F(TextRecordTest, ExpansionRefusesWhatItCannotDecode) {
    const struct {
        const char* what;
        uint16_t compression;
        int code;
    } cases[] = {
        {"compression 5", 5, MOBI_ERR_COMPRESSION},
        {"HUFF/CDIC without its decoder", 17480, MOBI_ERR_HUFFMAN},
    };
    for (const auto& c : cases) {
        Book book;
        book.compression = c.compression;
        book.records = {"<p>text</p>"};
        std::string text;
        EXPECT_EQ(Expand(book, text), c.code) << c.what;
    }
}

TEST_F(TextRecordTest, ExpansionJoinsTheRecords) {
    Book book;
    book.records = {"<p>one", "", Bytes("two</p>\0")};
    std::string text;
    ASSERT_EQ(Expand(book, text), MOBI_OK);
    EXPECT_EQ(text, "<p>onetwo</p>");
}

TEST_F(TextRecordTest, FilesThatCannotBeWritten) {
    Book book;
    book.records = {"<p>text</p>"};
    ASSERT_EQ(mkdir((dir / "folder.html").c_str(), 0777), 0);
    EXPECT_EQ(Convert(book, dir / "folder.html"), MOBI_ERR_OPEN);
    // A full disk leaves a truncated file: that is no success.
    EXPECT_EQ(Convert(book, "/dev/full"), MOBI_ERR_SHORT_WRITE);
}

}  // namespace
