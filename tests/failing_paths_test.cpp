// Every way a call can fail, driven through the C interface the way a host
// drives it (Init, MobiToHtml, the getters, ClearUp), with what each leaves
// on disk. Run under LeakSanitizer, this also proves that no failing path
// leaks: failed Init, each refusing conversion step, and an allocation that
// fails anywhere in the conversion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "mobihtml/mobi_service.h"
#include "support/allocation_failure.h"
#include "support/book_writer.h"
#include "support/hostile_books.h"
#include "support/html_checks.h"
#include "support/output_rules.h"

namespace {

using hostile::BookRecipe;
using testbook::Be32;
using testbook::TempDir;

struct HostRun {
    int initRc = -1;
    int rc = -1;  // MobiToHtml, when Init gave 0; otherwise what it gives out of order
    std::string title, author, cover;
};

// The host's calling order; after a failed Init the host would stop, but a
// careless one calls on, and that must not crash or leak either. With
// failAt >= 0 the library's allocation number failAt fails.
HostRun Drive(const std::string& book, const std::string& html, long failAt = -1, bool* failed = nullptr) {
    HostRun r;
    MobiService* svc = CreateMobiService();
    if (svc == nullptr) return r;
    hostile::FailAllocation(failAt);
    r.initRc = svc->Init(svc->data, book.c_str());
    r.rc = svc->MobiToHtml(svc->data, html.c_str());
    char* title = svc->GetTitle(svc->data);
    char* author = svc->GetAuthor(svc->data);
    char* cover = svc->GetCoverImageName(svc->data);
    svc->ClearUp(svc->data);
    svc->ClearUp(svc->data);
    const bool hit = hostile::FailAllocation(-1);
    if (failed != nullptr) *failed = hit;
    FreeMobiService(svc);
    r.title = testbook::TakeText(title);
    r.author = testbook::TakeText(author);
    r.cover = testbook::TakeText(cover);
    return r;
}

std::string ReferenceText() {
    return "<html><body><p>caf\xC3\xA9</p><a filepos=0000000012>x</a><img recindex=\"00001\">< image x>"
           "</body></html>";
}

// A book that gets through every step: pictures, a cover, an author.
BookRecipe GoodRecipe() {
    BookRecipe recipe;
    recipe.text = ReferenceText();
    recipe.pictures = {hostile::TinyJpeg(), hostile::TinyPng()};
    recipe.coverOffset = 0;
    recipe.author = "Doe, John";
    return recipe;
}

std::string RefusedBook(const std::function<void(testbook::Record0&)>& edit) {
    testbook::Record0 r0;
    r0.textRecordCount = 1;
    r0.firstImageIndex = 2;
    r0.exth = {{100, "Doe, John", {}}, {201, Be32(0), {}}};
    edit(r0);
    return testbook::BuildBook(r0, {ReferenceText(), hostile::TinyJpeg(), "end"});
}

// 1200 PalmDOC text records of 13 KB, each a literal and back-references
// of 10 bytes at distance 1, expanding to 64 KB: 78 MB of text from a 16 MB
// book, five times its file, as a well-formed book may be.
std::string ExpandingTextBook() {
    std::string record = "a";
    for (int i = 0; i < 6600; ++i) record += testbook::Be16(0x8000 | (1 << 3) | 7);
    testbook::Record0 r0;
    r0.compression = 2;
    r0.textRecordCount = 1200;
    r0.textRecordSize = 65535;
    r0.title = "Overlap";
    std::vector<std::string> records(1200, record);
    records.push_back("end");
    return testbook::BuildBook(r0, records);
}

// The good book without its last 30 bytes: its last records start past the
// end of the file.
std::string CutBook() {
    const std::string whole = hostile::MakeBook(GoodRecipe());
    return whole.substr(0, whole.size() - 30);
}

// A HUFF/CDIC book whose 4200 two-byte records each expand to 65,534 bytes
// (two codes of one 32,767-byte phrase): 275 MB of text from 50 KB, past the
// 256 MB that any book may expand to whatever its size.
// 4200 HUFF/CDIC records of a record size of 65535, each two codes of a
// phrase of `phraseBytes`.
std::string ExpandingHuffBook(size_t phraseBytes) {
    hostile::HuffDictionary dict;
    dict.codeBits = 8;
    dict.cdicBits = 7;
    dict.phrases.push_back({std::string(phraseBytes, 'x'), true, {}});
    const std::vector<std::string> cdics = hostile::CdicRecords(dict);
    testbook::Record0 r0;
    r0.compression = 17480;
    r0.textRecordSize = 65535;
    r0.textRecordCount = 4200;
    std::vector<std::string> records(4200, hostile::EncodeCodes({0, 0}, 8));
    r0.firstHuffRecord = static_cast<uint32_t>(records.size() + 1);
    r0.huffRecordCount = static_cast<uint32_t>(1 + cdics.size());
    records.push_back(hostile::HuffRecord(8));
    records.insert(records.end(), cdics.begin(), cdics.end());
    records.push_back("end");
    return testbook::BuildBook(r0, records);
}

// kTheBook: the HTML path is the book's own path; kHardLink, kSymlink: it
// names the book through a link made at out/book.html.
enum class Target { kFolder, kMissingFolder, kHtmlIsAFolder, kTheBook, kHardLink, kSymlink };

struct Case {
    const char* what;
    std::function<std::string()> book;  // null: no book file at all
    Target target;
    int initRc;
    int rc;
    bool titleRead;                      // the metadata step ran before the failure
    bool authorRead;
    std::set<std::string> written;       // what the output folder holds afterwards
};

TEST(FailingPaths, EachResultCodeThroughTheCInterface) {
    const std::string xmlOnly = "book.html";
    const Case cases[] = {
        // Init
        {"no book file", nullptr, Target::kFolder, MOBI_ERR_OPEN, MOBI_ERR_STATE, false, false, {}},
        {"an empty file", [] { return std::string(); }, Target::kFolder, MOBI_ERR_NOT_MOBI, MOBI_ERR_STATE, false, false, {}},
        {"a file that ends inside the header", [] { return hostile::MakeBook(GoodRecipe()).substr(0, 67); },
         Target::kFolder, MOBI_ERR_NOT_MOBI, MOBI_ERR_STATE, false, false, {}},
        {"a Palm database of another type", [] { return testbook::BuildPdb({"text"}, {"Text", "DATAappl", {}, {}}); },
         Target::kFolder, MOBI_ERR_NOT_MOBI, MOBI_ERR_STATE, false, false, {}},
        // MobiToHtml, in the order of its steps
        {"the output folder does not exist", [] { return hostile::MakeBook(GoodRecipe()); }, Target::kMissingFolder,
         MOBI_OK, MOBI_ERR_NO_FOLDER, false, false, {}},
        // A file cut short is refused before record 0 is read; naming the
        // book as the HTML path is refused before even that.
        {"a file cut short", [] { return CutBook(); }, Target::kFolder, MOBI_OK, MOBI_ERR_TRUNCATED, false, false, {}},
        {"the HTML path is the cut book", [] { return CutBook(); }, Target::kTheBook, MOBI_OK, MOBI_ERR_OPEN, false,
         false, {}},
        {"compression 3", [] { return RefusedBook([](testbook::Record0& r) { r.compression = 3; }); },
         Target::kFolder, MOBI_OK, MOBI_ERR_COMPRESSION, false, false, {}},
        {"text record size 0", [] { return RefusedBook([](testbook::Record0& r) { r.textRecordSize = 0; }); },
         Target::kFolder, MOBI_OK, MOBI_ERR_RECORD_SIZE, false, false, {}},
        {"encrypted", [] { return RefusedBook([](testbook::Record0& r) { r.encryption = 2; }); }, Target::kFolder,
         MOBI_OK, MOBI_ERR_ENCRYPTED, false, false, {}},
        {"a Huffman group of one record",
         [] {
             return RefusedBook([](testbook::Record0& r) {
                 r.compression = 17480;
                 r.firstHuffRecord = 2;
                 r.huffRecordCount = 1;
             });
         },
         Target::kFolder, MOBI_OK, MOBI_ERR_HUFFMAN, false, false, {}},
        {"a Huffman group that ends with the last record",
         [] {
             return RefusedBook([](testbook::Record0& r) {
                 r.compression = 17480;
                 r.firstHuffRecord = 2;
                 r.huffRecordCount = 2;
             });
         },
         Target::kFolder, MOBI_OK, MOBI_ERR_HUFFMAN, false, false, {}},
        {"an HTML path that is a folder", [] { return RefusedBook([](testbook::Record0& r) { r.exth.clear(); }); },
         Target::kHtmlIsAFolder, MOBI_OK, MOBI_ERR_OPEN, true, false, {"book.html"}},
        // The cover is written by the metadata step, before the text is refused.
        {"text encoding 1200", [] { return RefusedBook([](testbook::Record0& r) { r.textEncoding = 1200; }); },
         Target::kFolder, MOBI_OK, MOBI_ERR_ENCODING, true, true, {xmlOnly, "book_files", "book_files/image_1.jpg"}},
        // Text past the larger of 256 MB and 8 times the file is refused
        // rather than held in memory; below 256 MB it is a book.
        {"text that expands past 256 MB", [] { return ExpandingHuffBook(32767); }, Target::kFolder, MOBI_OK,
         MOBI_ERR_INTERNAL, true, false, {xmlOnly}},
        // Records that could pass it together are refused before any is
        // expanded, however little they turn out to hold.
        {"records that could expand past 256 MB", [] { return ExpandingHuffBook(1); }, Target::kFolder, MOBI_OK,
         MOBI_ERR_INTERNAL, true, false, {xmlOnly}},
        {"78 MB of text from a 16 MB book", ExpandingTextBook, Target::kFolder, MOBI_OK, MOBI_OK, true, false,
         {xmlOnly}},
        // The HTML path names the book: refused before anything is read or
        // written, the book left whole.
        {"the HTML path is the book", [] { return hostile::MakeBook(GoodRecipe()); }, Target::kTheBook, MOBI_OK,
         MOBI_ERR_OPEN, false, false, {}},
        {"the HTML path is a hard link to the book", [] { return hostile::MakeBook(GoodRecipe()); },
         Target::kHardLink, MOBI_OK, MOBI_ERR_OPEN, false, false, {xmlOnly}},
        {"the HTML path is a symbolic link to the book", [] { return hostile::MakeBook(GoodRecipe()); },
         Target::kSymlink, MOBI_OK, MOBI_ERR_OPEN, false, false, {xmlOnly}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string book = dir / "book.mobi";
        if (c.book) testbook::WriteFile(book, c.book());
        const std::string out = dir / "out";
        mkdir(out.c_str(), 0777);
        if (c.target == Target::kHtmlIsAFolder) mkdir((out + "/book.html").c_str(), 0777);
        if (c.target == Target::kHardLink) {
            ASSERT_EQ(link(book.c_str(), (out + "/book.html").c_str()), 0);
        }
        if (c.target == Target::kSymlink) {
            ASSERT_EQ(symlink(book.c_str(), (out + "/book.html").c_str()), 0);
        }
        const std::string missing = dir / "missing";
        const std::string html = c.target == Target::kTheBook ? book
                                 : (c.target == Target::kMissingFolder ? missing : out) + "/book.html";
        const std::string bookBytes = c.book ? testbook::ReadFile(book) : std::string();

        const HostRun r = Drive(book, html);
        EXPECT_EQ(r.initRc, c.initRc);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.title != "(null)", c.titleRead) << r.title;
        EXPECT_EQ(r.author != "(null)", c.authorRead) << r.author;
        EXPECT_FALSE(testbook::Exists(missing)) << "a missing output folder is never created";
        if (c.book) {
            EXPECT_TRUE(testbook::ReadFile(book) == bookBytes) << "the book is never changed";
        }

        std::set<std::string> written;
        for (const auto& [path, bytes] : hostile::Snapshot(out)) written.insert(path);
        EXPECT_EQ(written, c.written);
        if (c.written.count(xmlOnly) != 0 && c.target == Target::kFolder && c.rc != MOBI_OK) {
            const std::string html = testbook::ReadFile(out + "/book.html");
            EXPECT_TRUE(html == testbook::kHtmlPrologue) << html.size() << " bytes: " << html.substr(0, 80);
        }
    }
}

// A recognised picture that cannot be written: every step still runs (the
// HTML file is whole, its links and picture tags rewritten, the other
// pictures written; the picture that failed has no name, as a refused
// record), and the conversion ends with code 2.
TEST(FailingPaths, PicturesThatCannotBeWrittenGiveCode2) {
    enum class Block { kNothing, kFolderIsAFile, kPictureIsALink };
    const struct {
        const char* what;
        Block block;
        int rc;
    } cases[] = {
        {"nothing in the way", Block::kNothing, MOBI_OK},
        {"the picture folder's path is a regular file", Block::kFolderIsAFile, MOBI_ERR_SHORT_WRITE},
        {"a symbolic link stands as the first picture", Block::kPictureIsALink, MOBI_ERR_SHORT_WRITE},
    };
    TempDir books;
    const std::string book = books / "book.mobi";
    testbook::WriteFile(book, hostile::MakeBook(GoodRecipe()));
    const std::string reference = books / "reference";
    mkdir(reference.c_str(), 0777);
    ASSERT_EQ(Drive(book, reference + "/book.html").rc, MOBI_OK);
    const std::string html = testbook::ReadFile(reference + "/book.html");
    ASSERT_NE(html.find("book_files/image_1.jpg"), std::string::npos);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string target = dir / "target";
        testbook::WriteFile(target, "not a picture");
        if (c.block == Block::kFolderIsAFile) testbook::WriteFile(dir / "book_files", "a file");
        if (c.block == Block::kPictureIsALink) {
            mkdir((dir / "book_files").c_str(), 0777);
            ASSERT_EQ(symlink(target.c_str(), (dir / "book_files/image_1.jpg").c_str()), 0);
        }
        const HostRun r = Drive(book, dir / "book.html");
        EXPECT_EQ(r.initRc, MOBI_OK);
        EXPECT_EQ(r.rc, c.rc);
        const std::string written = testbook::ReadFile(dir / "book.html");
        if (c.block == Block::kNothing) {
            EXPECT_EQ(r.cover, "book_files/image_1.jpg");
            EXPECT_TRUE(written == html);
        } else {
            EXPECT_EQ(r.cover, "(null)");
            EXPECT_EQ(written.compare(0, sizeof testbook::kHtmlPrologue - 1, testbook::kHtmlPrologue), 0);
            EXPECT_NE(written.find("<a href=\"#filepos12\">"), std::string::npos) << written;
            EXPECT_EQ(written.find("recindex"), std::string::npos) << written;
            EXPECT_EQ(written.compare(written.size() - 14, 14, "</body></html>"), 0) << written;
        }
        EXPECT_EQ(testbook::ReadFile(target), "not a picture");
        if (c.block == Block::kPictureIsALink) {
            EXPECT_EQ(testbook::ReadFile(dir / "book_files/image_2.png"), hostile::TinyPng());
        }
    }
}

