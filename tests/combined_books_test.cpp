// Combined books (an older part, a BOUNDARY record, a KF8 part) and the
// "part" option; the metadata object and the table of contents through the
// C interface, on books built here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/html_checks.h"
#include "support/json_check.h"
#include "support/json_lite.h"
#include "support/kf8_checks.h"
#include "support/kf8_writer.h"
#include "support/run_tool.h"

namespace {

using testbook::TempDir;

// The text is 144 bytes long. The link's target, byte 120, is the space after "last" in the
// closing paragraph, which itself starts at byte 96. Tests below rely on that number and on the
// position of "The older part" (byte 99), so a change of wording before them means new offsets
// here and in the tests.
const std::string kOlderText =
    "<html><head></head><body><p>Older words <a filepos=0000000120>to the end</a></p>"
    "<mbp:pagebreak/><p>The older part's last page.</p></body></html>";

std::string Jpeg() {
    // Only the four opening bytes are those of a JPEG and the rest is filler: enough to be told
    // apart by signature, not to be decoded.
    std::string jpeg("\xFF\xD8\xFF\xE0", 4);
    return jpeg + std::string(60, 'j');
}

// The KF8 part: a contents page linking to a chapter, a picture and a font
// by kindle:embed (counted from the older part's first picture), and a
// stylesheet flow.
testbook::Kf8Layout Kf8Part() {
    const std::string sk = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                           "<head><title>K</title><link rel=\"stylesheet\" type=\"text/css\" "
                           "href=\"kindle:flow:0001?mime=text/css\"/></head><body aid=\"0\">\n</body></html>";
    // The fragment goes in right after the body's start tag; in the finished page the skeleton's
    // line break and end tags follow it.
    const size_t slot = sk.find("\n</body>");
    testbook::Kf8Book book;
    // Fragments are counted through the whole book, so position (1, 0) is the first byte of the
    // fragment of the second part, its h2. Resource 0001 is the older part's JPEG.
    book.parts.push_back({sk, {{slot, "<p><a href=\"" + testbook::Kf8PosUrl(1, 0) + "\">go</a> "
                                      "<img src=\"kindle:embed:0001?mime=image/jpg\"/></p>"}}});
    // Three kinds of target for the contents tests: a heading without an id that a link reaches, a
    // paragraph with an id of its own, and one with neither.
    book.parts.push_back({sk, {{slot, "<h2 aid=\"5\">Newer chapter</h2><p id=\"own\">Newer words</p><p>Unmarked</p>"}}});
    // The first entry here is the one the skeleton calls flow 0001. Its resource 0002 is the older
    // part's font.
    book.flows = {"h2 { color: #7a1f1f } @font-face { src: url(kindle:embed:0002) }"};
    testbook::Kf8Layout layout = testbook::LayoutKf8(book);
    // Differs from the older part's title and from the EXTH title set in Kf8PartTakesItsOwnExth,
    // so a title from the wrong place shows up there.
    layout.r0.title = "Newer Title";
    return layout;
}

// The older part's records: its text, then its pictures (a JPEG, a font).
struct Older {
    testbook::Record0 r0;
    // Record 0 is not among them: it is built from r0, so records[0] becomes record 1 of the file.
    std::vector<std::string> records;
};

Older OlderPart() {
    Older o;
    o.records = testbook::SplitText(kOlderText);
    // The counts are taken while the list holds text records only; the pictures must be appended
    // after this block. With one text record, the first picture is record 2: record 0, the text,
    // then the JPEG.
    o.r0.textRecordCount = static_cast<uint16_t>(o.records.size());
    o.r0.textLength = static_cast<uint32_t>(kOlderText.size());
    o.r0.firstImageIndex = static_cast<uint32_t>(o.records.size() + 1);
    o.r0.mobiHeaderLength = 232;
    o.r0.title = "Older Title";
    // EXTH 100 is the author and 101 the publisher, which the metadata tests expect as "authors"
    // and "publisher".
    o.r0.exth = {{100, "Doe, John", {}}, {101, "Older Press", {}}};
    o.records.push_back(Jpeg());
    // The font opens with the TrueType signature, which holds zero bytes, so its length is given;
    // without it the string would end before its first byte. As the second resource it is written
    // as font_2.ttf.
    o.records.push_back(testbook::BuildFontRecord(std::string("\x00\x01\x00\x00", 4) + std::string(500, 'f'), true,
                                                  "0123456789abcdefghij"));
    return o;
}

std::string CombinedBook() {
    const Older o = OlderPart();
    return testbook::BuildCombinedBook(o.r0, o.records, Kf8Part());
}

// Converts `book` with the options given (name, value pairs); the HTML,
// or "" when a call failed.
struct Converted {
    // Stays -1 when no table could be created; otherwise it is the result of Init or, if that
    // succeeded, of MobiToHtml.
    int rc = -1;
    std::string html;
    std::string metadata;
};

// Runs the whole calling order on a fresh table, so no option or book carries over from one call
// to the next. The page is read back into memory, which lets callers convert twice to the same
// path and compare the results.
Converted Convert(const std::string& bookPath, const std::string& htmlPath,
                  const std::vector<std::pair<const char*, const char*>>& options) {
    Converted c;
    MobiService* svc = CreateMobiService();
    if (svc == nullptr) return c;
    // Options are set in the order given, before Init, so of two pairs with the same name the
    // later one holds.
    for (const auto& o : options) EXPECT_EQ(MobiServiceSetOption(svc, o.first, o.second), MOBI_OK) << o.first;
    c.rc = svc->Init(svc->data, bookPath.c_str());
    if (c.rc == MOBI_OK) c.rc = svc->MobiToHtml(svc->data, htmlPath.c_str());
    // Read only after success: a page left at this path by an earlier conversion would otherwise
    // pass for this one's.
    if (c.rc == MOBI_OK) c.html = testbook::ReadFile(htmlPath);
    // Taken before ClearUp, after which the library gives no metadata. A null result becomes an
    // empty string.
    char* json = MobiServiceGetMetadata(svc);
    c.metadata = json != nullptr ? json : "";
    free(json);
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
    return c;
}

TEST(CombinedBook, Kf8PartIsConvertedByTheKf8Rules) {
    TempDir dir;
    testbook::WriteFile(dir / "c.mobi", CombinedBook());
    const Converted kf8 = Convert(dir / "c.mobi", dir / "kf8.html", {{"part", "kf8"}});
    ASSERT_EQ(kf8.rc, MOBI_OK);
    std::string error;
    EXPECT_TRUE(testbook::WellFormedXml(kf8.html, error)) << error;
    // The book has two parts, each a full document with its own html element; the page must join
    // them into one.
    EXPECT_EQ(testbook::CountOf(kf8.html, "<html"), 1u);
    EXPECT_EQ(testbook::CountOf(kf8.html, "kindle:"), 0u);
    // The title and the stylesheet are not among the visible words, and the contents page comes
    // before the chapter.
    EXPECT_EQ(testbook::VisibleWords(kf8.html),
              (std::vector<std::string>{"go", "Newer", "chapter", "Newer", "words", "Unmarked"}));
    EXPECT_NE(kf8.html.find("h2 { color: #7a1f1f }"), std::string::npos) << "the stylesheet flow is applied";
    // The link lands on the chapter's heading.
    const std::vector<std::string> ids = testbook::IdsInOrder(kf8.html);
    // The contents page has no id in its source and the heading stands before the paragraph "own",
    // so the first id in the page is taken to be the one made for the link.
    ASSERT_FALSE(ids.empty());
    EXPECT_NE(kf8.html.find("href=\"#" + ids.front() + "\""), std::string::npos);
    // Pictures and fonts come from the older part's first picture on, named
    // as the older part names them.
    EXPECT_EQ(testbook::ImageSources(kf8.html), std::vector<std::string>{"kf8_files/image_1.jpg"});
    // The folder is named after the page, kf8.html giving kf8_files. Pictures and fonts share one
    // count, hence image_1 and font_2.
    const std::vector<std::string> files = testbook::ListFolder(dir / "kf8_files");
    EXPECT_EQ(files, (std::vector<std::string>{"font_2.ttf", "image_1.jpg"}));
}

// The KF8 part's resources are counted from the older part's first
// picture, so its own text records fall among them: a text record that
// happens to open like a picture is still text, and a reference to it
// names no file (the older part's pictures, which end at the BOUNDARY
// record, are the only ones written).
TEST(CombinedBook, Kf8TextRecordsAreNeverResources) {
    // Longer than the 4096 bytes of a text record, so the part's text has to run into a second
    // one.
    const std::string filler(6000, 'x');
    // The resource number is written with four base-32 digits whatever its value, so layouts made
    // with different numbers have the same length and the offsets measured on one hold for the
    // others.
    auto layoutWith = [](const std::string& words, uint64_t embed) {
        const std::string sk = "<html><head><title>K</title></head><body aid=\"0\">\n</body></html>";
        testbook::Kf8Book book;
        book.parts.push_back({sk, {{sk.find("\n</body>"), "<p><img src=\"kindle:embed:" + testbook::Base32(embed, 4) +
                                                                "?mime=image/gif\"/></p><p>" + words + "</p>"}}});
        return testbook::LayoutKf8(book);
    };
    // The filler is placed where it is whatever it holds: "GIF89a" is put
    // where the second text record starts.
    const size_t at = layoutWith(filler, 1).text.find(filler);
    // The record border must lie inside the filler, or the replacement below would start at a
    // wrapped-around position. If the filler began at byte 300, the signature would go in at its
    // byte 3796.
    ASSERT_LT(at, 4096u);
    std::string words = filler;
    words.replace(4096 - at, 6, "GIF89a");
    const Older o = OlderPart();
    // This first build only serves to find the BOUNDARY record. Its place depends on the older
    // part alone, so it is the same in the second build, which carries the final resource number.
    const std::vector<std::string> records =
        testbook::PdbRecords(testbook::BuildCombinedBook(o.r0, o.records, layoutWith(words, 1)));
    size_t boundary = 0;
    while (boundary < records.size() && records[boundary] != "BOUNDARY") ++boundary;
    ASSERT_LT(boundary, records.size());
    // Resource 1 is the older part's first picture; the KF8 part's second
    // text record follows its record 0, which follows the BOUNDARY record.
    const uint64_t secondTextRecord = boundary + 3;
    // Resource numbers start at 1, hence the + 1. If the first picture were record 2 and BOUNDARY
    // record 4, the second text record would be record 7 and its number 7 - 2 + 1 = 6.
    const uint64_t embed = secondTextRecord - o.r0.firstImageIndex + 1;
    const testbook::Kf8Layout kf8 = layoutWith(words, embed);
    ASSERT_EQ(kf8.textRecords.size(), 2u);
    // Both checks guard the setup: without a second record opening with the signature, the test
    // would pass without trying anything.
    ASSERT_EQ(kf8.textRecords[1].compare(0, 6, "GIF89a"), 0);

    TempDir dir;
    testbook::WriteFile(dir / "c.mobi", testbook::BuildCombinedBook(o.r0, o.records, kf8));
    // Confirms that the number computed above points at that very record in the file as written.
    ASSERT_EQ(testbook::PdbRecords(testbook::ReadFile(dir / "c.mobi"))[secondTextRecord], kf8.textRecords[1]);
    const Converted c = Convert(dir / "c.mobi", dir / "kf8.html", {{"part", "kf8"}});
    ASSERT_EQ(c.rc, MOBI_OK);
    EXPECT_NE(c.html.find("GIF89a"), std::string::npos) << "the record is read as text";
    // The reference has the form of a valid one but leads past BOUNDARY, so the image gets the
    // placeholder name instead of a file.
    EXPECT_EQ(testbook::ImageSources(c.html), std::vector<std::string>{"invalid.jpg"});
}

// Text records decoded on threads are the KF8 part's too.
TEST(CombinedBook, Kf8PartOnThreadsIsThePartAlone) {
    TempDir dir;
    testbook::WriteFile(dir / "c.mobi", CombinedBook());
    const Converted one = Convert(dir / "c.mobi", dir / "one.html", {{"part", "kf8"}});
    // The same page path as above, because the page holds the name of its picture folder and two
    // names would make the pages differ. The first result is already in memory when the file is
    // overwritten.
    const Converted four = Convert(dir / "c.mobi", dir / "one.html", {{"part", "kf8"}, {"threads", "4"}});
    ASSERT_EQ(one.rc, MOBI_OK);
    ASSERT_EQ(four.rc, MOBI_OK);
    EXPECT_EQ(four.html, one.html);
    EXPECT_NE(four.html.find("Newer words"), std::string::npos);
}

TEST(CombinedBook, OlderPartByDefaultAndWithMobi6) {
    TempDir dir;
    testbook::WriteFile(dir / "c.mobi", CombinedBook());
    const Converted plain = Convert(dir / "c.mobi", dir / "plain.html", {});
    // The second "part" replaces the first, so this also checks that a choice can be taken back
    // before Init.
    const Converted mobi6 = Convert(dir / "c.mobi", dir / "plain.html", {{"part", "kf8"}, {"part", "mobi6"}});
    ASSERT_EQ(plain.rc, MOBI_OK);
    ASSERT_EQ(mobi6.rc, MOBI_OK);
    EXPECT_EQ(plain.html, mobi6.html);
    EXPECT_NE(plain.html.find("Older words"), std::string::npos);
    EXPECT_EQ(plain.html.find("Newer words"), std::string::npos);
    // The link's padded number 0000000120 becomes an id without the leading zeros.
    EXPECT_NE(plain.html.find("<a id=\"filepos120\"></a>"), std::string::npos);
}

// A book of one part converts the same whatever the option says.
TEST(CombinedBook, BookOfOnePartIgnoresThePart) {
    TempDir dir;
    const Older o = OlderPart();
    const std::vector<std::pair<std::string, std::string>> books = {
        {"older.mobi", testbook::BuildBook(o.r0, o.records)},
        {"newer.azw3", testbook::BuildKf8File(Kf8Part())}};
    // Each book is asked for both parts, so one of the two requests names a part it does not have;
    // that must be neither an error nor a difference in the page.
    for (const auto& [name, bytes] : books) {
        testbook::WriteFile(dir / name, bytes);
        const Converted a = Convert(dir / name, dir / "a.html", {{"part", "mobi6"}});
        const Converted b = Convert(dir / name, dir / "a.html", {{"part", "kf8"}});
        ASSERT_EQ(a.rc, MOBI_OK) << name;
        EXPECT_EQ(a.html, b.html) << name;
    }
}

// Record 0 of the older part that names a KF8 part that is not there: the
// book has one part, and the option changes nothing.
struct BrokenCase {
    // Also becomes the test's name, so it may hold only letters, digits and underscores.
    const char* what;
    // The case label in the switch of ConvertsItsOlderPart; a new number needs a case there and a
    // line in the instantiation.
    int edit;  // which part of the combined book is broken
};

// GoogleTest prints parameters through this operator, so a failure shows the case's words instead
// of raw bytes.
std::ostream& operator<<(std::ostream& os, const BrokenCase& c) { return os << c.what; }

class BrokenCombinedBook : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenCombinedBook, ConvertsItsOlderPart) {
    // The file is put together by hand with BuildBook, not BuildCombinedBook, so that one detail
    // can be wrong while the rest stays in order.
    Older o = OlderPart();
    std::vector<std::string> records = o.records;
    std::vector<std::string> kf8 = testbook::PdbRecords(testbook::BuildKf8File(Kf8Part()));
    std::string boundary = "BOUNDARY";
    // The right value before it is broken. Record 0 and the older records come first, then
    // BOUNDARY at size + 1 and the KF8 record 0 at size + 2; with three older records these are 4
    // and 5.
    uint32_t named = static_cast<uint32_t>(records.size() + 2);
    switch (GetParam().edit) {
        case 0: named = 60000; break;                                   // past the last record
        case 1: named = 1; break;                                       // a text record
        case 2: boundary = "BOUNDARX"; break;                           // no boundary before it
        // Bytes 36 to 39 of a MOBI record 0 hold the format version, big-endian. KF8 has 8 there,
        // and 6 makes the record an older part's.
        case 3: kf8[0].replace(36, 4, testbook::Be32(6)); break;        // not a KF8 record 0
        case 4: named = static_cast<uint32_t>(records.size() + 1); break;  // the boundary itself
    }
    // EXTH 121 is where a combined book names its KF8 part. It is added after the switch so that
    // it carries the changed number.
    o.r0.exth.push_back({121, testbook::Be32(named), {}});
    records.push_back(boundary);
    records.insert(records.end(), kf8.begin(), kf8.end());
    TempDir dir;
    testbook::WriteFile(dir / "b.mobi", testbook::BuildBook(o.r0, records));
    const Converted older = Convert(dir / "b.mobi", dir / "b.html", {{"part", "mobi6"}});
    // Asking for the absent part must succeed and give the older part's page, not an error.
    const Converted asked = Convert(dir / "b.mobi", dir / "b.html", {{"part", "kf8"}});
    ASSERT_EQ(older.rc, MOBI_OK);
    EXPECT_EQ(asked.rc, MOBI_OK);
    EXPECT_EQ(asked.html, older.html);
    testbook::Json meta = testbook::ParseJson(asked.metadata);
    // "hybrid" is kept for books whose KF8 part is really found; a bad pointer leaves a plain
    // mobi6 book.
    EXPECT_EQ(meta["format"].string, "mobi6");
}

