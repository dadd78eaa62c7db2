// Links, anchors and picture references of converted books, through the C
// interface: books built in memory, converted, and the HTML file read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/hostile_books.h"
#include "support/html_checks.h"

namespace {

// An array, not a pointer, so that sizeof gives its length: 39 with the closing zero, hence the 38
// characters Convert skips.
const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

struct Converted {
    // MobiToHtml's code; stays -1 when no service was made or Init did not return MOBI_OK.
    int rc = -1;
    // Convert also takes off the policy meta in front, so a case spells out only the converted
    // text.
    std::string body;   // the file behind its XML declaration
    std::string cover;  // GetCoverImageName
};

// Converts `book` to dir/htmlName and reads the file back.
Converted Convert(const std::string& book, const testbook::TempDir& dir, const std::string& htmlName = "book.html") {
    Converted c;
    const std::string bookPath = dir / "in.mobi";
    testbook::WriteFile(bookPath, book);
    const std::string html = dir / htmlName;
    MobiService* svc = CreateMobiService();
    if (svc == nullptr) return c;
    // The conversion runs only on a book that Init accepted; the cover's name is asked for either
    // way.
    if (svc->Init(svc->data, bookPath.c_str()) == MOBI_OK) c.rc = svc->MobiToHtml(svc->data, html.c_str());
    c.cover = testbook::TakeText(svc->GetCoverImageName(svc->data));
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
    const std::string file = testbook::ReadFile(html);
    const size_t at = file.find(kXmlDeclaration);
    // Without the npos test, npos + 38 would wrap to 37 and cut a file that has no declaration at
    // that place.
    c.body = at == std::string::npos ? file : file.substr(at + sizeof kXmlDeclaration - 1);
    // The page's policy, then the text.
    EXPECT_EQ(c.body.compare(0, sizeof testbook::kPolicyMeta - 1, testbook::kPolicyMeta), 0);
    // The EXPECT above records a failure but goes on, so the same comparison guards the erase: a
    // body without the policy stays whole for the caller's comparison. A body shorter than the
    // policy simply compares unequal.
    if (c.body.compare(0, sizeof testbook::kPolicyMeta - 1, testbook::kPolicyMeta) == 0) {
        c.body.erase(0, sizeof testbook::kPolicyMeta - 1);
    }
    return c;
}

struct LinkCase {
    // Becomes part of the gtest case name, so letters and digits only, and no name twice within an
    // instantiation.
    const char* name;
    // A filepos in it counts bytes from its start: in WorkedExample the link takes 30 bytes and
    // the paragraph 8, so 38 is the "<" of the h1.
    std::string text;      // the book text, ASCII
    std::string expected;  // the body of the HTML file
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of LinkCase.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkTest : public ::testing::TestWithParam<LinkCase> {};

// Both encodings give the same file for ASCII text.
TEST_P(LinkTest, InBothEncodings) {
    const LinkCase& c = GetParam();
    // The code page numbers of UTF-8 and Windows-1252. ASCII takes one byte a character in both,
    // so each filepos names the same place.
    for (const uint32_t encoding : {65001u, 1252u}) {
        // A folder for each encoding, so that a failed second conversion cannot read back the
        // first one's file.
        testbook::TempDir dir;
        const Converted out = Convert(testbook::PlainTextBook(c.text, encoding), dir);
        EXPECT_EQ(out.rc, MOBI_OK) << encoding;
        EXPECT_EQ(out.body, c.expected) << encoding;
    }
}

// A link gets its href from filepos with the leading zeros dropped, and the anchor's id is formed
// the same way: 0000000010 gives "#filepos10" and "filepos10". In CompilerFootnote byte 10 is the
// link's own "<", so the anchor lands right before it. A link that has an href, or an abbr, keeps
// its filepos, yet the anchor at byte 3 is still set. With filepos twice, only the last is turned
// into an href and only its target gets an anchor.
INSTANTIATE_TEST_SUITE_P(
    Footnotes, LinkTest,
    ::testing::Values(
        LinkCase{"CompilerFootnote", "0123456789<a id=\"note-ref1\"  filepos=0000000010 >1</a>",
                 "0123456789<a id=\"filepos10\"></a><a id=\"note-ref1\"  href=\"#filepos10\" >1</a>"},
        LinkCase{"Quoted", "<p>T</p><a id=n filepos=\"0000000000\">1</a><a id=m filepos='03'>2</a>",
                 "<a id=\"filepos0\"></a><p>" "<a id=\"filepos3\"></a>T</p><a id=n href=\"#filepos0\">1</a>"
                 "<a id=m href=\"#filepos3\">2</a>"},
        LinkCase{"UpperCase", "<P>T</P><A ID=N FILEPOS=0003>1</A>",
                 "<P><a id=\"filepos3\"></a>T</P><A ID=N href=\"#filepos3\">1</A>"},
        LinkCase{"HrefAlready", "<p>T</p><a href=\"#x\" filepos=0000000003>1</a>",
                 "<p><a id=\"filepos3\"></a>T</p><a href=\"#x\" filepos=0000000003>1</a>"},
        LinkCase{"LineBreakBeforeAttribute", "<p>T</p><a id=n\nfilepos=0000000003>1</a>",
                 "<p><a id=\"filepos3\"></a>T</p><a id=n\nhref=\"#filepos3\">1</a>"},
        LinkCase{"OtherElementUntouched", "<p>T</p><abbr filepos=3>1</abbr>",
                 "<p><a id=\"filepos3\"></a>T</p><abbr filepos=3>1</abbr>"},
        LinkCase{"SeveralAttributesLastCounts", "<p>T</p><a id=n filepos=1 filepos=0003 class=c>1</a>",
                 "<p><a id=\"filepos3\"></a>T</p><a id=n filepos=1 href=\"#filepos3\" class=c>1</a>"},
        LinkCase{"PlainLinkAsBefore", "<p>T</p><a  filepos=0000000003 >1</a>",
                 "<p><a id=\"filepos3\"></a>T</p><a href=\"#filepos3\">1</a>"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// Anchors are elements that close, so that a parser does not stretch them
// over what follows.
INSTANTIATE_TEST_SUITE_P(
    Anchors, LinkTest,
    ::testing::Values(
        LinkCase{"WorkedExample", "<a filepos=0000000038>Next</a><p>x</p><h1>T</h1>",
                 "<a href=\"#filepos38\">Next</a><p>x</p><a id=\"filepos38\"></a><h1>T</h1>"},
        LinkCase{"PositionZeroAndTwoLinksToOne", "<p><a filepos=0>a</a><a filepos=00>b</a></p>",
                 "<a id=\"filepos0\"></a><p><a href=\"#filepos0\">a</a><a href=\"#filepos0\">b</a></p>"},
        LinkCase{"PositionAtTheEndGetsNone", "<a filepos=19>x</a>", "<a href=\"#filepos19\">x</a>"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// Picture paths go into src as URL references; the cover's name that the
// host reads stays the plain path, and the files are where it says.
struct NameCase {
    const char* name;
    // Used as a file name as it stands, so it must not hold a slash; that is why the markup case
    // has no closing tag.
    std::string bookName;  // of the HTML file, without ".html"
    std::string src;       // what src holds for the folder's name
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class PicturePathTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PicturePathTest, EscapedInSrcOnly) {
    const NameCase& c = GetParam();
    hostile::BookRecipe recipe;
    // recindex counts from 1, so 00002 is the PNG. The image tag has no recindex and is expected
    // to come out as the cover's picture.
    recipe.text = "<p><img recindex=\"00002\">< image x></p>";
    recipe.pictures = {hostile::TinyJpeg(), hostile::TinyPng()};
    recipe.coverOffset = 0;
    testbook::TempDir dir;
    const Converted out = Convert(hostile::MakeBook(recipe), dir, c.bookName + ".html");
    EXPECT_EQ(out.rc, MOBI_OK);
    const std::string folder = c.bookName + "_files/";
    // An ASSERT, since substr below throws when the cover's name is shorter than the folder's, as
    // an empty one is.
    ASSERT_EQ(out.cover.compare(0, folder.size(), folder), 0) << out.cover;
    // The cover's own file name is taken from the result, so the test fixes its folder and its use
    // in src, not what it is called.
    const std::string coverFile = out.cover.substr(folder.size());
    // The unescaped path must open on disk: for "C# in Depth" the folder holds a real "#", while
    // src says "%23".
    EXPECT_TRUE(testbook::Exists(dir / out.cover));
    const std::string srcFolder = c.src + "_files/";
    EXPECT_EQ(out.body, "<p><img src=\"" + srcFolder + "image_2.png\" /><img src=\"" + srcFolder + coverFile + "\" /></p>");
}

// Left plain in src, "#" would begin a fragment, "?" a query, and a double quote would end the
// attribute. A percent sign is escaped itself: "%41" becomes "%2541", which a browser decodes back
// to "%41"; unescaped it would decode to "A" and miss the folder.
INSTANTIATE_TEST_SUITE_P(
    HtmlReferences, PicturePathTest,
    ::testing::Values(NameCase{"Plain", "Plain.Book", "Plain.Book"},
                      NameCase{"Hash", "C# in Depth", "C%23 in Depth"},
                      NameCase{"QuestionAndAmpersand", "Q&A?", "Q%26A%3F"},
                      NameCase{"QuoteAndMarkup", "O'Br<i>en&", "O%27Br%3Ci%3Een%26"},
                      NameCase{"Percent", "100% Sure %41", "100%25 Sure %2541"},
                      NameCase{"Quote", "The \"Best\" Book", "The %22Best%22 Book"},
                      NameCase{"SpaceStays", "a b", "a b"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

}  // namespace
