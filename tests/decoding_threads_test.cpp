// The "threads" option: a conversion that decodes its text records on
// threads writes what one that starts none writes, byte for byte, for every
// book and every number of threads. Run under ThreadSanitizer by
// scripts/ci/tsan.sh (the suite's name).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/hostile_books.h"
#include "support/html_checks.h"
#include "support/large_books.h"
#include "support/huff_writer.h"
#include "support/output_rules.h"
#include "support/run_tool.h"
#include "support/textread_writer.h"

namespace {

using testbook::TempDir;

struct Outcome {
    int initRc = -1;
    int rc = -1;
    std::string cover;
    std::map<std::string, std::string> files;  // everything written, by relative path
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.initRc == b.initRc && a.rc == b.rc && a.cover == b.cover && a.files == b.files;
}

Outcome Convert(const std::string& book, const std::string& dir, const char* threads) {
    Outcome out;
    mkdir(dir.c_str(), 0777);
    MobiService* svc = CreateMobiService();
    if (svc == nullptr) return out;
    if (MobiServiceSetOption(svc, "threads", threads) != MOBI_OK) {
        FreeMobiService(svc);
        return out;
    }
    out.initRc = svc->Init(svc->data, book.c_str());
    if (out.initRc == MOBI_OK) out.rc = svc->MobiToHtml(svc->data, (dir + "/book.html").c_str());
    out.cover = testbook::TakeText(svc->GetCoverImageName(svc->data));
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
    out.files = hostile::Snapshot(dir);
    return out;
}

// Every book file of a folder (.mobi, .azw3, and the seeds' names).
std::vector<std::string> BooksIn(const std::string& dir) {
    std::vector<std::string> books;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return books;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name[0] != '.') books.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(books.begin(), books.end());
    return books;
}

// The book with record 5's offset moved just before record 4's: record 4
// then has no length, record 5 starts inside record 3, and the text goes on
// at record 6.
std::string WithTextHole(std::string book) {
    const size_t entry4 = 78 + 8 * 4;
    const size_t entry5 = 78 + 8 * 5;
    const uint32_t at4 = (uint32_t{uint8_t(book[entry4])} << 24) | (uint32_t{uint8_t(book[entry4 + 1])} << 16) |
                         (uint32_t{uint8_t(book[entry4 + 2])} << 8) | uint8_t(book[entry4 + 3]);
    const uint32_t at5 = at4 - 1;
    for (int k = 0; k < 4; ++k) book[entry5 + k] = static_cast<char>(at5 >> (24 - 8 * k));
    return book;
}

// Books long enough that their records are shared among threads: each
// compression, HUFF/CDIC with trailing entries, and one whose decoder fails
// partway (a record of nothing but trailing entries).
void WriteLongBooks(const std::string& dir) {
    std::string text = "<html><body>";
    for (int k = 0; text.size() < 700000; ++k) {
        text += "<p>line " + std::to_string(k) + " <a filepos=0000000100>link</a> caf\xC3\xA9 <img recindex=00001></p>";
    }
    text += "</body></html>";
    hostile::BookRecipe book;
    book.text = text;
    book.pictures = {hostile::TinyJpeg(), hostile::TinyPng()};
    book.coverOffset = 1;
    for (uint16_t compression : {1, 2, 17480}) {
        book.compression = compression;
        book.extraFlags = compression == 17480 ? 3 : 0;
        const std::string bytes = hostile::MakeBook(book);
        testbook::WriteFile(dir + "/long-" + std::to_string(compression) + ".mobi", bytes);
        // Text records that leave a hole: record 5 is listed before record
        // 4, so that neither is read and the records around them do not
        // touch. The threads read such records one by one.
        testbook::WriteFile(dir + "/long-hole-" + std::to_string(compression) + ".mobi", WithTextHole(bytes));
    }
    // Refused for its encoding once the text is decoded: no picture is
    // written, on threads (where pictures are written during the decoding)
    // as without.
    book.compression = 2;
    book.extraFlags = 0;
    book.encoding = 1200;
    testbook::WriteFile(dir + "/long-encoding-1200.mobi", hostile::MakeBook(book));
    book.encoding = 65001;
    // Old e-texts, a plain one (a page of its paragraphs) and an HTML one.
    testbook::TextReadOptions etext;
    etext.compression = 2;
    std::string plain;
    for (int k = 0; plain.size() < 400000; ++k) plain += "Line " + std::to_string(k) + " of the old text.\n\n";
    testbook::WriteFile(dir + "/long-etext-plain.pdb", testbook::TextReadBook(plain, etext));
    testbook::WriteFile(dir + "/long-etext-html.pdb", testbook::TextReadBook(text, etext));
    testbook::HuffBookOptions options;
    options.extraFlags = 2;
    const testbook::HuffDictionary d = testbook::HuffDictionary::ForText(text);
    std::vector<std::string> records;
    for (size_t at = 0; at < text.size(); at += 4096) {
        records.push_back(d.EncodeText(text.substr(at, 4096)) + testbook::TrailingEntry(3));
    }
    records[records.size() / 2] = testbook::TrailingEntry(40);
    testbook::WriteFile(dir + "/long-huff-failing.mobi", testbook::HuffBook(d, records, options));
}

TEST(ThreadedConversion, DecodingThreadsGiveTheSameOutput) {
    TempDir own;
    WriteLongBooks(own.path());
    std::vector<std::string> books = BooksIn(own.path());
    TempDir seeds;
    const testbook::ToolRun made = testbook::RunTool(FUZZ_SEED_BOOKS_PATH, {seeds.path()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::vector<std::string> seedBooks = BooksIn(seeds.path());
    ASSERT_FALSE(seedBooks.empty()) << "no fuzz seeds";
    books.insert(books.end(), seedBooks.begin(), seedBooks.end());
    TempDir large;
    const std::vector<std::string> largeBooks = testbook::WriteLargeBooks(large.path());
    books.insert(books.end(), largeBooks.begin(), largeBooks.end());
    for (const std::string& dir : {testbook::BooksDir(), testbook::Kf8BooksDir()}) {
        const std::vector<std::string> fixtures = BooksIn(dir);
        ASSERT_FALSE(fixtures.empty()) << "no fixture books in " << dir;
        books.insert(books.end(), fixtures.begin(), fixtures.end());
    }

    int converted = 0;
    for (size_t i = 0; i < books.size(); ++i) {
        TempDir out;
        const Outcome one = Convert(books[i], out / "1", "1");
        converted += one.rc == MOBI_OK;
        for (const char* threads : {"2", "3", "8"}) {
            const Outcome many = Convert(books[i], out / threads, threads);
            EXPECT_TRUE(many == one) << books[i] << " on " << threads << " threads: codes " << many.initRc << "/"
                                     << many.rc << " vs " << one.initRc << "/" << one.rc << ", " << many.files.size()
                                     << " vs " << one.files.size() << " files";
        }
    }
    EXPECT_GT(converted, 20);  // most books convert: their text is compared, not only their codes
}

}  // namespace