// The last argument names each test after its case, so a failing one can be picked by words in a
// filter.
INSTANTIATE_TEST_SUITE_P(Books, BrokenCombinedBook,
                         ::testing::Values(BrokenCase{"named_record_past_the_end", 0},
                                           BrokenCase{"named_record_is_text", 1},
                                           BrokenCase{"no_boundary_before_it", 2},
                                           BrokenCase{"named_record_not_kf8", 3},
                                           BrokenCase{"named_record_is_the_boundary", 4}),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.what); });

TEST(CombinedBook, PartHoldsForLaterConversionsOfTheTable) {
    TempDir dir;
    testbook::WriteFile(dir / "c.mobi", CombinedBook());
    MobiService* svc = CreateMobiService();
    ASSERT_NE(svc, nullptr);
    ASSERT_EQ(MobiServiceSetOption(svc, "part", "kf8"), MOBI_OK);
    // The option is set once, before the loop. The second round shows that it outlives both
    // ClearUp and the refused value "KF8", which differs from the accepted one only in case.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(svc->Init(svc->data, (dir / "c.mobi").c_str()), MOBI_OK);
        const std::string html = dir / ("r" + std::to_string(round) + ".html");
        ASSERT_EQ(svc->MobiToHtml(svc->data, html.c_str()), MOBI_OK);
        EXPECT_NE(testbook::ReadFile(html).find("Newer words"), std::string::npos) << "round " << round;
        svc->ClearUp(svc->data);
        // A value the option does not take leaves it as it was.
        EXPECT_EQ(MobiServiceSetOption(svc, "part", "KF8"), MOBI_ERR_OPTION_VALUE);
    }
    // After ClearUp the table takes a new choice, and the next Init and conversion follow it.
    ASSERT_EQ(MobiServiceSetOption(svc, "part", "mobi6"), MOBI_OK);
    ASSERT_EQ(svc->Init(svc->data, (dir / "c.mobi").c_str()), MOBI_OK);
    ASSERT_EQ(svc->MobiToHtml(svc->data, (dir / "m.html").c_str()), MOBI_OK);
    EXPECT_NE(testbook::ReadFile(dir / "m.html").find("Older words"), std::string::npos);
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
}

