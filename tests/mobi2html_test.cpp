// mobi2html as a person runs it: the built binary, its exit statuses, the
// lines it prints and its JSON.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/run_tool.h"

namespace {

using testbook::Mobi2Html;
using testbook::TempDir;
using testbook::ToolRun;

bool IsDir(const std::string& path) {
    struct stat st;
    // `stat` follows symbolic links, so a link to a folder counts as one, and a path that does not
    // exist gives false.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A Palm database that is neither a MOBI book nor an e-text.
std::string NotMobi() {
    std::string bytes = testbook::PlainTextBook("<html><body>x</body></html>");
    // Bytes 60 to 67 of a Palm database header hold the type and the creator, four bytes each.
    // Eight bytes replace eight, so the rest of the file keeps its place and only the
    // identification is wrong.
    bytes.replace(60, 8, "DATAappl");
    return bytes;
}

// A valid book matters even in tests that expect a refusal: if the tool went on by mistake, it
// would have something to convert and the stray output would be noticed.
std::string SmallBook() { return testbook::PlainTextBook("<html><body><p>small</p></body></html>"); }

// Test names from a case's `name` field.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// Used only to label failed checks. The quotes keep an empty argument, or one with spaces,
// recognizable in the message.
std::string Quoted(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += " '" + a + "'";
    return s;
}

TEST(Mobi2HtmlCli, HelpAndVersionGoToStdout) {
    for (const char* flag : {"--help", "-h"}) {
        // The book does not exist, so exit status 0 and an empty stderr show that the help option
        // wins before any path is looked at.
        const ToolRun run = Mobi2Html({flag, "ignored.mobi"});
        EXPECT_EQ(run.exitCode, 0) << flag;
        // `rfind` with position 0 can match only at the very start, which makes it a test for a
        // prefix. The result 0 means the output begins with this text.
        EXPECT_EQ(run.out.rfind("Usage: mobi2html [-nq] [--part=PART] [--json] BOOK [OUT.html]\n", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("[-j N] -o OUTDIR BOOK..."), std::string::npos);
        EXPECT_NE(run.out.find("--json"), std::string::npos);
        EXPECT_NE(run.out.find("--jobs N"), std::string::npos);
        EXPECT_NE(run.out.find("--threads N"), std::string::npos);
        EXPECT_NE(run.out.find("Exit status"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
    // The caller owns the returned string, so it is copied into a `std::string` first and then
    // released with `free`.
    char* notice = GetMobiCopyright();
    ASSERT_NE(notice, nullptr);
    const std::string noticeLine = std::string(notice) + "\n";
    free(notice);
    for (const char* flag : {"--version", "-V"}) {
        const ToolRun run = Mobi2Html({flag});
        EXPECT_EQ(run.exitCode, 0) << flag;
        // This is an ASSERT, as is the one on the line end, because the checks after them cut the
        // output at positions that would mean nothing otherwise.
        ASSERT_EQ(run.out.rfind("mobi2html ", 0), 0u) << run.out;
        const size_t eol = run.out.find('\n');
        ASSERT_NE(eol, std::string::npos);
        // The line end must lie beyond the name and its space, which proves that at least one
        // character follows without fixing the version itself.
        EXPECT_GT(eol, strlen("mobi2html ")) << "a version number follows the name";
        // Everything after the first line has to equal the library's own notice, so extra lines
        // would fail here as well.
        EXPECT_EQ(run.out.substr(eol + 1), noticeLine);
        EXPECT_EQ(run.err, "");
    }
}

struct UsageCase {
    const char* name;
    // The arguments are given without --json; the test adds it itself for its second run.
    std::vector<std::string> args;
    // Only the first line of stderr is kept here. The test appends the pointer to --help, which is
    // the same for every case.
    const char* message;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageErrors : public testing::TestWithParam<UsageCase> {};

// Exit status 2, the message and the pointer to --help on stderr, nothing
// converted or created.
TEST_P(UsageErrors, ExitTwoAndConvertNothing) {
    const UsageCase& c = GetParam();
    TempDir cwd;
    // The book is real and named by most cases, so the missing a.html further down shows a refusal
    // and not merely a book that could not be read.
    testbook::WriteFile(cwd / "a.mobi", SmallBook());
    for (bool json : {false, true}) {
        std::vector<std::string> args = c.args;
        // The option goes to the front because some cases end in an option that lacks its value.
        // After a final "-o", an appended --json could be taken for the folder and hide the error
        // under test.
        if (json) args.insert(args.begin(), "--json");
        const ToolRun run = Mobi2Html(args, cwd.path());
        EXPECT_EQ(run.exitCode, 2) << Quoted(args);
        // Usage errors stay on stderr even with --json, unlike the failure of a book, which
        // becomes an object on stdout.
        EXPECT_EQ(run.out, "") << Quoted(args);
        EXPECT_EQ(run.err, std::string(c.message) + "Try 'mobi2html --help' for more information.\n")
            << Quoted(args);
        // Several cases name outdir and a book correctly and are wrong only in a number, so all
        // options have to be checked before the folder is created.
        EXPECT_FALSE(testbook::Exists(cwd / "outdir")) << Quoted(args);
        EXPECT_FALSE(testbook::Exists(cwd / "a.html")) << Quoted(args);
    }
}

// Values are tried in each form the options accept: separate ("-j 0"), attached ("-jmany") and
// after an equals sign ("--jobs=-2"). The message repeats the value alone, without the option. The
// limits are tested from just outside: 0 below the lowest number of jobs or threads, and 65 above
// the 64 threads allowed. 99999999999 does not fit in 32 bits and must be refused, not cut down to
// some smaller number.
INSTANTIATE_TEST_SUITE_P(
    Mobi2HtmlCli, UsageErrors,
    testing::Values(
        UsageCase{"no_arguments", {}, "mobi2html: no book given\n"},
        UsageCase{"unknown_option", {"--frobnicate", "a.mobi"}, "mobi2html: unknown option: --frobnicate\n"},
        UsageCase{"lone_dash", {"-"}, "mobi2html: unknown option: -\n"},
        UsageCase{"o_without_folder", {"a.mobi", "-o"}, "mobi2html: option needs a folder: -o\n"},
        UsageCase{"output_dir_without_folder", {"--output-dir"}, "mobi2html: option needs a folder: --output-dir\n"},
        UsageCase{"folder_without_book", {"-o", "outdir"}, "mobi2html: no book given\n"},
        UsageCase{"empty_folder", {"--output-dir=", "a.mobi"}, "mobi2html: the output folder is empty\n"},
        UsageCase{"three_paths", {"a.mobi", "b.html", "c.mobi"},
                  "mobi2html: too many arguments; use -o OUTDIR to convert several books\n"},
        UsageCase{"j_without_number", {"-o", "outdir", "a.mobi", "-j"}, "mobi2html: option needs a number: -j\n"},
        UsageCase{"j_zero", {"-j", "0", "-o", "outdir", "a.mobi"},
                  "mobi2html: the number of jobs must be a whole number from 1: 0\n"},
        UsageCase{"j_word", {"-jmany", "-o", "outdir", "a.mobi"},
                  "mobi2html: the number of jobs must be a whole number from 1: many\n"},
        UsageCase{"jobs_negative", {"--jobs=-2", "-o", "outdir", "a.mobi"},
                  "mobi2html: the number of jobs must be a whole number from 1: -2\n"},
        UsageCase{"jobs_huge", {"--jobs", "99999999999", "-o", "outdir", "a.mobi"},
                  "mobi2html: the number of jobs must be a whole number from 1: 99999999999\n"},
        UsageCase{"threads_without_number", {"a.mobi", "--threads"}, "mobi2html: option needs a number: --threads\n"},
        UsageCase{"threads_zero", {"--threads=0", "a.mobi"},
                  "mobi2html: the number of threads must be a whole number from 1 to 64: 0\n"},
        UsageCase{"threads_past_the_most", {"--threads", "65", "a.mobi"},
                  "mobi2html: the number of threads must be a whole number from 1 to 64: 65\n"},
        UsageCase{"threads_word", {"--threads=all", "a.mobi"},
                  "mobi2html: the number of threads must be a whole number from 1 to 64: all\n"}),
    CaseName<UsageCase>);

// An output named on the command line that is not an HTML file, or is a
// folder: refused with exit status 2 before anything is written.
struct RefusedCase {
    const char* name;
    std::vector<std::string> args;        // run in a folder holding a.mobi
    std::vector<std::string> folders;     // made first
    std::vector<std::string> files;       // made first, with "keep" in them
    // This is the whole of stderr, since a refused output is not followed by the pointer to
    // --help.
    const char* message;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedOutputs : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedOutputs, LeaveEverythingAsItWas) {
    const RefusedCase& c = GetParam();
    TempDir cwd;
    testbook::WriteFile(cwd / "a.mobi", SmallBook());
    for (const std::string& f : c.folders) mkdir((cwd / f).c_str(), 0777);
    // The known content lets the check after the run tell an untouched file from one that was
    // emptied or rewritten.
    for (const std::string& f : c.files) testbook::WriteFile(cwd / f, "keep");
    const ToolRun run = Mobi2Html(c.args, cwd.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message);
    for (const std::string& f : c.files) EXPECT_EQ(testbook::ReadFile(cwd / f), "keep") << f;
    // These are the default HTML file and the picture folders that the outputs named in the cases
    // would lead to, for example b_files for b.epub.
    for (const char* made : {"a.html", "a_files", "b_files", "c_files", "notes_files", "existdir_files"}) {
        // A path that the case made itself is bound to exist and is left out:
        // "default_output_is_a_folder" creates a.html as a folder.
        if (std::find(c.folders.begin(), c.folders.end(), made) == c.folders.end()) {
            EXPECT_FALSE(testbook::Exists(cwd / made)) << made;
        }
    }
}

// The name is judged even when nothing exists there, as notes.txt shows. A folder is reported as a
// folder whether or not its name ends in .html. The advice to use -o appears only when two paths
// were given, since a second path may have been meant as another book.
INSTANTIATE_TEST_SUITE_P(
    Mobi2HtmlCli, RefusedOutputs,
    testing::Values(
        RefusedCase{"epub", {"a.mobi", "b.epub"}, {}, {"b.epub"},
                    "mobi2html: b.epub: not an HTML file name (.html, .htm or .xhtml), not overwritten; "
                    "use -o OUTDIR to convert several books\n"},
        RefusedCase{"pdf", {"a.mobi", "c.pdf"}, {}, {"c.pdf"},
                    "mobi2html: c.pdf: not an HTML file name (.html, .htm or .xhtml), not overwritten; "
                    "use -o OUTDIR to convert several books\n"},
        RefusedCase{"txt_not_there", {"a.mobi", "notes.txt"}, {}, {},
                    "mobi2html: notes.txt: not an HTML file name (.html, .htm or .xhtml), not overwritten; "
                    "use -o OUTDIR to convert several books\n"},
        RefusedCase{"second_book", {"a.mobi", "b.mobi"}, {}, {"b.mobi"},
                    "mobi2html: b.mobi: not an HTML file name (.html, .htm or .xhtml), not overwritten; "
                    "use -o OUTDIR to convert several books\n"},
        RefusedCase{"existing_folder", {"a.mobi", "existdir"}, {"existdir"}, {},
                    "mobi2html: existdir: is a folder, not an HTML file; use -o OUTDIR to convert several books\n"},
        RefusedCase{"folder_named_html", {"a.mobi", "existdir.html"}, {"existdir.html"}, {},
                    "mobi2html: existdir.html: is a folder, not an HTML file; "
                    "use -o OUTDIR to convert several books\n"},
        // One path: the default output is a folder; no advice on -o.
        RefusedCase{"default_output_is_a_folder", {"a.mobi"}, {"a.html"}, {},
                    "mobi2html: a.html: is a folder, not an HTML file\n"}),
    CaseName<RefusedCase>);

// An HTML name that holds a MOBI book is not written over either.
TEST(Mobi2HtmlCli, RefusesToWriteOverABook) {
    TempDir dir;
    const std::string book = SmallBook();
    testbook::WriteFile(dir / "a.mobi", book);
    // The name passes as HTML, so only the content can reveal that a book would be lost.
    testbook::WriteFile(dir / "b.html", book);
    const ToolRun two = Mobi2Html({dir / "a.mobi", dir / "b.html"});
    EXPECT_EQ(two.exitCode, 2);
    EXPECT_EQ(two.out, "");
    EXPECT_EQ(two.err, "mobi2html: " + (dir / "b.html") +
                           ": is a MOBI book, not overwritten; use -o OUTDIR to convert several books\n");
    // The whole content is compared, because opening the file for writing would already have
    // emptied it even if the tool stopped afterwards.
    EXPECT_EQ(testbook::ReadFile(dir / "b.html"), book);
    // A book whose default output is the book itself; one path, no advice.
    const ToolRun one = Mobi2Html({"b.html"}, dir.path());
    EXPECT_EQ(one.exitCode, 2);
    EXPECT_EQ(one.err, "mobi2html: b.html: is a MOBI book, not overwritten\n");
    // The source and the default output are the same path here, so a conversion would have
    // destroyed its own input.
    EXPECT_EQ(testbook::ReadFile(dir / "b.html"), book);
}

// A failing book's line names the path concerned and the cause, in words
// for people on stderr and as a JSON object on stdout with --json.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;      // run in a folder holding small.mobi
    // A null pointer means that nothing has to be prepared. The functions are lambdas without
    // captures, which convert to this plain pointer type; all they need comes in through the
    // folder.
    void (*prepare)(const TempDir&);    // made first, as root
    // Root is not held back by permission bits, so the cases that expect "Permission denied" would
    // not fail in that way under root.
    bool unprivileged;                  // run without root's rights (as nobody when run as root)
    // The same number is expected in both forms: after "code" in the line for people and as
    // "result" in the JSON object.
    int code;
    const char* book;
    const char* message;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureMessages : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureMessages, NameThePathAndTheCause) {
    const FailureCase& c = GetParam();
    TempDir cwd;
    // The tool may run as another user than the one who made the folder, so others need the right
    // to enter it. Without that, every unprivileged case would fail at the folder and not at the
    // path it is about.
    chmod(cwd.path().c_str(), 0755);
    testbook::WriteFile(cwd / "small.mobi", SmallBook());
    // The mode is set explicitly so that the umask of the test run cannot make the book unreadable
    // for the other user.
    chmod((cwd / "small.mobi").c_str(), 0644);
    // This runs after the modes above are set, so a case can narrow the rights again without
    // having them overwritten.
    if (c.prepare != nullptr) c.prepare(cwd);
    testbook::ToolSetup setup;
    setup.unprivileged = c.unprivileged;

    const ToolRun run = Mobi2Html(c.args, cwd.path(), setup);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "mobi2html: " + std::string(c.book) + ": " + c.message + " (code " +
                           std::to_string(c.code) + ")\n");

    // The second run uses the same folder without preparing it again. It can meet the same failure
    // only if the first run left the folder's state as it found it.
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    const ToolRun json = Mobi2Html(args, cwd.path(), setup);
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(json.err, "") << "with --json, failures go to stdout";
    // Only the start of the object is compared, up to the message; the fields after it are left
    // open. The message is put in unescaped, so a case must not use one that contains quotes or
    // backslashes.
    EXPECT_EQ(json.out.rfind("{\"path\":\"" + std::string(c.book) + "\",\"result\":" + std::to_string(c.code) +
                                 ",\"message\":\"" + c.message + "\",",
                             0),
              0u)
        << json.out;
}

// MOBI_ERR_OPEN appears for the book and for the output, and the words tell them apart: the line
// begins with the book in both, while an output failure names the output path within the message.
// /dev/full can be opened but refuses each write for lack of space, so that failure comes from
// writing and not from opening.
INSTANTIATE_TEST_SUITE_P(
    Mobi2HtmlCli, FailureMessages,
    testing::Values(
        FailureCase{"missing_book", {"missing.mobi"}, nullptr, false, MOBI_ERR_OPEN, "missing.mobi",
                    "cannot open the book: No such file or directory"},
        FailureCase{"unreadable_book", {"secret.mobi"},
                    [](const TempDir& d) {
                        // The file is written first and closed to readers afterwards, since the
                        // test has to fill it before the rights go away.
                        testbook::WriteFile(d / "secret.mobi", SmallBook());
                        chmod((d / "secret.mobi").c_str(), 0200);  // no one may read it
                    },
                    true, MOBI_ERR_OPEN, "secret.mobi", "cannot open the book: Permission denied"},
        FailureCase{"folder_as_book", {"shelf"}, [](const TempDir& d) { mkdir((d / "shelf").c_str(), 0777); }, false,
                    MOBI_ERR_NOT_MOBI, "shelf", "is a folder, not a book"},
        // A FIFO is never opened for reading: neither as the book nor when
        // the HTML path is checked for a book; writing into one that nothing
        // reads would wait for ever.
        FailureCase{"fifo_as_book", {"pipe.mobi"}, [](const TempDir& d) { mkfifo((d / "pipe.mobi").c_str(), 0644); },
                    false, MOBI_ERR_NOT_MOBI, "pipe.mobi", "is not a regular file (a FIFO or a device), not a book"},
        FailureCase{"output_fifo_nothing_reads", {"small.mobi", "pipe.html"},
                    [](const TempDir& d) { mkfifo((d / "pipe.html").c_str(), 0644); }, false, MOBI_ERR_OPEN,
                    "small.mobi", "cannot write pipe.html: it is a FIFO that nothing reads"},
        FailureCase{"not_a_mobi_book", {"palmdoc.pdb"},
                    [](const TempDir& d) { testbook::WriteFile(d / "palmdoc.pdb", NotMobi()); }, false,
                    MOBI_ERR_NOT_MOBI, "palmdoc.pdb", "not a MOBI book: type and creator are neither BOOKMOBI nor TEXtREAd"},
        FailureCase{"output_folder_missing", {"small.mobi", "out/x.html"}, nullptr, false, MOBI_ERR_NO_FOLDER,
                    "small.mobi", "the output folder out/ does not exist"},
        FailureCase{"output_not_writable", {"small.mobi", "out/x.html"},
                    [](const TempDir& d) {
                        // The folder is made first and then set to exactly 0555, whatever the
                        // umask was. It can still be entered, so the failure is about creating
                        // x.html and not about a missing folder.
                        mkdir((d / "out").c_str(), 0777);
                        chmod((d / "out").c_str(), 0555);  // no one may write in it
                    },
                    true, MOBI_ERR_OPEN, "small.mobi",
                    "cannot write out/x.html: Permission denied"},
        FailureCase{"output_fills_the_disk", {"small.mobi", "full.html"},
                    [](const TempDir& d) { symlink("/dev/full", (d / "full.html").c_str()); }, false,
                    MOBI_ERR_SHORT_WRITE, "small.mobi",
                    "the HTML file or some pictures could not be written completely"}),
    CaseName<FailureCase>);

// Books that cannot be opened: one line each on stderr, the count on
// stdout, exit status 1, and the other books are still tried.
TEST(Mobi2HtmlCli, BatchReportsEveryFailedBook) {
    TempDir dir;
    testbook::WriteFile(dir / "palmdoc.pdb", NotMobi());
    // None of the three levels exists yet, so this also covers the creation of parent folders.
    const std::string out = dir / "deep/er/out";
    const ToolRun run = Mobi2Html({"-o", out, dir / "missing.mobi", dir / "palmdoc.pdb"});
    EXPECT_EQ(run.exitCode, 1);
    // The two lines are expected in the order of the arguments, and the second one proves that the
    // first failure did not end the batch.
    EXPECT_EQ(run.err,
              "mobi2html: " + (dir / "missing.mobi") + ": cannot open the book: No such file or directory (code 1)\n"
              "mobi2html: " + (dir / "palmdoc.pdb") +
                  ": not a MOBI book: type and creator are neither BOOKMOBI nor TEXtREAd (code 4)\n");
    EXPECT_EQ(run.out, "0 of 2 books converted, 2 failed\n");
    // The folder is created although no book was converted, so it does not depend on a success.
    EXPECT_TRUE(IsDir(out)) << "OUTDIR and its parents are created";

    const ToolRun one = Mobi2Html({"--output-dir=" + out, dir / "missing.mobi"});
    EXPECT_EQ(one.exitCode, 1);
    // One book given with an output folder is still a batch and gets its count. The noun follows
    // the total of 1, hence "book".
    EXPECT_EQ(one.out, "0 of 1 book converted, 1 failed\n");
}

// A FIFO among the books of a parallel batch: refused at once, the other
// books converted.
TEST(Mobi2HtmlCli, BatchWithAFifoAmongTheBooks) {
    TempDir dir;
    testbook::WriteFile(dir / "a.mobi", SmallBook());
    testbook::WriteFile(dir / "b.mobi", SmallBook());
    // Without the FIFO the tool would report a missing file, so the rest of the test would make no
    // sense.
    ASSERT_EQ(mkfifo((dir / "pipe.mobi").c_str(), 0644), 0);
    // Four jobs for three books leave more workers than work. Opening a FIFO that nobody writes to
    // would block its worker, and the tool would then never finish.
    const ToolRun run = Mobi2Html({"-j", "4", "-o", "out", "a.mobi", "pipe.mobi", "b.mobi"}, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "mobi2html: pipe.mobi: is not a regular file (a FIFO or a device), not a book (code 4)\n");
    // The count is searched for and not compared with the whole output, because the converted
    // books may print lines of their own.
    EXPECT_NE(run.out.find("2 of 3 books converted, 1 failed"), std::string::npos) << run.out;
    // One good book stands before the FIFO and one after it, so both sides of the failure are
    // checked.
    EXPECT_TRUE(testbook::Exists(dir / "out/a.html"));
    EXPECT_TRUE(testbook::Exists(dir / "out/b.html"));
}

TEST(Mobi2HtmlCli, SingleBookFailureHasNoCount) {
    TempDir dir;
    const ToolRun run = Mobi2Html({dir / "missing.mobi"}, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    // Without -o a single book is no batch: its own line on stderr says everything, and stdout
    // stays empty for want of a result.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "mobi2html: " + (dir / "missing.mobi") + ": cannot open the book: No such file or directory (code 1)\n");
}

// OUTDIR in the way of a file: one line for people; with --json one object
// per book, each failing for want of its folder.
TEST(Mobi2HtmlCli, OutputFolderThatCannotBeMade) {
    TempDir dir;
    testbook::WriteFile(dir / "file", "x");
    // The path is once the file itself and once a folder below it. Both must give the same cause,
    // "Not a directory".
    for (const std::string& out : {dir / "file", dir / "file/sub"}) {
        const ToolRun run = Mobi2Html({"-o", out, dir / "missing.mobi"});
        EXPECT_EQ(run.exitCode, 1) << out;
        EXPECT_EQ(run.out, "") << out;
        // The missing book is not mentioned, which shows that the folder is made before any book
        // is opened and that its failure ends the run.
        EXPECT_EQ(run.err, "mobi2html: cannot create " + out + ": Not a directory\n") << out;

        // Neither book exists here, yet each object carries the folder's failure and not "cannot
        // open the book". The targets are still worked out, and the second a.mobi gets a-2.html,
        // so names are given out without touching the disk.
        const ToolRun json = Mobi2Html({"--json", "-o", out, "a.mobi", "b/a.mobi"});
        EXPECT_EQ(json.exitCode, 1) << out;
        EXPECT_EQ(json.err, "") << out;
        EXPECT_EQ(json.out,
                  "{\"path\":\"a.mobi\",\"result\":5,\"message\":\"cannot create " + out +
                      ": Not a directory\",\"title\":null,\"author\":null,\"cover\":null,\"pictures\":0,\"fonts\":0,\"media\":0,"
                      "\"target\":\"" + out + "/a.html\",\"output\":null,\"part\":null,\"metadata\":null}\n"
                      "{\"path\":\"b/a.mobi\",\"result\":5,\"message\":\"cannot create " + out +
                      ": Not a directory\",\"title\":null,\"author\":null,\"cover\":null,\"pictures\":0,\"fonts\":0,\"media\":0,"
                      "\"target\":\"" + out + "/a-2.html\",\"output\":null,\"part\":null,\"metadata\":null}\n");
    }
}

// JSON: one object per book per line, nothing on stderr; paths that are not
// UTF-8 are read as Windows-1252, and quotes, backslashes and controls are
// escaped.
TEST(Mobi2HtmlCli, JsonForFailedBooks) {
    TempDir dir;
    testbook::WriteFile(dir / "palmdoc.pdb", NotMobi());
    // The byte e9 would start a sequence of three in UTF-8, but after 80 comes a space, so both
    // are read as Windows-1252 and become é and €. The pair c3 a9 that follows is valid and stays
    // a single é. The choice is thus made within the path, not once for the whole of it. The
    // quote, the backslash, the byte 01 and the tab test the escapes.
    const std::string odd = "we\"ird\\\x01\t\xe9\x80 \xc3\xa9.mobi";
    // The argument "--" ends the options, so "-dash.mobi" is taken as a book and not refused as an
    // unknown option.
    const ToolRun run = Mobi2Html({"--json", "-o", "out", "palmdoc.pdb", odd, "--", "-dash.mobi"}, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "");
    // The complete output is compared, which fixes the order of the keys and the line end after
    // each object. The odd name is converted and escaped in "target" in the same way as in "path".
    EXPECT_EQ(run.out,
              "{\"path\":\"palmdoc.pdb\",\"result\":4,"
              "\"message\":\"not a MOBI book: type and creator are neither BOOKMOBI nor TEXtREAd\","
              "\"title\":null,\"author\":null,\"cover\":null,\"pictures\":0,\"fonts\":0,\"media\":0,"
              "\"target\":\"out/palmdoc.html\",\"output\":null,\"part\":null,\"metadata\":null}\n"
              "{\"path\":\"we\\\"ird\\\\\\u0001\\t\xc3\xa9\xe2\x82\xac \xc3\xa9.mobi\",\"result\":1,"
              "\"message\":\"cannot open the book: No such file or directory\","
              "\"title\":null,\"author\":null,\"cover\":null,\"pictures\":0,\"fonts\":0,\"media\":0,"
              "\"target\":\"out/we\\\"ird\\\\\\u0001\\t\xc3\xa9\xe2\x82\xac \xc3\xa9.html\",\"output\":null,\"part\":null,\"metadata\":null}\n"
              "{\"path\":\"-dash.mobi\",\"result\":1,\"message\":\"cannot open the book: No such file or directory\","
              "\"title\":null,\"author\":null,\"cover\":null,\"pictures\":0,\"fonts\":0,\"media\":0,"
              "\"target\":\"out/-dash.html\",\"output\":null,\"part\":null,\"metadata\":null}\n");
}

// Books of one name from different folders do not overwrite each other.
TEST(Mobi2HtmlCli, SameNamesGetNumberedOutputs) {
    TempDir dir;
    // None of the books exists, so the exit status is 1, but each object still reports its target.
    // The slash at the end of "out/" must not be doubled in the results.
    const ToolRun run = Mobi2Html({"--json", "-o", "out/", "a/x.mobi", "b/x.mobi", "x.prc", "y"}, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    std::vector<std::string> outputs;
    // The loop reads the targets in order and needs no JSON parser. The position moves past each
    // match, so the search cannot find the same one twice.
    for (size_t at = 0; (at = run.out.find("\"target\":\"", at)) != std::string::npos;) {
        // The searched text has ten characters: eight for the quoted word, one for the colon and
        // one for the opening quote. The position then stands on the first character of the value.
        at += 10;  // past "target":"
        // The value ends at the next quote, which holds because none of these names contains an
        // escaped one.
        outputs.push_back(run.out.substr(at, run.out.find('"', at) - at));
    }
    // The books called x are numbered across folders and suffixes, so x.prc becomes x-3.html,
    // while y has no rival and gets no number.
    EXPECT_EQ(outputs, (std::vector<std::string>{"out/x.html", "out/x-2.html", "out/x-3.html", "out/y.html"}));
}

}  // namespace
