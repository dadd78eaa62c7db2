// mobi2html as a person runs it: the built binary, its exit statuses, the
// lines it prints and its JSON.
#include <gtest/gtest.h>

#include <sys/stat.h>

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
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A Palm database that is not a MOBI book.
std::string NotMobi() {
    std::string bytes = testbook::PlainTextBook("<html><body>x</body></html>");
    bytes.replace(60, 8, "TEXtREAd");
    return bytes;
}

TEST(Mobi2HtmlCli, HelpAndVersionGoToStdout) {
    for (const char* flag : {"--help", "-h"}) {
        const ToolRun run = Mobi2Html({flag, "ignored.mobi"});
        EXPECT_EQ(run.exitCode, 0) << flag;
        EXPECT_EQ(run.out.rfind("Usage: mobi2html [--json] BOOK [OUT.html]\n", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("-o OUTDIR BOOK..."), std::string::npos);
        EXPECT_NE(run.out.find("--json"), std::string::npos);
        EXPECT_NE(run.out.find("Exit status"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
    char* notice = GetMobiCopyright();
    ASSERT_NE(notice, nullptr);
    const std::string noticeLine = std::string(notice) + "\n";
    free(notice);
    for (const char* flag : {"--version", "-V"}) {
        const ToolRun run = Mobi2Html({flag});
        EXPECT_EQ(run.exitCode, 0) << flag;
        ASSERT_EQ(run.out.rfind("mobi2html ", 0), 0u) << run.out;
        const size_t eol = run.out.find('\n');
        ASSERT_NE(eol, std::string::npos);
        EXPECT_GT(eol, strlen("mobi2html ")) << "a version number follows the name";
        EXPECT_EQ(run.out.substr(eol + 1), noticeLine);
        EXPECT_EQ(run.err, "");
    }
}

TEST(Mobi2HtmlCli, UsageErrorsExitTwoAndConvertNothing) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{}, "mobi2html: no book given\n"},
        {{"--json"}, "mobi2html: no book given\n"},
        {{"--frobnicate", "a.mobi"}, "mobi2html: unknown option: --frobnicate\n"},
        {{"-"}, "mobi2html: unknown option: -\n"},
        {{"a.mobi", "-o"}, "mobi2html: option needs a folder: -o\n"},
        {{"--output-dir"}, "mobi2html: option needs a folder: --output-dir\n"},
        {{"-o", "outdir"}, "mobi2html: no book given\n"},
        {{"--output-dir=", "a.mobi"}, "mobi2html: the output folder is empty\n"},
        {{"a.mobi", "b.html", "c.mobi"},
         "mobi2html: too many arguments; use -o OUTDIR to convert several books\n"},
    };
    for (const Case& c : cases) {
        TempDir cwd;
        const ToolRun run = Mobi2Html(c.args, cwd.path());
        std::string args;
        for (const std::string& a : c.args) args += " '" + a + "'";
        EXPECT_EQ(run.exitCode, 2) << args;
        EXPECT_EQ(run.out, "") << args;
        EXPECT_EQ(run.err, std::string(c.message) + "Try 'mobi2html --help' for more information.\n")
            << args;
        EXPECT_FALSE(testbook::Exists(cwd / "outdir")) << args;
    }
}

// "mobi2html a.mobi b.mobi" is two books by mistake, not b.mobi as output.
TEST(Mobi2HtmlCli, RefusesToWriteOverABook) {
    TempDir dir;
    const std::string book = testbook::PlainTextBook("<html><body>a</body></html>");
    testbook::WriteFile(dir / "a.mobi", book);
    testbook::WriteFile(dir / "b.mobi", book);
    const ToolRun run = Mobi2Html({dir / "a.mobi", dir / "b.mobi"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "mobi2html: " + (dir / "b.mobi") +
                           ": is a MOBI book, not overwritten; use -o OUTDIR to convert several books\n");
    EXPECT_EQ(testbook::ReadFile(dir / "b.mobi"), book);
}

// Books that cannot be opened: one line each on stderr, the count on
// stdout, exit status 1, and the other books are still tried.
TEST(Mobi2HtmlCli, BatchReportsEveryFailedBook) {
    TempDir dir;
    testbook::WriteFile(dir / "palmdoc.pdb", NotMobi());
    const std::string out = dir / "deep/er/out";
    const ToolRun run = Mobi2Html({"-o", out, dir / "missing.mobi", dir / "palmdoc.pdb"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "mobi2html: " + (dir / "missing.mobi") + ": cannot open the book for reading (code 1)\n"
              "mobi2html: " + (dir / "palmdoc.pdb") +
                  ": not a MOBI book: type and creator are not BOOKMOBI (code 4)\n");
    EXPECT_EQ(run.out, "0 of 2 books converted, 2 failed\n");
    EXPECT_TRUE(IsDir(out)) << "OUTDIR and its parents are created";

    const ToolRun one = Mobi2Html({"--output-dir=" + out, dir / "missing.mobi"});
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(one.out, "0 of 1 book converted, 1 failed\n");
}

TEST(Mobi2HtmlCli, SingleBookFailureHasNoCount) {
    TempDir dir;
    const ToolRun run = Mobi2Html({dir / "missing.mobi"}, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "mobi2html: " + (dir / "missing.mobi") + ": cannot open the book for reading (code 1)\n");
}

TEST(Mobi2HtmlCli, OutputFolderThatCannotBeMade) {
    TempDir dir;
    testbook::WriteFile(dir / "file", "x");
    for (const std::string& out : {dir / "file", dir / "file/sub"}) {
        const ToolRun run = Mobi2Html({"-o", out, dir / "missing.mobi"});
        EXPECT_EQ(run.exitCode, 1) << out;
        EXPECT_EQ(run.out, "") << out;
        EXPECT_EQ(run.err, "mobi2html: cannot create " + out + ": Not a directory\n") << out;
    }
}

// JSON: one object per book per line, nothing on stderr; paths that are not
// UTF-8 are read as Windows-1252, and quotes, backslashes and controls are
// escaped.
TEST(Mobi2HtmlCli, JsonForFailedBooks) {
    TempDir dir;
    testbook::WriteFile(dir / "palmdoc.pdb", NotMobi());
    const std::string odd = "we\"ird\\\x01\t\xe9\x80 \xc3\xa9.mobi";
    const ToolRun run = Mobi2Html({"--json", "-o", "out", "palmdoc.pdb", odd, "--", "-dash.mobi"}, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "{\"path\":\"palmdoc.pdb\",\"result\":4,"
              "\"message\":\"not a MOBI book: type and creator are not BOOKMOBI\","
              "\"title\":null,\"author\":null,\"cover\":null,\"pictures\":0,"
              "\"output\":\"out/palmdoc.html\"}\n"
              "{\"path\":\"we\\\"ird\\\\\\u0001\\t\xc3\xa9\xe2\x82\xac \xc3\xa9.mobi\",\"result\":1,"
              "\"message\":\"cannot open the book for reading\","
              "\"title\":null,\"author\":null,\"cover\":null,\"pictures\":0,"
              "\"output\":\"out/we\\\"ird\\\\\\u0001\\t\xc3\xa9\xe2\x82\xac \xc3\xa9.html\"}\n"
              "{\"path\":\"-dash.mobi\",\"result\":1,\"message\":\"cannot open the book for reading\","
              "\"title\":null,\"author\":null,\"cover\":null,\"pictures\":0,"
              "\"output\":\"out/-dash.html\"}\n");
}

// Books of one name from different folders do not overwrite each other.
TEST(Mobi2HtmlCli, SameNamesGetNumberedOutputs) {
    TempDir dir;
    const ToolRun run = Mobi2Html({"--json", "-o", "out/", "a/x.mobi", "b/x.mobi", "x.prc", "y"}, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    std::vector<std::string> outputs;
    for (size_t at = 0; (at = run.out.find("\"output\":\"", at)) != std::string::npos;) {
        at += 10;
        outputs.push_back(run.out.substr(at, run.out.find('"', at) - at));
    }
    EXPECT_EQ(outputs, (std::vector<std::string>{"out/x.html", "out/x-2.html", "out/x-3.html", "out/y.html"}));
}

}  // namespace