// The metadata object at each step of the calling order.
TEST(Metadata, FollowsTheCallingOrder) {
    TempDir dir;
    testbook::WriteFile(dir / "c.mobi", CombinedBook());
    MobiService* svc = CreateMobiService();
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(MobiServiceGetMetadata(nullptr), nullptr);
    EXPECT_EQ(MobiServiceGetMetadata(svc), nullptr) << "before Init";
    // The failed Init is followed by a good one on the same table, with no ClearUp between: a
    // failure must not block the next book.
    EXPECT_NE(svc->Init(svc->data, (dir / "missing.mobi").c_str()), MOBI_OK);
    EXPECT_EQ(MobiServiceGetMetadata(svc), nullptr) << "after a failed Init";
    ASSERT_EQ(svc->Init(svc->data, (dir / "c.mobi").c_str()), MOBI_OK);
    // The text is compared whole, so the order of the keys counts as well. The object is there
    // right after Init, and "hybrid" describes the file, not the part chosen.
    EXPECT_EQ(testbook::TakeText(MobiServiceGetMetadata(svc)),
              R"({"title":"Older Title","authors":["Doe, John"],"publisher":"Older Press","format":"hybrid"})");
    // The conversion changes nothing here: the book's EXTH names no cover, so no "cover" key
    // appears.
    ASSERT_EQ(svc->MobiToHtml(svc->data, (dir / "Story.html").c_str()), MOBI_OK);
    EXPECT_EQ(testbook::TakeText(MobiServiceGetMetadata(svc)),
              R"({"title":"Older Title","authors":["Doe, John"],"publisher":"Older Press","format":"hybrid"})");
    svc->ClearUp(svc->data);
    EXPECT_EQ(MobiServiceGetMetadata(svc), nullptr) << "after ClearUp";
    FreeMobiService(svc);
}

