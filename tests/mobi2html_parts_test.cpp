// mobi2html's parts over paths and text, in-process: which names count as
// HTML files, where pictures go, which pictures a conversion wrote, and the
// words of every failure.
#include <gtest/gtest.h>

#include <sched.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "book_lines.h"
#include "book_threads.h"
#include "failure_text.h"
#include "mobihtml/mobi_service.h"
#include "output_paths.h"
#include "picture_census.h"

namespace {

using namespace mobi2html;

// Test names from a case's `name` field.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    // googletest accepts only letters, digits and underscores in these names and wants them unique
    // within a suite, so a new case must have a `name` that fits.
    return info.param.name;
}

// The path is plain text to the check: no such file is made, and the expected answer depends on
// the spelling alone.
struct HtmlNameCase {
    const char* name;
    const char* path;
    bool html;
};

// googletest finds this overload through the namespace of its argument, so it has to stay beside
// the type. Without it a failing case would be printed as raw bytes.
void PrintTo(const HtmlNameCase& c, std::ostream* os) { *os << c.name; }

class HtmlNames : public testing::TestWithParam<HtmlNameCase> {};

TEST_P(HtmlNames, OnlyHtmlSuffixesInAnyCase) {
    // The path is streamed as well because the two booleans alone would not show which spelling
    // failed.
    EXPECT_EQ(IsHtmlName(GetParam().path), GetParam().html) << GetParam().path;
}

// The last suffix of the last path component decides. So "a.b.htm" passes, while "x.html/book"
// fails because the suffix belongs to a folder. "x.html5" shows that the suffix must match to its
// end, and "dir/.html" that a name made of nothing but the suffix does not count.
INSTANTIATE_TEST_SUITE_P(
    Mobi2HtmlParts, HtmlNames,
    testing::Values(HtmlNameCase{"html", "out/x.html", true}, HtmlNameCase{"htm", "x.htm", true},
                    HtmlNameCase{"xhtml", "x.xhtml", true}, HtmlNameCase{"upper", "X.HTML", true},
                    HtmlNameCase{"mixed", "x.XHtml", true}, HtmlNameCase{"two_dots", "a.b.htm", true},
                    HtmlNameCase{"epub", "b.epub", false}, HtmlNameCase{"pdf", "c.pdf", false},
                    HtmlNameCase{"txt", "notes.txt", false}, HtmlNameCase{"mobi", "b.mobi", false},
                    HtmlNameCase{"no_suffix", "out/html", false}, HtmlNameCase{"hidden", "dir/.html", false},
                    HtmlNameCase{"folder_suffix", "x.html/book", false},
                    HtmlNameCase{"html_then_more", "x.html.bak", false}, HtmlNameCase{"html5", "x.html5", false}),
    CaseName<HtmlNameCase>);

TEST(Mobi2HtmlParts, FoldersOfOutputs) {
    // The closing slash stays in the result, so a file name can be appended directly.
    EXPECT_EQ(FolderOf("out/x.html"), "out/");
    // Doubled slashes are kept as they were given; the path is cut after its last slash, not
    // normalized.
    EXPECT_EQ(FolderOf("a//b//x.html"), "a//b/");
    // A bare name yields "./" and not an empty string, which keeps the result usable as a path.
    EXPECT_EQ(FolderOf("x.html"), "./");
    EXPECT_EQ(FolderOf("/x.html"), "/");
    // Only the last suffix is dropped, so the dot inside "My.Book" survives.
    EXPECT_EQ(PictureFolder("out/My.Book.html"), "out/My.Book_files");
    EXPECT_EQ(PictureFolder("x.htm"), "x_files");
    // The dot here is in the folder's name. A search for the last dot of the whole path would
    // wrongly cut the result down to "a_files".
    EXPECT_EQ(PictureFolder("a.b/x"), "a.b/x_files");
    // Results come in the order of the books. The three books called x take x.html, x-2.html and
    // x-3.html. Then x-2.mobi finds x-2.html already taken and gets a number of its own,
    // x-2-2.html. A generated name therefore blocks later books just as a plain one does.
    EXPECT_EQ(BatchOutputs("out", {"a/x.mobi", "b/x.mobi", "x.prc", "x-2.mobi", "y"}),
              (std::vector<std::string>{"out/x.html", "out/x-2.html", "out/x-3.html", "out/x-2-2.html", "out/y.html"}));
}