// A tag that never closes across a large record, the classic way to make a
// backtracking search give up, is plain text to the hand-matched passes: the
// book converts.
TEST(FailingPaths, TagThatNeverClosesEndsWithACode) {
    TempDir dir;
    std::string text = "<";
    while (text.size() < 65000) text += "filepos=1 recindex=1 ";
    BookRecipe recipe;
    recipe.text = text;
    recipe.recordSize = 65535;
    recipe.pictures = {hostile::TinyJpeg()};
    testbook::WriteFile(dir / "book.mobi", hostile::MakeBook(recipe));
    const HostRun r = Drive(dir / "book.mobi", dir / "book.html");
    EXPECT_EQ(r.initRc, MOBI_OK);
    EXPECT_EQ(r.rc, MOBI_OK);
}

// One allocation fails, each in turn, from the first that Init makes to the
// last of the conversion. Every run ends with a code (Init: MOBI_OK,
// MOBI_ERR_STATE or MOBI_ERR_INTERNAL; MobiToHtml: MOBI_OK,
// MOBI_ERR_INTERNAL, or MOBI_ERR_SHORT_WRITE for a picture not written),
// obeys the output rules, and leaks nothing. One book per decoder, each with
// links, pictures and a cover, and two sample books.
TEST(FailingPaths, AnyAllocationMayFail) {
    BookRecipe huff = GoodRecipe();
    huff.compression = 17480;
    huff.extraFlags = 2;
    huff.encoding = 1252;
    huff.text = "<p>caf\xE9</p><a filepos=0000000003>x</a><img recindex=\"00002\">< image x></html>";
    BookRecipe palmdoc = GoodRecipe();
    palmdoc.compression = 2;
    palmdoc.text = "<p><a filepos=0000000003>one</a> <a filepos=0000000030>two</a></p><p>" +
                   std::string(300, 'x') + "</p><img recindex=00001></html>";
    TempDir books;
    std::vector<std::string> paths;
    for (const auto& [name, recipe] : {std::make_pair("huffcdic-cp1252", huff), std::make_pair("palmdoc", palmdoc),
                                       std::make_pair("plain", GoodRecipe())}) {
        paths.push_back(books / (std::string(name) + ".mobi"));
        testbook::WriteFile(paths.back(), hostile::MakeBook(recipe));
    }
    // Two fixture books: HUFF/CDIC with trailing entries, PalmDOC.
    for (const char* name : {"compiler-ncx-huffcdic.mobi", "manager-palmdoc.mobi"})
        paths.push_back(testbook::BooksDir() + "/" + name);

    for (const std::string& book : paths) {
        SCOPED_TRACE(book);
        TempDir dir;
        const std::string out = dir / "out";
        mkdir(out.c_str(), 0777);
        const std::map<std::string, std::string> before = hostile::Snapshot(out);

        long n = 0;
        for (;; ++n) {
            bool failed = false;
            const HostRun r = Drive(book, out + "/book.html", n, &failed);
            EXPECT_EQ(hostile::OutputRuleViolation(out, "book", before), "") << "allocation " << n;
            if (!failed) {
                // Past the last allocation: the conversion ran as usual.
                EXPECT_EQ(r.initRc, MOBI_OK);
                EXPECT_EQ(r.rc, MOBI_OK);
                break;
            }
            EXPECT_TRUE(r.initRc == MOBI_OK || r.initRc == MOBI_ERR_STATE || r.initRc == MOBI_ERR_INTERNAL)
                << "allocation " << n << ": Init gave " << r.initRc;
            if (r.initRc == MOBI_OK) {
                // A picture whose room cannot be had is a picture not written.
                EXPECT_TRUE(r.rc == MOBI_OK || r.rc == MOBI_ERR_INTERNAL || r.rc == MOBI_ERR_SHORT_WRITE)
                    << "allocation " << n << ": " << r.rc;
            }
            if (HasFailure()) break;
        }
        EXPECT_GT(n, 10) << "the conversion should allocate";
    }
}

}  // namespace