TEST(Metadata, CoverAfterAConversion) {
    TempDir dir;
    Older o = OlderPart();
    // EXTH 201 gives the cover as an offset from the first picture. Offset 0 is the JPEG, which
    // the conversion writes as image_1.jpg in the folder named after Story.html.
    o.r0.exth.push_back({201, testbook::Be32(0), {}});
    testbook::WriteFile(dir / "c.mobi", testbook::BuildBook(o.r0, o.records));
    const Converted c = Convert(dir / "c.mobi", dir / "Story.html", {});
    ASSERT_EQ(c.rc, MOBI_OK);
    EXPECT_EQ(testbook::ParseJson(c.metadata)["cover"].string, "Story_files/image_1.jpg");
    EXPECT_EQ(testbook::ParseJson(c.metadata)["format"].string, "mobi6");
}

// A combined book converted from its KF8 part shows that part's EXTH when
// it has one, else the older part's.
TEST(Metadata, Kf8PartTakesItsOwnExth) {
    TempDir dir;
    Older o = OlderPart();
    testbook::Kf8Layout withExth = Kf8Part();
    // EXTH 503 is the updated title and wins over the title in record 0, so "Newer Long Title" is
    // expected and not "Newer Title".
    withExth.r0.exth = {{101, "Newer Press", {}}, {503, "Newer Long Title", {}}};
    testbook::WriteFile(dir / "own.mobi", testbook::BuildCombinedBook(o.r0, o.records, withExth));
    testbook::WriteFile(dir / "none.mobi", testbook::BuildCombinedBook(o.r0, o.records, Kf8Part()));
    // The third case shows that a KF8 part without EXTH gets the older part's title as well as its
    // publisher, although its own record 0 has a title.
    struct {
        const char* book;
        const char* part;
        const char* publisher;
        const char* title;
    } cases[] = {{"own.mobi", "kf8", "Newer Press", "Newer Long Title"},
                 {"own.mobi", "mobi6", "Older Press", "Older Title"},
                 {"none.mobi", "kf8", "Older Press", "Older Title"}};
    for (const auto& c : cases) {
        const Converted got = Convert(dir / c.book, dir / "x.html", {{"part", c.part}});
        ASSERT_EQ(got.rc, MOBI_OK) << c.book;
        const testbook::Json meta = testbook::ParseJson(got.metadata);
        EXPECT_EQ(meta["publisher"].string, c.publisher) << c.book << " " << c.part;
        EXPECT_EQ(meta["title"].string, c.title) << c.book << " " << c.part;
        EXPECT_EQ(meta["format"].string, "hybrid");
    }
}