// The census before a conversion against the one after it.
struct CensusCase {
    const char* name;
    // Each census pairs a file name with its stamp, so a file is followed from one census to the
    // other by its name.
    PictureCensus before, after;
    long pictures, fonts;
};

// The device is the same for every stamp, which leaves inode, size and time as the only things
// that can differ between two censuses.
FileStamp Stamp(uint64_t inode, int64_t size, time_t sec, long nsec = 0) {
    FileStamp s;
    s.device = 1;
    s.inode = inode;
    s.size = size;
    s.modified.tv_sec = sec;
    s.modified.tv_nsec = nsec;
    return s;
}

// The conversion started at second 1000.
const timespec kStart = {1000, 500};

void PrintTo(const CensusCase& c, std::ostream* os) { *os << c.name; }

class Census : public testing::TestWithParam<CensusCase> {};

TEST_P(Census, CountsOnlyWhatThisConversionWrote) {
    // A file counts when it is new, when its stamp differs from the earlier one, or when its time
    // is not before the start. The start matters only for the last of these: a file that is equal
    // in both censuses.
    const WrittenFiles written = CountWritten(GetParam().before, GetParam().after, kStart);
    EXPECT_EQ(written.pictures, GetParam().pictures);
    EXPECT_EQ(written.fonts, GetParam().fonts);
}

// In "empty_folder" the picture counts although its time, 900, is before the start, because it was
// not there earlier. "replaced_by_new_file" differs only in the inode, 5 against 7. In
// "five_of_many" image_1 and image_2 have new stamps and images 4, 5 and 6 are new, which makes 5;
// image_3 and image_9 are unchanged. In "pictures_and_fonts" font_2 is rewritten and font_3 is
// new, which makes 2 fonts, and notes.txt adds to neither count.
INSTANTIATE_TEST_SUITE_P(
    Mobi2HtmlParts, Census,
    testing::Values(
        CensusCase{"empty_folder", {}, {{"image_1.jpg", Stamp(5, 10, 900)}}, 1, 0},
        CensusCase{"nothing_written", {}, {}, 0, 0},
        CensusCase{"earlier_book_untouched",
                   {{"image_1.jpg", Stamp(5, 10, 900)}, {"image_2.jpg", Stamp(6, 10, 900)}},
                   {{"image_1.jpg", Stamp(5, 10, 900)}, {"image_2.jpg", Stamp(6, 10, 900)}},
                   0, 0},
        CensusCase{"size_changed", {{"image_1.jpg", Stamp(5, 10, 900)}}, {{"image_1.jpg", Stamp(5, 11, 900)}}, 1, 0},
        CensusCase{"time_changed", {{"image_1.jpg", Stamp(5, 10, 900)}},
                   {{"image_1.jpg", Stamp(5, 10, 900, 1)}}, 1, 0},
        CensusCase{"replaced_by_new_file", {{"image_1.jpg", Stamp(5, 10, 900)}},
                   {{"image_1.jpg", Stamp(7, 10, 900)}}, 1, 0},
        // Written again in the same clock tick as the earlier conversion:
        // nothing changed but the time is not before the start.
        CensusCase{"rewritten_within_a_tick", {{"image_1.jpg", Stamp(5, 10, 1000, 500)}},
                   {{"image_1.jpg", Stamp(5, 10, 1000, 500)}}, 1, 0},
        CensusCase{"five_of_many", {{"image_1.jpg", Stamp(1, 10, 900)}, {"image_2.jpg", Stamp(2, 10, 900)},
                                    {"image_3.jpg", Stamp(3, 10, 900)}, {"image_9.gif", Stamp(9, 10, 900)}},
                   {{"image_1.jpg", Stamp(1, 12, 1001)}, {"image_2.jpg", Stamp(2, 10, 1001)},
                    {"image_3.jpg", Stamp(3, 10, 900)}, {"image_9.gif", Stamp(9, 10, 900)},
                    {"image_4.png", Stamp(4, 10, 1001)}, {"image_5.png", Stamp(8, 10, 1001)},
                    {"image_6.png", Stamp(10, 10, 1001)}},
                   5, 0},
        // The newer format's fonts are counted apart; files the library
        // does not write are not counted.
        CensusCase{"pictures_and_fonts", {{"font_2.ttf", Stamp(3, 10, 900)}},
                   {{"image_1.jpg", Stamp(1, 10, 1001)}, {"font_2.ttf", Stamp(3, 12, 1001)},
                    {"font_3.otf", Stamp(4, 10, 1001)}, {"notes.txt", Stamp(5, 10, 1001)}},
                   1, 2}),
    CaseName<CensusCase>);

