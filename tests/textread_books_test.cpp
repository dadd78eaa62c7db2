// Old e-texts and media records converted through the C interface: books
// built with the test suite's writers, their pages and files as bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/html_checks.h"
#include "support/kf8_writer.h"
#include "support/palmdoc_writer.h"
#include "support/picture_records.h"
#include "support/textread_writer.h"

namespace {

using testbook::Be32;
using testbook::TextReadOptions;

// One conversion: its codes, the getters' texts and the page.
struct Converted {
    // Both codes stay -1 until their call is made, so a convert of -1 goes with an Init that
    // refused the book.
    int init = -1;
    int convert = -1;
    std::string title;
    std::string author;
    std::string page;
    std::vector<std::string> files;  // in book_files/
};

// Takes one book through the C interface: create, Init, MobiToHtml, the getters, ClearUp, free.
// The getters are read after a failed conversion too, but not after a refused Init; ClearUp runs
// in both cases. The file names are fixed, so each conversion needs a folder of its own, or files
// of an earlier one would be collected with it.
Converted Convert(const testbook::TempDir& dir, const std::string& book) {
    const std::string bookPath = dir / "book.pdb";
    const std::string htmlPath = dir / "book.html";
    testbook::WriteFile(bookPath, book);
    Converted c;
    MobiService* svc = CreateMobiService();
    c.init = svc->Init(svc->data, bookPath.c_str());
    if (c.init == MOBI_OK) {
        c.convert = svc->MobiToHtml(svc->data, htmlPath.c_str());
        c.title = testbook::TakeText(svc->GetTitle(svc->data));
        c.author = testbook::TakeText(svc->GetAuthor(svc->data));
    }
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
    if (testbook::Exists(htmlPath)) c.page = testbook::ReadFile(htmlPath);
    c.files = testbook::ListFolder(dir / "book_files");
    return c;
}

// A completed page: the prologue, then the policy (after the book text's
// leading white space).
const std::string kPrologue = testbook::kPagePrologue;

// Title and body go in as they are, so callers pass them escaped and in UTF-8: a name stored with
// byte 0xE9 and a bare ampersand is given here with the bytes C3 A9 and the ampersand's entity.
std::string PlainPage(const std::string& title, const std::string& body) {
    return kPrologue +
           "\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>\n<title>" +
           title + "</title>\n</head>\n<body>\n" + body + "</body>\n</html>\n";
}

// A text longer than one record, so that the page joins records.
std::string LongLines(size_t lines) {
    // A line takes 23 bytes and its number's digits, line end included. 400 lines make 10290
    // bytes, three records of 4096 at most; 300 lines, as in kText, make 7690, two records.
    std::string text;
    for (size_t i = 0; i < lines; ++i) text += "Line " + std::to_string(i) + " of the old text\r\n";
    return text;
}

// The body expected for LongLines, each line a paragraph of its own. The first two lines of
// PlainStored, also parted by a single line end, are expected to share one paragraph.
std::string LongParagraphs(size_t lines) {
    std::string out;
    for (size_t i = 0; i < lines; ++i) out += "<p>Line " + std::to_string(i) + " of the old text</p>\n";
    return out;
}

struct ETextCase {
    const char* name;
    std::string text;
    uint16_t compression;
    std::string page;  // the whole HTML file
};

void PrintTo(const ETextCase& c, std::ostream* os) { *os << c.name; }

class ETextPageTest : public ::testing::TestWithParam<ETextCase> {};

TEST_P(ETextPageTest, Converts) {
    const ETextCase& c = GetParam();
    testbook::TempDir dir;
    TextReadOptions o;
    // One name for two checks: the getter must return byte 0xE9 and the ampersand unchanged, while
    // the title of a plain page holds them as UTF-8 and escaped.
    o.name = "Caf\xE9 & Co";
    o.compression = c.compression;
    const Converted got = Convert(dir, testbook::TextReadBook(c.text, o));
    ASSERT_EQ(got.init, MOBI_OK);
    EXPECT_EQ(got.convert, MOBI_OK);
    // The database name as it is stored; an e-text names no author.
    EXPECT_EQ(got.title, "Caf\xE9 & Co");
    EXPECT_EQ(got.author, "(null)");
    EXPECT_EQ(got.page, c.page);
    EXPECT_TRUE(got.files.empty());
}

// Position 81 is the byte at which the second P opens: 41 bytes up to the end of the BODY opening,
// 8 for the first P, its word and the space, 22 for the link opening and 10 for the rest of that
// paragraph. The accented letter counts as one byte, as stored, although it takes two in the UTF-8
// page.
const std::string kHtmlText =
    "<HTML><HEAD><TITLE>x</TITLE></HEAD><BODY><P>Caf\xE9 <A filepos=0000000081>on</A></P><P>end</P></BODY></HTML>";
const std::string kHtmlPage = kPrologue +
    "<HTML><HEAD><TITLE>x</TITLE></HEAD><BODY><P>Caf\xC3\xA9 <a href=\"#filepos81\">on</A></P>"
    "<a id=\"filepos81\"></a><P>end</P></BODY></HTML>";

// Stored and PalmDOC cases of the same text share one expected page, since the compression must
// not show in it. In HtmlUtf8AfterMark the space behind the mark stays ahead of the policy, and
// the word after the closing html tag is cut.
INSTANTIATE_TEST_SUITE_P(
    EText, ETextPageTest,
    ::testing::Values(
        ETextCase{"PlainStored", "First line\r\nstill first\r\n\r\nSecond & <last>", 1,
                  PlainPage("Caf\xC3\xA9 &amp; Co", "<p>First line\nstill first</p>\n<p>Second &amp; &lt;last&gt;</p>\n")},
        ETextCase{"PlainPalmDoc", "First line\r\nstill first\r\n\r\nSecond & <last>", 2,
                  PlainPage("Caf\xC3\xA9 &amp; Co", "<p>First line\nstill first</p>\n<p>Second &amp; &lt;last&gt;</p>\n")},
        ETextCase{"PlainManyRecordsStored", LongLines(400), 1, PlainPage("Caf\xC3\xA9 &amp; Co", LongParagraphs(400))},
        ETextCase{"PlainManyRecordsPalmDoc", LongLines(400), 2, PlainPage("Caf\xC3\xA9 &amp; Co", LongParagraphs(400))},
        ETextCase{"PlainWindows1252", "na\xEFve \x93quoted\x94", 2,
                  PlainPage("Caf\xC3\xA9 &amp; Co", "<p>na\xC3\xAFve \xE2\x80\x9Cquoted\xE2\x80\x9D</p>\n")},
        // After the byte order mark the text is UTF-8; a name that is no
        // UTF-8 stays Windows-1252.
        ETextCase{"PlainUtf8", "\xEF\xBB\xBF" "na\xC3\xAFve", 1, PlainPage("Caf\xC3\xA9 &amp; Co", "<p>na\xC3\xAFve</p>\n")},
        ETextCase{"HtmlStored", kHtmlText, 1, kHtmlPage},
        ETextCase{"HtmlPalmDoc", kHtmlText, 2, kHtmlPage},
        ETextCase{"HtmlUtf8AfterMark", "\xEF\xBB\xBF <html><p>na\xC3\xAFve</p></html>tail", 2,
                  testbook::kHtmlPrologue + std::string(" ") + testbook::kPolicyMeta + "<html><p>na\xC3\xAFve</p></html>"},
        ETextCase{"Empty", "", 1, PlainPage("Caf\xC3\xA9 &amp; Co", "")}));

// When init is not MOBI_OK the test leaves convert unchecked; such cases hold -1 there, the value
// that Converted keeps.
struct RefusedCase {
    const char* name;
    std::string book;
    int init;
    int convert;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// Three numbers of one type, so the compiler does not notice a swap: With(2, 0, 4096) is PalmDOC,
// not encrypted, in records of 4096 bytes.
TextReadOptions With(uint16_t compression, uint16_t encryption, uint16_t recordSize) {
    TextReadOptions o;
    o.compression = compression;
    o.encryption = encryption;
    o.recordSize = recordSize;
    return o;
}

// The file ends inside its records: the last ones start past its end.
std::string CutShort(const std::string& book) { return book.substr(0, book.size() / 2); }

class ETextRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ETextRefusedTest, Code) {
    const RefusedCase& c = GetParam();
    testbook::TempDir dir;
    const Converted got = Convert(dir, c.book);
    EXPECT_EQ(got.init, c.init);
    if (c.init == MOBI_OK) {
        EXPECT_EQ(got.convert, c.convert);
        EXPECT_TRUE(got.files.empty());
    }
}

// Two text records at 4096 bytes. The second begins behind the headers and 4096 bytes, past the
// middle of the stored file, so CutShort leaves it wholly outside.
const std::string kText = LongLines(300);

// What is wrong inside an e-text is reported by MobiToHtml, while another type and creator already
// stops Init. RecordSizeZero has ordinary records, since the writer cuts them at 4096 for 0; only
// the header's field is at fault.
INSTANTIATE_TEST_SUITE_P(
    EText, ETextRefusedTest,
    ::testing::Values(
        RefusedCase{"EncryptedStored", testbook::TextReadBook(kText, With(1, 1, 4096)), MOBI_OK, MOBI_ERR_ENCRYPTED},
        RefusedCase{"EncryptedPalmDoc", testbook::TextReadBook(kText, With(2, 2, 4096)), MOBI_OK, MOBI_ERR_ENCRYPTED},
        RefusedCase{"HuffmanWithoutMobiHeader", testbook::TextReadBook(kText, With(17480, 0, 4096)), MOBI_OK,
                    MOBI_ERR_COMPRESSION},
        RefusedCase{"RecordSizeZero", testbook::TextReadBook(kText, With(1, 0, 0)), MOBI_OK, MOBI_ERR_RECORD_SIZE},
        RefusedCase{"CutShortStored", CutShort(testbook::TextReadBook(kText, With(1, 0, 4096))), MOBI_OK,
                    MOBI_ERR_TRUNCATED},
        RefusedCase{"CutShortPalmDoc", CutShort(testbook::TextReadBook(kText, With(2, 0, 4096))), MOBI_OK,
                    MOBI_ERR_TRUNCATED},
        RefusedCase{"TypeInOtherCase", [] {
                        // With does not set typeCreator, so a lambda called on the spot builds the
                        // options. The accepted type in capitals must be refused: the comparison
                        // minds letter case.
                        TextReadOptions o;
                        o.typeCreator = "TEXTREAD";
                        return testbook::TextReadBook(kText, o);
                    }(), MOBI_ERR_NOT_MOBI, -1},
        RefusedCase{"OtherPalmDatabase", [] {
                        TextReadOptions o;
                        o.typeCreator = "DATAappl";
                        return testbook::TextReadBook(kText, o);
                    }(), MOBI_ERR_NOT_MOBI, -1}));

// An e-text whose record 0 holds a MOBI header follows the MOBI rules:
// the title is the full name, the encoding the header's.
TEST(EText, WithMobiHeaderFollowsTheMobiRules) {
    // Database name and full name differ, so the title shows which one was used. The text does not
    // begin with an html tag, yet the page holds it as markup and not as escaped paragraphs,
    // unlike an e-text without the MOBI header.
    testbook::Record0 r0;
    r0.title = "Full Name";
    r0.textEncoding = 1252;
    r0.textRecordCount = 1;
    r0.textLength = 12;
    testbook::PdbOptions pdb;
    pdb.name = "Database_Name";
    pdb.typeCreator = "TEXtREAd";
    testbook::TempDir dir;
    const Converted got = Convert(dir, testbook::BuildBook(r0, {"<p>caf\xE9</p>"}, pdb));
    ASSERT_EQ(got.init, MOBI_OK);
    EXPECT_EQ(got.convert, MOBI_OK);
    EXPECT_EQ(got.title, "Full Name");
    EXPECT_EQ(got.page, kPrologue + "<p>caf\xC3\xA9</p>");
}

// The records after an HTML e-text's text are walked as a MOBI book's
// pictures; a plain e-text's page names none, so none is written.
TEST(EText, PicturesAfterTheText) {
    const std::string jpeg = testbook::JpegRecord(40, 7);
    const std::string gif = testbook::GifRecord(30, 8);
    TextReadOptions o;
    o.compression = 2;
    // The numbers count the records after the text, pictures or not: the JPEG is 1, the RESC
    // record takes 2, the GIF is 3. So recindex 00003 names image_3.gif, and no image_2 is
    // expected.
    o.after = {jpeg, testbook::TaggedRecord("RESC"), gif, testbook::EofRecord()};
    {
        testbook::TempDir dir;
        const Converted got =
            Convert(dir, testbook::TextReadBook("<html><img src=\"BMP\" recindex=\"00003\"><img recindex=1></html>", o));
        EXPECT_EQ(got.convert, MOBI_OK);
        EXPECT_EQ(got.page, kPrologue + "<html><img src=\"book_files/image_3.gif\" /><img src=\"book_files/image_1.jpg\" /></html>");
        EXPECT_EQ(got.files, (std::vector<std::string>{"image_1.jpg", "image_3.gif"}));
        EXPECT_EQ(testbook::ReadFile(dir / "book_files/image_1.jpg"), jpeg);
        EXPECT_EQ(testbook::ReadFile(dir / "book_files/image_3.gif"), gif);
    }
    {
        // A folder of its own, or the pictures of the first half would be found here.
        testbook::TempDir dir;
        const Converted got = Convert(dir, testbook::TextReadBook("<img recindex=1>", o));
        EXPECT_EQ(got.convert, MOBI_OK);
        EXPECT_EQ(got.page, PlainPage("Old Text", "<p>&lt;img recindex=1&gt;</p>\n"));
        EXPECT_TRUE(got.files.empty());
    }
}

// Media records among a MOBI book's resources: each payload is written
// byte for byte as media_N.ext, N counted as picture numbers are; the walk
// goes on past them, and the pictures keep their numbers.
TEST(Media, PayloadsWrittenAndTagsLinked) {
    const std::string jpeg = testbook::JpegRecord(40, 3);
    const std::string mp3 = testbook::Mp3Payload(300, 4);
    const std::string mp4 = testbook::Mp4Payload(200, 5);
    const std::string png = testbook::PngRecord(50, 6);
    // Numbers are given padded and plain: 00003 and 3 name the same video. The audio with 00005
    // points at the record that yields no file.
    const std::string text =
        "<html><img recindex=\"00001\"><audio id=\"a\" mediarecindex=\"00002\" controls>"
        "<video mediarecindex=\"00003\"><source recindex=\"3\"></video><audio mediarecindex=\"00005\">"
        "<img recindex=\"00004\"><embed recindex=\"00006\"></html>";
    // Numbered from 1: JPEG, sound, video, PNG, the sound without a payload, the unknown kind. The
    // fifth yields no file but still uses up its number, so the next one is media_6; a payload of
    // no known kind gets the extension bin.
    const std::vector<std::string> after = {jpeg,
                                            testbook::MediaRecord("AUDI", mp3),
                                            testbook::MediaRecord("VIDE", mp4),
                                            png,
                                            // a payload offset past the record's end: nothing to write
                                            testbook::MediaRecord("AUDI", "", 4000),
                                            testbook::MediaRecord("AUDI", "no known kind"),
                                            testbook::EofRecord()};
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "PalmDOC" : "stored");
        testbook::TempDir dir;
        const std::string book =
            compressed ? testbook::PalmDocBook(text, 65001, after) : testbook::PlainTextBook(text, 65001, after);
        const Converted got = Convert(dir, book);
        ASSERT_EQ(got.init, MOBI_OK);
        EXPECT_EQ(got.convert, MOBI_OK);
        EXPECT_EQ(got.files, (std::vector<std::string>{"image_1.jpg", "image_4.png", "media_2.mp3", "media_3.mp4",
                                                       "media_6.bin"}));
        EXPECT_EQ(testbook::ReadFile(dir / "book_files/media_2.mp3"), mp3);
        EXPECT_EQ(testbook::ReadFile(dir / "book_files/media_3.mp4"), mp4);
        EXPECT_EQ(testbook::ReadFile(dir / "book_files/media_6.bin"), "no known kind");
        EXPECT_EQ(testbook::ReadFile(dir / "book_files/image_4.png"), png);
        // Media tags get src as their first attribute and keep the others, while img tags are
        // rewritten with the source alone; the audio with 00005 stays as it was in the book.
        EXPECT_EQ(got.page,
                  kPrologue +
                      "<html><img src=\"book_files/image_1.jpg\" />"
                      "<audio src=\"book_files/media_2.mp3\" id=\"a\" mediarecindex=\"00002\" controls>"
                      "<video src=\"book_files/media_3.mp4\" mediarecindex=\"00003\">"
                      "<source src=\"book_files/media_3.mp4\" recindex=\"3\"></video><audio mediarecindex=\"00005\">"
                      "<img src=\"book_files/image_4.png\" /><embed src=\"book_files/media_6.bin\" recindex=\"00006\"></html>");
    }
}