// NCX index records for entries (label, position or fid/off).
struct NcxItem {
    std::string label;
    // Read for the older format, a byte offset in the text; KF8 books use fid and off, a
    // fragment's number and an offset in it. Tests set the unused ones to 0.
    uint64_t position;
    uint64_t fid;
    uint64_t off;
};

testbook::IndexRecords NcxIndex(const std::vector<NcxItem>& items) {
    std::vector<std::string> labels;
    for (const NcxItem& i : items) labels.push_back(i.label);
    std::vector<uint64_t> offsets;
    // Fills offsets with one entry per label, in the same order; the loop below relies on that to
    // pair each entry with its label.
    const std::string cncx = testbook::BuildCncx(labels, offsets);
    std::vector<testbook::IndexEntrySpec> entries;
    for (size_t k = 0; k < items.size(); ++k) {
        testbook::IndexEntrySpec e;
        e.key = std::to_string(k);
        // Tag 1 is the position in the text, 3 the label's offset in the CNCX record, 4 the depth
        // and 6 the pair fid and off. Depth 0 is the top, which the metadata shows as level 1.
        e.tags = {{1, {items[k].position}}, {3, {offsets[k]}}, {4, {0}}, {6, {items[k].fid, items[k].off}}};
        entries.push_back(e);
    }
    return testbook::BuildIndex(testbook::NcxTagx(), entries, {cncx});
}