// One failure, the facts the file system gave, and the words for it.
struct FailureCase {
    const char* name;
    // The operation settles what a shared code means: MOBI_ERR_OPEN concerns the book under
    // MOBI_OP_INIT and the HTML file under MOBI_OP_MOBI_TO_HTML.
    int operation;
    int code;
    // These are made-up findings about the paths, so no case needs a real file, folder or full
    // disk.
    PathFacts facts;
    const char* text;
};

// This lets a case set a single fact inside the list of values. The parameter is a plain function
// pointer, so the lambdas passed to it cannot capture anything.
PathFacts Facts(void (*set)(PathFacts&)) {
    PathFacts f;
    set(f);
    return f;
}

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public testing::TestWithParam<FailureCase> {};

TEST_P(Failures, NameTheCauseAndThePath) {
    const FailureCase& c = GetParam();
    // The output path is the same for all cases, which is why the expected texts can name "out/"
    // as its folder and "out/x_files" as its picture folder.
    EXPECT_EQ(FailureText(c.operation, c.code, "out/x.html", c.facts), c.text);
}

// Several codes appear both with a fact and without one: the cause is added when it is known, and
// the sentence must still stand alone when it is not. A book that is a folder gets the same words
// under MOBI_ERR_OPEN and MOBI_ERR_NOT_MOBI, so that fact outranks the code. For a missing or
// misplaced output folder the text names the folder, not the HTML file.
INSTANTIATE_TEST_SUITE_P(
    Mobi2HtmlParts, Failures,
    testing::Values(
        FailureCase{"open_missing_book", MOBI_OP_INIT, MOBI_ERR_OPEN, Facts([](PathFacts& f) { f.bookErrno = ENOENT; }),
                    "cannot open the book: No such file or directory"},
        FailureCase{"open_unreadable_book", MOBI_OP_INIT, MOBI_ERR_OPEN,
                    Facts([](PathFacts& f) { f.bookErrno = EACCES; }), "cannot open the book: Permission denied"},
        FailureCase{"open_without_cause", MOBI_OP_INIT, MOBI_ERR_OPEN, PathFacts{}, "cannot open the book for reading"},
        FailureCase{"folder_as_book_not_mobi", MOBI_OP_INIT, MOBI_ERR_NOT_MOBI,
                    Facts([](PathFacts& f) { f.bookIsFolder = true; }), "is a folder, not a book"},
        FailureCase{"folder_as_book_open", MOBI_OP_INIT, MOBI_ERR_OPEN,
                    Facts([](PathFacts& f) { f.bookIsFolder = true; }), "is a folder, not a book"},
        FailureCase{"not_mobi", MOBI_OP_INIT, MOBI_ERR_NOT_MOBI, PathFacts{},
                    "not a MOBI book: type and creator are neither BOOKMOBI nor TEXtREAd"},
        FailureCase{"html_not_writable", MOBI_OP_MOBI_TO_HTML, MOBI_ERR_OPEN,
                    Facts([](PathFacts& f) { f.outputErrno = EACCES; }), "cannot write out/x.html: Permission denied"},
        FailureCase{"html_is_a_folder", MOBI_OP_MOBI_TO_HTML, MOBI_ERR_OPEN,
                    Facts([](PathFacts& f) { f.outputErrno = EISDIR; }), "cannot write out/x.html: Is a directory"},
        FailureCase{"html_is_the_book", MOBI_OP_MOBI_TO_HTML, MOBI_ERR_OPEN,
                    Facts([](PathFacts& f) { f.outputIsBook = true; }), "cannot write out/x.html: it is the book itself"},
        FailureCase{"html_without_cause", MOBI_OP_MOBI_TO_HTML, MOBI_ERR_OPEN, PathFacts{}, "cannot write out/x.html"},
        FailureCase{"folder_missing", MOBI_OP_MOBI_TO_HTML, MOBI_ERR_NO_FOLDER,
                    Facts([](PathFacts& f) { f.folderErrno = ENOENT; }), "the output folder out/ does not exist"},
        FailureCase{"folder_is_a_file", MOBI_OP_MOBI_TO_HTML, MOBI_ERR_NO_FOLDER,
                    Facts([](PathFacts& f) { f.folderErrno = ENOTDIR; }), "the output folder out/ is not a folder"},
        FailureCase{"folder_unreachable", MOBI_OP_MOBI_TO_HTML, MOBI_ERR_NO_FOLDER,
                    Facts([](PathFacts& f) { f.folderErrno = EACCES; }),
                    "the output folder out/ cannot be used: Permission denied"},
        FailureCase{"short_write", MOBI_OP_MOBI_TO_HTML, MOBI_ERR_SHORT_WRITE, PathFacts{},
                    "the HTML file or some pictures could not be written completely"},
        FailureCase{"short_write_picture_folder", MOBI_OP_MOBI_TO_HTML, MOBI_ERR_SHORT_WRITE,
                    Facts([](PathFacts& f) { f.pictureFolderErrno = EACCES; }),
                    "the HTML file or some pictures could not be written completely: "
                    "cannot write out/x_files/: Permission denied"},
        FailureCase{"short_write_picture_folder_is_a_file", MOBI_OP_MOBI_TO_HTML, MOBI_ERR_SHORT_WRITE,
                    Facts([](PathFacts& f) { f.pictureFolderIsFile = true; }),
                    "the HTML file or some pictures could not be written completely: out/x_files is not a folder"},
        FailureCase{"short_write_disk_full", MOBI_OP_MOBI_TO_HTML, MOBI_ERR_SHORT_WRITE,
                    Facts([](PathFacts& f) { f.noSpace = true; }),
                    "the HTML file or some pictures could not be written completely: No space left on device"},
        FailureCase{"cut_short", MOBI_OP_MOBI_TO_HTML, MOBI_ERR_TRUNCATED, PathFacts{}, "the book is cut short"},
        FailureCase{"bad_index", MOBI_OP_MOBI_TO_HTML, MOBI_ERR_BAD_INDEX, PathFacts{},
                    "broken book: unusable KF8 index or flow table"},
        FailureCase{"encrypted", MOBI_OP_MOBI_TO_HTML, MOBI_ERR_ENCRYPTED, PathFacts{}, "the book is encrypted"},
        // Facts about other paths do not leak into a code they do not explain.
        FailureCase{"encoding_ignores_facts", MOBI_OP_MOBI_TO_HTML, MOBI_ERR_ENCODING,
                    Facts([](PathFacts& f) { f.outputErrno = EACCES; }),
                    "unsupported text encoding: neither Windows-1252 nor UTF-8"}),
    CaseName<FailureCase>);

