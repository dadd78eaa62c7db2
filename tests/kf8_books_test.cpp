// Books in the newer format through the C interface: the sample books, and
// books written in memory by the suite's KF8 writer, whole and broken.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/html_checks.h"
#include "support/huff_writer.h"
#include "support/kf8_checks.h"
#include "support/kf8_writer.h"

namespace {

using testbook::Be32;

using testbook::Kf8BooksDir;

const std::vector<std::string> kSourceIds = {"toc",   "ch1",   "note-ref1", "ch2",       "note-ref2", "ch3",   "note-ref3",
                                             "ch4",   "note-ref4", "ch5", "note-ref5", "ch6",       "note-ref6", "notes",
                                             "note1", "note2", "note3",     "note4",     "note5",     "note6"};
const std::vector<std::string> kLinkTargets = {
    "ch1", "ch2",   "ch3", "ch4",   "ch5", "ch6",   "notes", "ch2",       "note1",     "toc",       "ch3",
    "note2", "toc", "ch4", "note3", "toc", "ch5",   "note4", "toc",       "ch6",       "note5",     "toc",
    "ch1", "note6", "toc", "note-ref1", "note-ref2", "note-ref3", "note-ref4", "note-ref5", "note-ref6"};

struct SampleCase {
    const char* name;
    const char* file;
    bool sourceIdsOnly;  // the book holds no ids but the source's (and generated ones)
    bool styled;         // its stylesheet colours the headings (the one-file source has none)
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }

class Kf8SampleBook : public testing::TestWithParam<SampleCase> {
protected:
    static std::vector<std::string> referenceWords_;
    static void SetUpTestSuite() {
        const std::string books = testbook::BooksDir();
        testbook::TempDir dir;
        if (testbook::ConvertBook(books + "/compiler-none.mobi", dir / "ref.html") == MOBI_OK) {
            referenceWords_ = testbook::VisibleWords(testbook::ReadFile(dir / "ref.html"));
        }
    }
};
std::vector<std::string> Kf8SampleBook::referenceWords_;

TEST_P(Kf8SampleBook, ConvertsIntoOneDocumentWithTheSourcesIdsAndLinks) {
    const std::string dir = Kf8BooksDir();
    testbook::TempDir out;
    const std::string html = out / "book.html";
    ASSERT_EQ(testbook::ConvertBook(dir + "/" + GetParam().file, html), MOBI_OK);
    const std::string doc = testbook::ReadFile(html);

    std::string error;
    EXPECT_TRUE(testbook::WellFormedXml(doc, error)) << error;
    EXPECT_EQ(testbook::CountOf(doc, "<html"), 1u);
    EXPECT_EQ(testbook::CountOf(doc, "<body"), 1u);
    EXPECT_EQ(testbook::CountOf(doc, "kindle:"), 0u);
    ASSERT_FALSE(referenceWords_.empty());
    EXPECT_EQ(testbook::VisibleWords(doc), referenceWords_);

    const std::vector<std::string> ids = testbook::IdsInOrder(doc);
    const std::set<std::string> idSet(ids.begin(), ids.end());
    EXPECT_EQ(idSet.size(), ids.size()) << "an id occurs twice";
    const std::set<std::string> source(kSourceIds.begin(), kSourceIds.end());
    std::vector<std::string> sourceIds, otherIds;
    for (const std::string& id : ids) {
        if (source.count(id)) sourceIds.push_back(id);
        else if (id.compare(0, 4, "aid-") != 0 && id.compare(0, 4, "kf8-") != 0) otherIds.push_back(id);
    }
    EXPECT_EQ(sourceIds, kSourceIds);
    if (GetParam().sourceIdsOnly) {
        EXPECT_EQ(otherIds, std::vector<std::string>{});
    }

    const std::vector<std::string> links = testbook::InternalLinks(doc);
    EXPECT_EQ(links, kLinkTargets);
    for (const std::string& l : links) EXPECT_EQ(idSet.count(l), 1u) << l;

    // The pictures named exist, and the stylesheet is inlined in the head.
    const std::vector<std::string> sources = testbook::ImageSources(doc);
    EXPECT_EQ(sources.size(), 3u);
    for (const std::string& src : sources) EXPECT_TRUE(testbook::Exists(out / src)) << src;
    const size_t headEnd = doc.find("</head>");
    EXPECT_LT(doc.find("<style type=\"text/css\">"), headEnd);
    if (GetParam().styled) {
        const size_t red = doc.find("#7a1f1f");
        EXPECT_LT(red, headEnd);
        EXPECT_LT(doc.rfind("<style", red), red);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Books, Kf8SampleBook,
    testing::Values(SampleCase{"CompilerPalmDoc", "compiler-kf8-palmdoc.azw3", true, true},
                    SampleCase{"CompilerHuffCdic", "compiler-kf8-huffcdic.azw3", true, true},
                    SampleCase{"ManagerPalmDoc", "manager-kf8-palmdoc.azw3", true, true},
                    SampleCase{"ManagerNone", "manager-kf8-none.azw3", true, true},
                    SampleCase{"ManagerSingleFile", "manager-kf8-single-palmdoc.azw3", false, false}),
    [](const testing::TestParamInfo<SampleCase>& info) { return std::string(info.param.name); });

// A two-part book: contents linking into the second part, a picture, a font
// named from the stylesheet.
testbook::Kf8Book WrittenBook(uint16_t compression, bool withFlows) {
    const std::string head = withFlows ? "<link rel=\"stylesheet\" type=\"text/css\" href=\"kindle:flow:0001?mime=text/css\"/>" : "";
    const std::string sk = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                           "<head><title>W</title>" + head + "</head><body aid=\"0\">\n</body></html>";
    const size_t slot = sk.find("\n</body>");
    testbook::Kf8Book book;
    book.compression = compression;
    const std::string target = "<h2 aid=\"5\">Chapter</h2><p>Text of the chapter, long enough to be worth compressing, "
                               "long enough to be worth compressing.</p>";
    book.parts.push_back({sk, {{slot, "<p><a href=\"" + testbook::Kf8PosUrl(1, 0) + "\">go</a> <img src=\"kindle:embed:0001?mime=image/jpg\"/></p>"}}});
    book.parts.push_back({sk, {{slot, target}}});
    if (withFlows) book.flows = {"h2 { color: #7a1f1f } @font-face { src: url(kindle:embed:0002) }"};
    std::string jpeg("\xFF\xD8\xFF\xE0", 4);
    jpeg += std::string(60, 'j');
    book.resources = {jpeg, testbook::BuildFontRecord(std::string("\x00\x01\x00\x00", 4) + std::string(2000, 'f'), true,
                                                      "0123456789abcdefghij")};
    if (!withFlows) book.oneFlowForm = true;
    return book;
}

struct WrittenCase {
    const char* name;
    uint16_t compression;
    bool withFlows;
};

void PrintTo(const WrittenCase& c, std::ostream* os) { *os << c.name; }

class Kf8WrittenBook : public testing::TestWithParam<WrittenCase> {};

TEST_P(Kf8WrittenBook, ConvertsWithLinksPicturesAndFonts) {
    const testbook::Kf8Layout layout = testbook::LayoutKf8(WrittenBook(GetParam().compression, GetParam().withFlows));
    testbook::TempDir dir;
    testbook::WriteFile(dir / "w.azw3", testbook::BuildKf8File(layout));
    ASSERT_EQ(testbook::ConvertBook(dir / "w.azw3", dir / "out.html"), MOBI_OK);
    const std::string doc = testbook::ReadFile(dir / "out.html");
    std::string error;
    EXPECT_TRUE(testbook::WellFormedXml(doc, error)) << error << "\n" << doc;
    // The byte order mark and the declaration, as for an older book.
    EXPECT_EQ(doc.compare(0, sizeof testbook::kHtmlPrologue - 1, testbook::kHtmlPrologue), 0);
    EXPECT_EQ(testbook::CountOf(doc, "kindle:"), 0u);
    EXPECT_NE(doc.find("<a href=\"#aid-5\">go</a> <img src=\"out_files/image_1.jpg\"/>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<div aid=\"0\"><h2 id=\"aid-5\" aid=\"5\">Chapter</h2>"), std::string::npos);
    EXPECT_TRUE(testbook::Exists(dir / "out_files/image_1.jpg"));
    if (GetParam().withFlows) {
        EXPECT_NE(doc.find("<style type=\"text/css\">h2 { color: #7a1f1f } @font-face { src: url(\"out_files/font_2.ttf\") }</style>"),
                  std::string::npos);
        const std::string font = testbook::ReadFile(dir / "out_files/font_2.ttf");
        EXPECT_EQ(font, std::string("\x00\x01\x00\x00", 4) + std::string(2000, 'f'));
    } else {
        EXPECT_EQ(doc.find("<style"), std::string::npos);
        EXPECT_FALSE(testbook::Exists(dir / "out_files/font_2.ttf"));
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Kf8WrittenBook,
                         testing::Values(WrittenCase{"PlainWithFlowTable", 1, true},
                                         WrittenCase{"PalmDocWithFlowTable", 2, true},
                                         WrittenCase{"PlainOneFlowNoFlowTable", 1, false},
                                         WrittenCase{"PalmDocOneFlowNoFlowTable", 2, false}),
                         [](const testing::TestParamInfo<WrittenCase>& info) { return std::string(info.param.name); });

// The page by default is the page kept as it is but for the protection,
// whether it is written from the document's pieces (nothing in it to make
// inert) or as one text read by the guard (a tag that may be made inert).
struct GuardedCase {
    const char* name;
    std::string body;    // the second part's text
    std::string marked;  // in the default page; empty when nothing is renamed
};

void PrintTo(const GuardedCase& c, std::ostream* os) { *os << c.name; }

class Kf8GuardedPage : public testing::TestWithParam<GuardedCase> {};

TEST_P(Kf8GuardedPage, IsTheKeptPageWithTheProtection) {
    testbook::Kf8Book book = WrittenBook(1, true);
    const std::string body = GetParam().body + std::string(600, 'x');  // long enough to be a piece of its own
    book.parts[1].fragments[0].text = body;
    testbook::TempDir dir;
    testbook::WriteFile(dir / "w.azw3", testbook::BuildKf8File(testbook::LayoutKf8(book)));
    ASSERT_EQ(mkdir((dir / "keep").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((dir / "block").c_str(), 0777), 0);
    ASSERT_EQ(testbook::ConvertBook(dir / "w.azw3", dir / "keep/out.html", "keep"), MOBI_OK);
    ASSERT_EQ(testbook::ConvertBook(dir / "w.azw3", dir / "block/out.html", "block"), MOBI_OK);
    const std::string keep = testbook::ReadFile(dir / "keep/out.html");
    const std::string block = testbook::ReadFile(dir / "block/out.html");
    EXPECT_NE(keep.find(body + "\n</div>"), std::string::npos) << keep;
    std::string expected = keep;
    const size_t head = expected.find("<head>");
    ASSERT_NE(head, std::string::npos);
    expected.insert(head + 6, testbook::kPolicyMeta);
    const std::string& marked = GetParam().marked;
    if (!marked.empty()) {
        const size_t at = expected.find(GetParam().body);
        ASSERT_NE(at, std::string::npos);
        expected.replace(at, GetParam().body.size(), marked);
    }
    EXPECT_EQ(block, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, Kf8GuardedPage,
    testing::Values(GuardedCase{"NothingToMark", "<p class=\"c\">plain <a href=\"http://x/\">text</a></p>", ""},
                    GuardedCase{"RemoteFrame", "<iframe src=\"http://x/\"></iframe>", "<iframe data-src=\"http://x/\"></iframe>"},
                    GuardedCase{"RemoteFormAnyCase", "<FORM ACTION=\"//x\"></FORM>", "<FORM data-ACTION=\"//x\"></FORM>"},
                    GuardedCase{"RefreshInTheBody", "<meta http-equiv=\"refresh\" content=\"0\"/>",
                                "<meta data-http-equiv=\"refresh\" content=\"0\"/>"},
                    GuardedCase{"NamesThatMayButAreNot", "<formula>x</formula><link rel=\"stylesheet\" href=\"a.css\"/>", ""}),
    [](const testing::TestParamInfo<GuardedCase>& info) { return std::string(info.param.name); });

// The fonts and flows a document names are written as pictures are: a FIFO
// or a link standing at a font's name is left alone (the conversion neither
// blocks on the FIFO nor writes through the link) and the conversion ends
// with MOBI_ERR_SHORT_WRITE.
struct ExtraFileCase {
    const char* name;
    std::function<void(const std::string& path, const std::string& outside)> place;
};

void PrintTo(const ExtraFileCase& c, std::ostream* os) { *os << c.name; }

class Kf8ExtraFile : public testing::TestWithParam<ExtraFileCase> {};

TEST_P(Kf8ExtraFile, SomethingElseAtTheFontsNameIsLeftAlone) {
    testbook::TempDir dir;
    testbook::WriteFile(dir / "w.azw3", testbook::BuildKf8File(testbook::LayoutKf8(WrittenBook(1, true))));
    ASSERT_EQ(mkdir((dir / "out_files").c_str(), 0777), 0);
    testbook::WriteFile(dir / "outside", "keep");
    const std::string font = dir / "out_files/font_2.ttf";
    GetParam().place(font, dir / "outside");
    EXPECT_EQ(testbook::ConvertBook(dir / "w.azw3", dir / "out.html"), MOBI_ERR_SHORT_WRITE);
    EXPECT_EQ(testbook::ReadFile(dir / "outside"), "keep");
    struct stat st;
    ASSERT_EQ(lstat(font.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
    // The rest of the book is written all the same.
    EXPECT_TRUE(testbook::Exists(dir / "out_files/image_1.jpg"));
    EXPECT_NE(testbook::ReadFile(dir / "out.html").find("out_files/font_2.ttf"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Kf8Books, Kf8ExtraFile,
    testing::Values(ExtraFileCase{"Fifo",
                                  [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
                    ExtraFileCase{"LinkToAFileOutside",
                                  [](const std::string& p, const std::string& outside) {
                                      ASSERT_EQ(symlink(outside.c_str(), p.c_str()), 0);
                                  }}),
    [](const testing::TestParamInfo<ExtraFileCase>& info) { return std::string(info.param.name); });

TEST(Kf8Books, OlderFileVersionKeepsTheOlderConversion) {
    testbook::Kf8Layout layout = testbook::LayoutKf8(WrittenBook(1, true));
    layout.fileVersion = 6;
    testbook::TempDir dir;
    testbook::WriteFile(dir / "w.mobi", testbook::BuildKf8File(layout));
    ASSERT_EQ(testbook::ConvertBook(dir / "w.mobi", dir / "out.html"), MOBI_OK);
    // The older conversion copies the stored text, markup of the parts and all.
    EXPECT_GT(testbook::CountOf(testbook::ReadFile(dir / "out.html"), "kindle:pos:fid:"), 0u);
}

// A flow that shares bytes with flow 0 reads them as they are stored, not
// as the parts built from them: the stylesheet flow here covers the end of
// the first skeleton and the start of its fragment.
TEST(Kf8Books, FlowOverFlowZeroReadsItsStoredBytes) {
    testbook::Kf8Layout layout = testbook::LayoutKf8(WrittenBook(1, true));
    const size_t skeletonEnd = layout.text.find("</html>") + 7;
    const std::string stored = layout.text.substr(skeletonEnd - 7, 10);
    ASSERT_EQ(stored, "</html><p>");
    layout.fdst.replace(20, 8, Be32(static_cast<uint32_t>(skeletonEnd - 7)) + Be32(static_cast<uint32_t>(skeletonEnd + 3)));
    testbook::TempDir dir;
    testbook::WriteFile(dir / "w.azw3", testbook::BuildKf8File(layout));
    ASSERT_EQ(testbook::ConvertBook(dir / "w.azw3", dir / "out.html", "keep"), MOBI_OK);
    const std::string doc = testbook::ReadFile(dir / "out.html");
    EXPECT_NE(doc.find("<style type=\"text/css\">/*<![CDATA[*/" + stored + "/*]]>*/</style>"), std::string::npos) << doc;
    // The parts are whole all the same.
    EXPECT_NE(doc.find("<a href=\"#aid-5\">go</a>"), std::string::npos);
}

// Stored records of a newer-format book end with trailing entries, the
// last record too, as the producers write them; record 0 announces them in
// the 32-bit flags at 240, which the older format reads only for HUFF/CDIC
// books. The text counts without them: the book converts as the same book
// without entries does, and no entry byte reaches the document.
struct TrailingCase {
    const char* name;
    uint32_t flags;
    std::string entries;  // appended to every text record
};

void PrintTo(const TrailingCase& c, std::ostream* os) { *os << c.name; }

class Kf8StoredTrailingEntries : public testing::TestWithParam<TrailingCase> {};

TEST_P(Kf8StoredTrailingEntries, AreCutFromEveryRecord) {
    // Several text records, each holding less than a record's size of text
    // (so that no cut at the record size hides an entry left in it): an
    // entry kept moves every later position of the flow table and indexes.
    testbook::Kf8Book book = WrittenBook(1, true);
    book.parts[1].fragments[0].text += "<p>" + std::string(9000, 'w') + "</p>";
    testbook::Kf8Layout plain = testbook::LayoutKf8(book);
    plain.textRecords.clear();
    for (size_t at = 0; at < plain.text.size(); at += 3000) plain.textRecords.push_back(plain.text.substr(at, 3000));
    plain.r0.textRecordCount = static_cast<uint16_t>(plain.textRecords.size());
    ASSERT_GE(plain.textRecords.size(), 3u);
    testbook::Kf8Layout marked = plain;
    marked.r0.extraFlags = GetParam().flags;
    for (std::string& record : marked.textRecords) record += GetParam().entries;

    testbook::TempDir dir;
    ASSERT_EQ(mkdir((dir / "plain").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "marked").c_str(), 0755), 0);
    testbook::WriteFile(dir / "plain/w.azw3", testbook::BuildKf8File(plain));
    testbook::WriteFile(dir / "marked/w.azw3", testbook::BuildKf8File(marked));
    ASSERT_EQ(testbook::ConvertBook(dir / "plain/w.azw3", dir / "plain/out.html"), MOBI_OK);
    ASSERT_EQ(testbook::ConvertBook(dir / "marked/w.azw3", dir / "marked/out.html"), MOBI_OK);
    const std::string doc = testbook::ReadFile(dir / "marked/out.html");
    EXPECT_EQ(doc, testbook::ReadFile(dir / "plain/out.html"));
    EXPECT_EQ(doc.find("TTTTTT"), std::string::npos) << "an entry's bytes in the document";
    EXPECT_EQ(testbook::ReadFile(dir / "marked/out_files/font_2.ttf"), testbook::ReadFile(dir / "plain/out_files/font_2.ttf"));
}

INSTANTIATE_TEST_SUITE_P(
    Flags, Kf8StoredTrailingEntries,
    testing::Values(TrailingCase{"OneEntry", 2, testbook::TrailingEntry(7)},
                    TrailingCase{"MultibyteAndOneEntry", 3, testbook::MultibyteEntry("") + testbook::TrailingEntry(7)},
                    TrailingCase{"TwoEntries", 6, testbook::TrailingEntry(7) + testbook::TrailingEntry(7)}),
    [](const testing::TestParamInfo<TrailingCase>& info) { return std::string(info.param.name); });

// Record 0's bytes inside a built file.
size_t Record0At(const std::string& file) {
    return (uint32_t(uint8_t(file[78])) << 24) | (uint32_t(uint8_t(file[79])) << 16) |
           (uint32_t(uint8_t(file[80])) << 8) | uint8_t(file[81]);
}

struct BrokenBookCase {
    const char* name;
    std::function<void(testbook::Kf8Layout&)> layout;
    std::function<void(std::string&)> file;
};

void PrintTo(const BrokenBookCase& c, std::ostream* os) { *os << c.name; }

class Kf8BrokenBook : public testing::TestWithParam<BrokenBookCase> {};

// The file then holds what precedes a document and nothing of the book.
TEST_P(Kf8BrokenBook, GivesBadIndexBeforeTheDocumentIsWritten) {
    testbook::Kf8Layout layout = testbook::LayoutKf8(WrittenBook(2, true));
    if (GetParam().layout) GetParam().layout(layout);
    std::string file = testbook::BuildKf8File(layout);
    if (GetParam().file) GetParam().file(file);
    testbook::TempDir dir;
    testbook::WriteFile(dir / "b.azw3", file);
    EXPECT_EQ(testbook::ConvertBook(dir / "b.azw3", dir / "out.html"), MOBI_ERR_BAD_INDEX);
    EXPECT_EQ(testbook::ReadFile(dir / "out.html"), testbook::kHtmlPrologue);
}

const BrokenBookCase kBrokenBooks[] = {
    {"SkeletonIndexPastTheRecords", nullptr, [](std::string& f) { f.replace(Record0At(f) + 252, 4, Be32(60000)); }},
    {"NoFragmentIndex", nullptr, [](std::string& f) { f.replace(Record0At(f) + 248, 4, Be32(0xFFFFFFFFu)); }},
    {"FragmentIndexNamesTheText", nullptr, [](std::string& f) { f.replace(Record0At(f) + 248, 4, Be32(1)); }},
    {"FlowTableMissing", nullptr, [](std::string& f) { f.replace(Record0At(f) + 192, 4, Be32(1)); }},
    {"DataRecordsPastTheFile",
     [](testbook::Kf8Layout& l) { l.skeleton.header.replace(24, 4, Be32(50000)); }, nullptr},
    {"EntryCountPastTheRecord", [](testbook::Kf8Layout& l) { l.fragment.data[0].replace(24, 4, Be32(900)); }, nullptr},
    {"CncxOffsetPastTheCncx", [](testbook::Kf8Layout& l) { l.fragment.cncx[0].resize(4); }, nullptr},
    {"FragmentOutsideItsFlow", [](testbook::Kf8Layout& l) { l.fdst.replace(16, 4, Be32(100)); }, nullptr},
    {"FlowPastTheText", [](testbook::Kf8Layout& l) { l.fdst.replace(24, 4, Be32(1u << 24)); }, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, Kf8BrokenBook, testing::ValuesIn(kBrokenBooks),
                         [](const testing::TestParamInfo<BrokenBookCase>& info) { return std::string(info.param.name); });

}  // namespace