// What every href of the table of contents names is an id of the page.
void ExpectHrefsResolve(const testbook::Json& toc, const std::string& html) {
    const std::vector<std::string> ids = testbook::IdsInOrder(html);
    const std::set<std::string> idSet(ids.begin(), ids.end());
    for (const testbook::Json& e : toc.array) {
        const std::string& href = e["href"].string;
        // An href needs the # and at least one more character before the two checks below make
        // sense. A failure here leaves this helper only, and the calling test goes on.
        ASSERT_GT(href.size(), 1u);
        EXPECT_EQ(href[0], '#');
        EXPECT_EQ(idSet.count(href.substr(1)), 1u) << href;
    }
}

TEST(TableOfContents, Kf8EntriesAtIdsOnlyAndThePageUnchanged) {
    TempDir dir;
    testbook::Kf8Layout plain = Kf8Part();
    testbook::Kf8Layout withNcx = Kf8Part();
    // Part 1 (fragment 1): the heading a link reaches, the paragraph with
    // its own id, and the unmarked paragraph no id stands at.
    const std::string chapter = "<h2 aid=\"5\">Newer chapter</h2><p id=\"own\">";
    // "Own" lies at 42 - 12 = 30, the start of its p tag, and "Unmarked" at 42 + 15 = 57, the
    // start of the third paragraph. Fragment 99 does not exist.
    withNcx.ncx = NcxIndex({{"Chapter", 0, 1, 0},
                            {"Own", 0, 1, chapter.size() - std::string("<p id=\"own\">").size()},
                            {"Unmarked", 0, 1, chapter.size() + std::string("Newer words</p>").size()},
                            {"Nowhere", 0, 99, 0}});
    testbook::WriteFile(dir / "plain.azw3", testbook::BuildKf8File(plain));
    testbook::WriteFile(dir / "ncx.azw3", testbook::BuildKf8File(withNcx));
    // Both books are converted to the same path, so that the picture folder's name cannot make the
    // pages differ.
    const Converted a = Convert(dir / "plain.azw3", dir / "book.html", {});
    const Converted b = Convert(dir / "ncx.azw3", dir / "book.html", {});
    ASSERT_EQ(a.rc, MOBI_OK);
    ASSERT_EQ(b.rc, MOBI_OK);
    EXPECT_EQ(a.html, b.html) << "the table of contents changes the page";
    EXPECT_TRUE(testbook::ParseJson(a.metadata)["toc"].isNull()) << "no NCX, no toc key";
    const testbook::Json meta = testbook::ParseJson(b.metadata);
    const testbook::Json& toc = meta["toc"];
    // "Unmarked" and "Nowhere" are dropped: an entry is listed only if an id already stands at its
    // target, since adding one would change the page.
    ASSERT_EQ(toc.array.size(), 2u) << b.metadata;
    EXPECT_EQ(toc.array[0]["label"].string, "Chapter");
    EXPECT_EQ(toc.array[1]["label"].string, "Own");
    EXPECT_EQ(toc.array[1]["href"].string, "#own");
    EXPECT_EQ(toc.array[0]["level"].asLong(), 1);
    ExpectHrefsResolve(toc, b.html);
}

