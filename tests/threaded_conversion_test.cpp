// Separate tables share nothing: eight threads convert the same books at
// once, each through its own MobiService, and every result (codes, getters,
// HTML bytes, picture files) equals that of a serial run. Run under
// ThreadSanitizer by scripts/ci/tsan.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/hostile_books.h"
#include "support/html_checks.h"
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

// Converts `book` into <dir>/<name>.html; a fresh table for every book.
Outcome Convert(const std::string& book, const std::string& dir, const std::string& name) {
    Outcome out;
    MobiService* svc = CreateMobiService();
    if (svc == nullptr) return out;
    out.initRc = svc->Init(svc->data, book.c_str());
    if (out.initRc == MOBI_OK) out.rc = svc->MobiToHtml(svc->data, (dir + "/" + name + ".html").c_str());
    out.title = testbook::TakeText(svc->GetTitle(svc->data));
    out.author = testbook::TakeText(svc->GetAuthor(svc->data));
    out.cover = testbook::TakeText(svc->GetCoverImageName(svc->data));
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
    out.files = hostile::Snapshot(dir);
    return out;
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
    std::vector<std::string> books = testbook::MobiBookPaths(own.path());
    const std::vector<std::string> samples = testbook::MobiBookPaths(testbook::BooksDir());
    ASSERT_FALSE(samples.empty()) << "no fixture books in " << testbook::BooksDir();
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

namespace {

// A book with text, links and pictures, for conversions that share a path.
std::string SharedPathBook(const std::string& word) {
    hostile::BookRecipe recipe;
    std::string text = "<html><body>";
    while (text.size() < 30000) text += "<p>" + word + " <a filepos=0000000012>x</a><img recindex=\"00001\"></p>";
    recipe.text = text + "</body></html>";
    recipe.compression = 2;
    recipe.pictures = {hostile::TinyJpeg(), hostile::TinyPng()};
    recipe.coverOffset = 1;
    return hostile::MakeBook(recipe);
}

// Two books of different lengths and one HTML path for both, in a folder
// of their own.
struct SharedPath {
    SharedPath() {
        testbook::WriteFile(shortBook, SharedPathBook("a"));
        testbook::WriteFile(longBook, SharedPathBook("a much longer line of text"));
        mkdir((dir / "out").c_str(), 0777);
    }
    TempDir dir;
    const std::string shortBook = dir / "short.mobi";
    const std::string longBook = dir / "long.mobi";
    const std::string html = dir / "out" + "/book.html";
};

// Eight threads convert into one HTML path at once, again and again, while
// the file is overwritten and cut under each of them: every call ends with
// a code, and with one book the file ends as a single conversion leaves it.
TEST(ThreadedConversion, EightThreadsIntoOneHtmlPath) {
    const SharedPath paths;
    const std::string& shortBook = paths.shortBook;
    const std::string& longBook = paths.longBook;
    const std::string& html = paths.html;

    ASSERT_EQ(testbook::ConvertBook(shortBook, html), MOBI_OK);
    const std::string alone = testbook::ReadFile(html);

    for (const bool mixed : {true, false}) {
        SCOPED_TRACE(mixed ? "two books" : "one book");
        std::vector<int> codes(8 * 20, -1);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int k = 0; k < 20; ++k) {
                    const bool useLong = mixed && (t + k) % 2 == 1;
                    codes[t * 20 + k] = testbook::ConvertBook(useLong ? longBook : shortBook, html);
                }
            });
        }
        for (std::thread& th : threads) th.join();
        for (const int rc : codes) EXPECT_EQ(rc, MOBI_OK);
    }
    EXPECT_TRUE(testbook::ReadFile(html) == alone);
}

// Eight threads, let go together, convert into one HTML path whose picture
// folder is not there yet: each may find the folder missing and another
// make it before it looks again, and every call still writes its pictures.
// A fresh folder for each round, as the race is only at the first picture.
TEST(ThreadedConversion, EightThreadsMakeOnePictureFolder) {
    const SharedPath paths;
    const int kRounds = 200;
    const int kThreads = 8;
    std::vector<int> codes(kRounds * kThreads, -1);
    for (int round = 0; round < kRounds; ++round) {
        const std::string out = paths.dir / ("fresh" + std::to_string(round));
        ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
        const std::string html = out + "/book.html";
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                codes[round * kThreads + t] = testbook::ConvertBook(paths.shortBook, html);
            });
        }
        for (std::thread& th : threads) th.join();
    }
    for (int k = 0; k < kRounds * kThreads; ++k) EXPECT_EQ(codes[k], MOBI_OK) << "round " << k / kThreads;
}

// Two processes convert into one HTML path at once: neither dies of a
// signal, and each call ends with a code.
TEST(ThreadedConversion, TwoProcessesIntoOneHtmlPath) {
    const SharedPath paths;
    const std::string& shortBook = paths.shortBook;
    const std::string& longBook = paths.longBook;
    const std::string& html = paths.html;
    const int kRounds = 40;

    // No other thread runs here, so the child may allocate after fork.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Each side's first code that is not MOBI_OK, for the message (the
    // child's as its exit status).
    if (child == 0) {
        int first = MOBI_OK;
        for (int k = 0; k < kRounds; ++k) {
            const int rc = testbook::ConvertBook(longBook, html);
            if (first == MOBI_OK) first = rc;
        }
        _exit(first == MOBI_OK ? 0 : first < 0 || first > 255 ? 255 : first);
    }
    int failures = 0;
    int first = MOBI_OK;
    for (int k = 0; k < kRounds; ++k) {
        const int rc = testbook::ConvertBook(shortBook, html);
        failures += rc != MOBI_OK;
        if (first == MOBI_OK) first = rc;
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's conversions did not all succeed: its first code";
    EXPECT_EQ(failures, 0) << "first code " << first;
}

}  // namespace
