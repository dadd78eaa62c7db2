// Separate tables share nothing: eight threads convert the same books at
// once, each through its own MobiService, and every result (codes, getters,
// HTML bytes, picture files) equals that of a serial run. Run under
// ThreadSanitizer by scripts/ci/tsan.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/hostile_books.h"
#include "support/output_rules.h"

namespace {

using testbook::TempDir;

struct Outcome {
    int initRc = -1;
    int rc = -1;
    std::string title, author, cover;  // "(null)" for a null result
    std::map<std::string, std::string> files;  // everything written, by relative path
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.initRc == b.initRc && a.rc == b.rc && a.title == b.title && a.author == b.author &&
           a.cover == b.cover && a.files == b.files;
}

std::string Take(char* s) {
    if (s == nullptr) return "(null)";
    std::string copy = s;
    free(s);
    return copy;
}

// Converts `book` into <dir>/<name>.html; a fresh table for every book.
Outcome Convert(const std::string& book, const std::string& dir, const std::string& name) {
    Outcome out;
    MobiService* svc = CreateMobiService();
    if (svc == nullptr) return out;
    out.initRc = svc->Init(svc->data, book.c_str());
    if (out.initRc == MOBI_OK) out.rc = svc->MobiToHtml(svc->data, (dir + "/" + name + ".html").c_str());
    out.title = Take(svc->GetTitle(svc->data));
    out.author = Take(svc->GetAuthor(svc->data));
    out.cover = Take(svc->GetCoverImageName(svc->data));
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
    out.files = hostile::Snapshot(dir);
    return out;
}

std::vector<std::string> MobiFilesIn(const std::string& dir) {
    std::vector<std::string> books;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".mobi") == 0) books.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(books.begin(), books.end());
    return books;
}

// Books of the writer's that take paths the sample books do not: the
// Windows-1252 conversion, HUFF/CDIC with trailing entries, every picture type.
void WriteOwnBooks(const std::string& dir) {
    hostile::BookRecipe win;
    win.text = "<html><body><p>caf\xE9 \x80</p><a filepos=0000000012>x</a><img recindex=\"00002\"></body></html>";
    win.encoding = 1252;
    win.compression = 2;
    win.pictures = {hostile::TinyJpeg(), hostile::TinyPng(), hostile::TinyGif(),
                    hostile::TinyBmp(),  hostile::TinyTiff(), hostile::TinyIco()};
    win.coverOffset = 1;
    win.author = "M\xFCller, J\xFCrgen";
    testbook::WriteFile(dir + "/own-cp1252.mobi", hostile::MakeBook(win));

    hostile::BookRecipe huff = win;
    huff.encoding = 65001;
    huff.compression = 17480;
    huff.extraFlags = 3;
    std::string text;
    while (text.size() < 20000) text += "<p>line <a filepos=0000000100>link</a> <img recindex=00001></p>";
    huff.text = text;
    testbook::WriteFile(dir + "/own-huffcdic.mobi", hostile::MakeBook(huff));
}

TEST(ThreadedConversion, EightTablesAtOnceMatchASerialRun) {
    TempDir own;
    WriteOwnBooks(own.path());
    std::vector<std::string> books = MobiFilesIn(own.path());
    const std::vector<std::string> samples = MobiFilesIn(testbook::BooksDir());
    if (samples.empty()) GTEST_SKIP() << "no sample books";
    books.insert(books.end(), samples.begin(), samples.end());

    auto stem = [](const std::string& path) {
        std::string name = path.substr(path.find_last_of('/') + 1);
        return name.substr(0, name.size() - 5);
    };

    TempDir serialDir;
    std::vector<Outcome> serial;
    for (const std::string& book : books) {
        const std::string dir = serialDir / stem(book);
        mkdir(dir.c_str(), 0777);
        serial.push_back(Convert(book, dir, "book"));
    }

    constexpr int kThreads = 8;
    TempDir parallelDir;
    std::vector<std::vector<Outcome>> parallel(kThreads, std::vector<Outcome>(books.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread starts at another book, so different books and
            // the same book both run side by side.
            for (size_t k = 0; k < books.size(); ++k) {
                const size_t i = (k + static_cast<size_t>(t)) % books.size();
                const std::string dir = parallelDir / (std::to_string(t) + "-" + stem(books[i]));
                mkdir(dir.c_str(), 0777);
                parallel[t][i] = Convert(books[i], dir, "book");
            }
        });
    }
    for (std::thread& th : threads) th.join();

    for (size_t i = 0; i < books.size(); ++i) {
        EXPECT_EQ(serial[i].initRc, MOBI_OK) << books[i];
        EXPECT_EQ(serial[i].rc, MOBI_OK) << books[i];
        for (int t = 0; t < kThreads; ++t) {
            const Outcome& got = parallel[t][i];
            EXPECT_TRUE(got == serial[i]) << books[i] << " on thread " << t << ": codes " << got.initRc << "/"
                                         << got.rc << " vs " << serial[i].initRc << "/" << serial[i].rc << ", "
                                         << got.files.size() << " vs " << serial[i].files.size() << " files";
        }
    }
}

}  // namespace