TEST(TableOfContents, Mobi6EntriesAtAnchorsOnlyAndThePageUnchanged) {
    TempDir dir;
    const Older o = OlderPart();
    // The same byte that the link in kOlderText names, so an anchor stands there already.
    const size_t linked = 120;
    // Byte 99, the start of a paragraph's words, which no link reaches; its entry must be left
    // out.
    const size_t unlinked = kOlderText.find("The older part");
    std::vector<std::string> records = o.records;
    const testbook::IndexRecords ncx = NcxIndex({{"Start", linked, 0, 0}, {"Last page", unlinked, 0, 0},
                                                 {"Past the end", 1u << 20, 0, 0}});
    testbook::Record0 r0 = o.r0;
    // The index header goes right after the older records, and record 0 comes before them all,
    // hence size + 1. This must be computed before the header is appended. r0 is a copy, so the
    // plain book below keeps a record 0 without an index.
    r0.ncxIndex = static_cast<uint32_t>(records.size() + 1);
    records.push_back(ncx.header);
    records.insert(records.end(), ncx.data.begin(), ncx.data.end());
    records.insert(records.end(), ncx.cncx.begin(), ncx.cncx.end());
    testbook::WriteFile(dir / "plain.mobi", testbook::BuildBook(o.r0, o.records));
    testbook::WriteFile(dir / "ncx.mobi", testbook::BuildBook(r0, records));
    const Converted a = Convert(dir / "plain.mobi", dir / "book.html", {});
    const Converted b = Convert(dir / "ncx.mobi", dir / "book.html", {});
    ASSERT_EQ(a.rc, MOBI_OK);
    ASSERT_EQ(b.rc, MOBI_OK);
    EXPECT_EQ(a.html, b.html) << "the table of contents changes the page";
    // Taken by value, as the parsed object is a temporary that is gone after this statement.
    const testbook::Json toc = testbook::ParseJson(b.metadata)["toc"];
    ASSERT_EQ(toc.array.size(), 1u) << b.metadata;
    EXPECT_EQ(toc.array[0]["label"].string, "Start");
    EXPECT_EQ(toc.array[0]["href"].string, "#filepos120");
    ExpectHrefsResolve(toc, b.html);
}

// Every metadata object of these books is strict JSON.
TEST(Metadata, StrictJsonForEveryBookHere) {
    TempDir dir;
    const Older o = OlderPart();
    const std::vector<std::pair<std::string, std::string>> books = {
        {"c.mobi", CombinedBook()}, {"o.mobi", testbook::BuildBook(o.r0, o.records)},
        {"k.azw3", testbook::BuildKf8File(Kf8Part())}};
    for (const auto& [name, bytes] : books) {
        testbook::WriteFile(dir / name, bytes);
        for (const char* part : {"mobi6", "kf8"}) {
            const Converted c = Convert(dir / name, dir / "x.html", {{"part", part}});
            std::string why;
            // A failed conversion is caught here too if it leaves no metadata, since an empty text
            // is not JSON.
            EXPECT_TRUE(testbook::IsStrictJson(c.metadata, &why)) << name << ": " << why << ": " << c.metadata;
        }
    }
}

// The tool converts a combined book's KF8 part unless told otherwise, and
// says which part it converted.
TEST(Mobi2HtmlPart, KF8ByDefaultMobi6OnRequest) {
    TempDir dir;
    testbook::WriteFile(dir / "c.mobi", CombinedBook());
    // The library's own default is the older part, unlike the tool's; this page is the measure for
    // the mobi6 cases below.
    const Converted library = Convert(dir / "c.mobi", dir / "lib.html", {});
    ASSERT_EQ(library.rc, MOBI_OK);
    // Covers no option at all and both spellings, with an equals sign and with the value as a
    // separate argument.
    const struct {
        std::vector<std::string> options;
        const char* part;
        const char* words;
    } cases[] = {{{}, "kf8", "Newer words"},
                 {{"--part=kf8"}, "kf8", "Newer words"},
                 {{"--part", "mobi6"}, "mobi6", "Older words"},
                 {{"--part=mobi6"}, "mobi6", "Older words"}};
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        // Plain file names are enough, because the tool is run with the temporary folder as its
        // directory.
        args.push_back("c.mobi");
        args.push_back("c.html");
        const testbook::ToolRun run = testbook::Mobi2Html(args, dir.path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(std::string(", ") + c.part + " part\n"), std::string::npos) << run.out;
        const std::string html = testbook::ReadFile(dir / "c.html");
        EXPECT_NE(html.find(c.words), std::string::npos) << c.part;
        // The older part: the bytes the library gives by default.
        if (std::string(c.part) == "mobi6") {
            // The pages have different names, but the older text shows no picture, so no folder
            // name gets into them and the bytes can be compared.
            EXPECT_EQ(html, testbook::ReadFile(dir / "lib.html"));
        }

        // The same command again with --json in front. args is built anew for each case, so the
        // option does not pile up.
        args.insert(args.begin(), "--json");
        const testbook::ToolRun json = testbook::Mobi2Html(args, dir.path());
        ASSERT_EQ(json.exitCode, 0) << json.err;
        const testbook::Json line = testbook::ParseJson(json.out);
        EXPECT_EQ(line["part"].string, c.part);
        // The format stays "hybrid" for both parts. The publisher is the older part's even for
        // KF8, as Kf8Part has no EXTH, and no cover is named in either.
        EXPECT_EQ(line["metadata"]["format"].string, "hybrid");
        EXPECT_EQ(line["metadata"]["publisher"].string, "Older Press");
        EXPECT_EQ(line["metadata"]["cover"].isNull(), true);
    }
}