TEST(Mobi2HtmlParts, LinesOfAFailedBook) {
    Outcome o;
    // The byte e9 is é in Windows-1252 and is not valid UTF-8 here, so both lines below must show
    // it converted to c3 a9. The escape ends at the dot because a dot is not a hexadecimal digit;
    // a letter from a to f in its place would be read as part of it.
    o.book = "books/caf\xe9.mobi";
    o.output = "out/caf\xe9.html";
    o.rc = MOBI_ERR_TRUNCATED;
    o.message = "the book is cut short";
    EXPECT_EQ(PeopleLine(o), "mobi2html: books/caf\xc3\xa9.mobi: the book is cut short (code 12)\n");
    // A failed book keeps all its keys, with null or 0 for what was not produced. The intended
    // path stays in "target" while "output" is null, so a reader can tell a planned file from a
    // written one.
    EXPECT_EQ(JsonLine(o), "{\"path\":\"books/caf\xc3\xa9.mobi\",\"result\":12,\"message\":\"the book is cut short\","
                           "\"title\":null,\"author\":null,\"cover\":null,\"pictures\":0,\"fonts\":0,\"media\":0,"
                           "\"target\":\"out/caf\xc3\xa9.html\",\"output\":null,\"part\":null,\"metadata\":null}\n");
    // The plural follows the total, not the number done: 0 of 1 still reads "book".
    EXPECT_EQ(ProgressLine(412, 10000, 3), "412/10000 books, 3 failed");
    EXPECT_EQ(ProgressLine(0, 1, 0), "0/1 book, 0 failed");
}

}  // namespace