// A media record in an e-text's resources, and a book name that needs escaping.
TEST(Media, InAnETextUnderAnEscapedName) {
    const std::string mp3 = testbook::Mp3Payload(100, 9);
    TextReadOptions o;
    o.after = {testbook::MediaRecord("AUDI", mp3)};
    testbook::TempDir dir;
    const std::string bookPath = dir / "book.pdb";
    testbook::WriteFile(bookPath, testbook::TextReadBook("<html><audio mediarecindex=1></html>", o));
    // Convert writes to a fixed book.html, so this test calls ConvertBook with its own name. The
    // folder on disk carries that name as it is, but in the link the ampersand becomes %26 and the
    // hash %23, since a bare hash would start a fragment. The space stays a space.
    ASSERT_EQ(testbook::ConvertBook(bookPath, dir / "Q&A #1.html"), MOBI_OK);
    EXPECT_EQ(testbook::ReadFile(dir / "Q&A #1.html"),
              kPrologue + "<html><audio src=\"Q%26A %231_files/media_1.mp3\" mediarecindex=1></html>");
    EXPECT_EQ(testbook::ReadFile(dir / "Q&A #1_files/media_1.mp3"), mp3);
}

// A newer-format book whose resources hold a sound and a video: each
// kindle:embed that names one points at its file, written by the walk
// byte for byte; the picture after them keeps its number.
TEST(Media, Kf8ResourcesNameTheirFiles) {
    const std::string sk = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                           "<head><title>M</title></head><body aid=\"0\">\n</body></html>";
    // The offset just behind the body's opening tag, where the fragment goes in. If the skeleton
    // is changed so that this string is missing, the offset becomes npos.
    const size_t slot = sk.find("\n</body>");
    testbook::Kf8Book book;
    book.parts.push_back({sk, {{slot, "<p><audio controls=\"\" src=\"kindle:embed:0001?mime=audio/mpeg\"></audio>"
                                      "<video src=\"kindle:embed:0002\"></video>"
                                      "<img src=\"kindle:embed:0003?mime=image/jpg\"/></p>"}}});
    book.oneFlowForm = true;
    const std::string mp3 = testbook::Mp3Payload(300, 11);
    const std::string mp4 = testbook::Mp4Payload(200, 12);
    const std::string jpeg = testbook::JpegRecord(40, 13);
    // The list order gives the numbers that kindle:embed uses, counted from 1: 0001 is the sound,
    // 0002 the video, 0003 the JPEG.
    book.resources = {testbook::MediaRecord("AUDI", mp3), testbook::MediaRecord("VIDE", mp4), jpeg};
    testbook::TempDir dir;
    testbook::WriteFile(dir / "m.azw3", testbook::BuildKf8File(testbook::LayoutKf8(book)));
    // The resource folder is named after the page, out, and not after the book, m.
    ASSERT_EQ(testbook::ConvertBook(dir / "m.azw3", dir / "out.html"), MOBI_OK);
    const std::string doc = testbook::ReadFile(dir / "out.html");
    // The whole kindle:embed address is replaced, its mime part included, and the other attributes
    // stay.
    EXPECT_NE(doc.find("<audio controls=\"\" src=\"out_files/media_1.mp3\"></audio>"
                       "<video src=\"out_files/media_2.mp4\"></video><img src=\"out_files/image_3.jpg\"/>"),
              std::string::npos)
        << doc;
    EXPECT_EQ(testbook::ReadFile(dir / "out_files/media_1.mp3"), mp3);
    EXPECT_EQ(testbook::ReadFile(dir / "out_files/media_2.mp4"), mp4);
    EXPECT_EQ(testbook::ReadFile(dir / "out_files/image_3.jpg"), jpeg);
}

}  // namespace