TEST(Mobi2HtmlPart, BookOfOnePartSaysItsOwn) {
    TempDir dir;
    const Older o = OlderPart();
    testbook::WriteFile(dir / "o.mobi", testbook::BuildBook(o.r0, o.records));
    testbook::WriteFile(dir / "k.azw3", testbook::BuildKf8File(Kf8Part()));
    // Whatever part is asked for, the tool must report the one it converted, which here depends on
    // the book alone.
    for (const char* part : {"--part=kf8", "--part=mobi6"}) {
        const testbook::ToolRun older = testbook::Mobi2Html({"--json", part, "o.mobi", "o.html"}, dir.path());
        EXPECT_EQ(testbook::ParseJson(older.out)["part"].string, "mobi6") << part;
        const testbook::ToolRun newer = testbook::Mobi2Html({"--json", part, "k.azw3", "k.html"}, dir.path());
        EXPECT_EQ(testbook::ParseJson(newer.out)["part"].string, "kf8") << part;
    }
}

TEST(Mobi2HtmlPart, UnknownPartIsAUsageError) {
    TempDir dir;
    // Values that differ in case, that are empty and that are missing altogether. No c.mobi is
    // created in the folder, so exit code 2 has to come from reading the arguments, not from
    // opening the book.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--part=KF8", "c.mobi"}, std::vector<std::string>{"--part=", "c.mobi"},
          std::vector<std::string>{"c.mobi", "--part"}}) {
        const testbook::ToolRun run = testbook::Mobi2Html(args, dir.path());
        EXPECT_EQ(run.exitCode, 2) << args[0];
        EXPECT_NE(run.err.find("Try 'mobi2html --help'"), std::string::npos) << run.err;
    }
    // A wrong value must also be answered with the values that are allowed.
    const testbook::ToolRun bad = testbook::Mobi2Html({"--part=epub", "c.mobi"}, dir.path());
    EXPECT_NE(bad.err.find("the part must be kf8 or mobi6"), std::string::npos) << bad.err;
}

// A part's named references that only HTML defines become numeric: the
// same characters in a browser, and the page reads as XML; the five XML
// knows, unknown names and the text of style elements stay as they are.
TEST(Kf8Page, NamedReferencesBecomeNumeric) {
    const std::string sk = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                           "<head><title>&eacute;t&eacute;</title></head><body aid=\"0\">\n</body></html>";
    testbook::Kf8Book book;
    // &nosuch; is an unknown name, and &eacutex; only begins like a known one, so a match by
    // prefix would spoil it. &#233; is numeric already. The style element holds a reference that
    // must survive as text.
    book.parts.push_back({sk, {{sk.find("\n</body>"),
                                "<p title=\"&amp;\">&ldquo;q&rdquo; &amp; &lt;&gt; &nbsp;&thetasym;&Aacute; "
                                "&nosuch; &eacutex; &#233;</p><style>p:after { content: \"&nbsp;\" }</style>"}}});
    book.oneFlowForm = true;
    TempDir dir;
    testbook::WriteFile(dir / "e.azw3", testbook::BuildKf8File(testbook::LayoutKf8(book)));
    const Converted c = Convert(dir / "e.azw3", dir / "e.html", {});
    ASSERT_EQ(c.rc, MOBI_OK);
    // &eacute; is U+00E9, decimal 233; the title in the head is converted just like the body.
    EXPECT_NE(c.html.find("<title>&#233;t&#233;</title>"), std::string::npos) << c.html;
    // Names are matched with their case: &Aacute; is 193, while the small letter would be 225.
    // &thetasym; gives 977, a number above the Latin range.
    EXPECT_NE(c.html.find("&#8220;q&#8221; &amp; &lt;&gt; &#160;&#977;&#193; &nosuch; &eacutex; &#233;</p>"),
              std::string::npos)
        << c.html;
    // HTML does not decode references inside a style element, so a numeric form there would alter
    // the source text for nothing.
    EXPECT_NE(c.html.find("content: \"&nbsp;\""), std::string::npos) << c.html;
}

}  // namespace