namespace {

struct ThreadsCase {
    const char* name;
    // A request of 0 means that no number was asked for, and the other two values then decide.
    long requested, cpus, booksAtOnce;
    long threads;
};

void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name; }

class BookThreadsTest : public testing::TestWithParam<ThreadsCase> {};

// --threads wins; otherwise the CPUs go to the books converted at once,
// up to eight each, and every book gets one at least.
TEST_P(BookThreadsTest, SharesTheCpus) {
    const ThreadsCase& c = GetParam();
    EXPECT_EQ(BookThreads(c.requested, c.cpus, c.booksAtOnce), c.threads);
}

// The share is a whole division held between 1 and 8: 15 CPUs for 2 books give 7, for 4 books 3,
// and for 32 books 0, which is raised to 1. One book on 15 CPUs is held to 8. A count of 0 books
// is treated as 1, so 6 CPUs give 6 and nothing is divided by zero. A requested 20 is returned as
// it is, beyond the limit of 8.
INSTANTIATE_TEST_SUITE_P(Cases, BookThreadsTest,
                         testing::Values(ThreadsCase{"one_book_few_cpus", 0, 4, 1, 4},
                                         ThreadsCase{"one_book_many_cpus", 0, 15, 1, 8},
                                         ThreadsCase{"one_cpu", 0, 1, 1, 1},
                                         ThreadsCase{"two_books_at_once", 0, 15, 2, 7},
                                         ThreadsCase{"four_books_at_once", 0, 15, 4, 3},
                                         ThreadsCase{"more_books_than_cpus", 0, 15, 32, 1},
                                         ThreadsCase{"none_at_once_counts_as_one", 0, 6, 0, 6},
                                         ThreadsCase{"requested_wins", 3, 15, 1, 3},
                                         ThreadsCase{"requested_past_the_default", 20, 15, 4, 20}),
                         CaseName<ThreadsCase>);

// The default counts the CPUs a process may run on, not those online: a
// thread held to one CPU (or two) sees one (or two), and one of its own
// threads, which starts with its mask, the same.
TEST(BookThreadsTest, CountsTheCpusTheThreadMayUse) {
    // The work runs in a thread of its own because the mask set below belongs to the calling
    // thread. The thread that runs the other tests keeps all its CPUs.
    std::thread([] {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        // An ASSERT inside the lambda leaves only the lambda; the join still happens and the
        // failure is still recorded.
        ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
        std::vector<int> allowed;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            // The numbers of the allowed CPUs are collected, not just their count, since they need
            // not start at 0 or be consecutive.
            if (CPU_ISSET(cpu, &mask)) allowed.push_back(cpu);
        }
        ASSERT_FALSE(allowed.empty());
        EXPECT_EQ(UsableCpus(), static_cast<long>(allowed.size()));
        // On a machine with a single allowed CPU the second round is skipped, so the test passes
        // there too.
        for (size_t held = 1; held <= 2 && held <= allowed.size(); ++held) {
            cpu_set_t some;
            CPU_ZERO(&some);
            // CPUs are picked from the allowed ones, because a mask without any permitted CPU is
            // refused by the system. The second round widens the mask from one CPU to two.
            for (size_t k = 0; k < held; ++k) CPU_SET(allowed[k], &some);
            ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
            EXPECT_EQ(UsableCpus(), static_cast<long>(held));
            long inChild = 0;
            // The new thread inherits the narrowed mask. The join comes before the value is read,
            // so the two threads do not race on it.
            std::thread([&inChild] { inChild = UsableCpus(); }).join();
            EXPECT_EQ(inChild, static_cast<long>(held));
        }
    }).join();
}

}  // namespace
