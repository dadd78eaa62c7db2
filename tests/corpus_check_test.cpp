// The corpus check's page checks find each fault in a page that holds only
// that fault, and the program fails a folder whose book ends with a code
// other than its table's, an empty folder and a page that breaks a rule.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/book_writer.h"
#include "support/html_checks.h"
#include "support/page_checks.h"
#include "support/run_tool.h"

namespace {

using testbook::TempDir;

// A page of the converter's form: prologue, one html and body, </html> last.
std::string Page(const std::string& body, const std::string& head = "") {
    return std::string(testbook::kHtmlPrologue) + "<html><head>" + head + "</head><body>" + body + "</body></html>\n";
}

struct PageCase {
    const char* name;
    std::string html;
    std::string fault;  // the one fault that must be named; "": none at all
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class PageChecks : public testing::TestWithParam<PageCase> {};

TEST_P(PageChecks, NameTheOneFault) {
    const PageCase& c = GetParam();
    TempDir dir;
    mkdir((dir / "book_files").c_str(), 0777);
    testbook::WriteFile(dir / "book_files/image_1.jpg", "jpeg");
    testbook::WriteFile(dir / "book_files/font_2.ttf", "font");
    const std::vector<std::string> faults = testbook::PageFaults(c.html, dir.path());
    if (c.fault.empty()) {
        EXPECT_EQ(faults, std::vector<std::string>());
    } else {
        ASSERT_EQ(faults.size(), 1u) << testing::PrintToString(faults);
        EXPECT_EQ(faults[0], c.fault);
    }
}

const std::string kGood = "<a id=\"filepos10\"></a><p id=x>text <a href=\"#filepos10\">link</a> <a name=n></a>"
                          "<a href=\"#n\">to a name</a> <img src=\"book_files/image_1.jpg\"/></p>";

INSTANTIATE_TEST_SUITE_P(
    CorpusCheck, PageChecks,
    testing::Values(
        PageCase{"good", Page(kGood), ""},
        PageCase{"good_xhtml",
                 std::string(testbook::kHtmlPrologue) +
                     "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><style type=\"text/css\">@font-face "
                     "{ src: url(\"book_files/font_2.ttf\") }</style></head><body><p id=\"a\"><a href=\"#a\">x</a>"
                     "</p></body></html>",
                 ""},
        PageCase{"placeholder_for_a_missing_resource", Page("<img src=\"invalid.jpg\"/>"), ""},
        PageCase{"links_to_other_files_load_nothing",
                 Page("<reference type=\"text\" href=\"main.html\"/><a href=\"other.html#x\">x</a>"), ""},
        PageCase{"missing_stylesheet", Page("", "<link rel=\"stylesheet\" href=\"book_files/style.css\"/>"),
                 "reference book_files/style.css names no file"},
        PageCase{"outside_references_are_not_files", Page("<a href=\"https://example.org/x\">x</a><img src=\"data:,x\"/>"),
                 ""},
        PageCase{"no_prologue", "<html><body></body></html>", "no byte order mark and XML declaration"},
        PageCase{"not_utf8", Page("caf\xE9"), "not UTF-8 at byte " + std::to_string(Page("").find("</body>") + 3)},
        PageCase{"nul_byte", Page(std::string("a\0b", 3)), "a NUL byte"},
        PageCase{"cut_short", Page("x").substr(0, Page("x").size() - 4), "does not end with </html>"},
        PageCase{"two_bodies", Page("<body>"), "2 <body> elements"},
        PageCase{"two_html", Page("<HTML>"), "2 <html> elements"},
        PageCase{"id_twice", Page("<p id=\"a\"></p><p id='a'></p>"), "id \"a\" occurs more than once"},
        PageCase{"link_to_nowhere", Page("<a href=\"#filepos99\">x</a>"), "link #filepos99 lands nowhere"},
        PageCase{"missing_picture", Page("<img src=\"book_files/image_2.jpg\">"),
                 "reference book_files/image_2.jpg names no file"},
        PageCase{"missing_font_in_a_style",
                 Page("", "<style>@font-face { src: url(book_files/font_3.otf) }</style>"),
                 "reference book_files/font_3.otf names no file"},
        PageCase{"escaped_reference_that_resolves", Page("<img src=\"book%5Ffiles/image_1.jpg?x=1&amp;y\"/>"), ""}),
    [](const testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// A page that is XHTML must parse: its one fault starts with the parser's words.
TEST(CorpusCheck, XhtmlPageMustBeWellFormed) {
    TempDir dir;
    const std::vector<std::string> faults = testbook::PageFaults(
        std::string(testbook::kHtmlPrologue) + "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p></body></html>",
        dir.path());
    ASSERT_EQ(faults.size(), 1u) << testing::PrintToString(faults);
    EXPECT_EQ(faults[0].rfind("not well-formed XML: ", 0), 0u) << faults[0];
}

// The program over one fixture book: its table's code passes, another
// code fails (also one named for an option given), and so do a folder
// without books, an option the library does not take and a bound.
TEST(CorpusCheck, ProgramFailsAWrongCodeAndAnEmptyFolder) {
    TempDir dir;
    const std::string books = dir / "books";
    mkdir(books.c_str(), 0777);
    testbook::WriteFile(books + "/one.mobi", testbook::ReadFile(testbook::BooksDir() + "/compiler-palmdoc.mobi"));
    testbook::WriteFile(books + "/README.md", "not a book");
    testbook::WriteFile(dir / "right.txt", "one.mobi 0\n");
    testbook::WriteFile(dir / "wrong.txt", "# a comment\none.mobi 11  # encrypted, says the table\n");
    mkdir((dir / "empty").c_str(), 0777);

    const testbook::ToolRun right = testbook::RunTool(CORPUS_CHECK_PATH, {"--expected", dir / "right.txt", books});
    EXPECT_EQ(right.exitCode, 0) << right.out << right.err;
    EXPECT_NE(right.out.find("corpus check: 1 books, 0 failed"), std::string::npos) << right.out;

    const testbook::ToolRun wrong = testbook::RunTool(CORPUS_CHECK_PATH, {"--expected", dir / "wrong.txt", books});
    EXPECT_EQ(wrong.exitCode, 1) << wrong.out << wrong.err;
    EXPECT_NE(wrong.out.find("code 0, expected 11"), std::string::npos) << wrong.out;

    const testbook::ToolRun empty = testbook::RunTool(CORPUS_CHECK_PATH, {dir / "empty"});
    EXPECT_EQ(empty.exitCode, 1) << empty.out << empty.err;
    EXPECT_NE(empty.out.find("no books"), std::string::npos) << empty.out;

    // A code under an option: held when the option is given, not otherwise.
    testbook::WriteFile(dir / "part.txt", "one.mobi 0 part=mobi6:11\n");
    const testbook::ToolRun plain = testbook::RunTool(CORPUS_CHECK_PATH, {"--expected", dir / "part.txt", books});
    EXPECT_EQ(plain.exitCode, 0) << plain.out << plain.err;
    const testbook::ToolRun part =
        testbook::RunTool(CORPUS_CHECK_PATH, {"--expected", dir / "part.txt", "--option", "part=mobi6", books});
    EXPECT_EQ(part.exitCode, 1) << part.out << part.err;
    EXPECT_NE(part.out.find("code 0, expected 11"), std::string::npos) << part.out;
    const testbook::ToolRun unknown = testbook::RunTool(CORPUS_CHECK_PATH, {"--option", "no-such=thing", books});
    EXPECT_EQ(unknown.exitCode, 2) << unknown.out << unknown.err;
    EXPECT_NE(unknown.err.find("unknown option name"), std::string::npos) << unknown.err;

    // A bound the book cannot keep.
    const testbook::ToolRun tight = testbook::RunTool(CORPUS_CHECK_PATH, {"--memory-mb", "0", "--memory-per-mb", "0", books});
    EXPECT_EQ(tight.exitCode, 1) << tight.out << tight.err;
    EXPECT_NE(tight.out.find("peak memory"), std::string::npos) << tight.out;

    // The second conversion on threads: the same files, or a fault when it
    // cannot run (a count the option refuses).
    const testbook::ToolRun threads = testbook::RunTool(CORPUS_CHECK_PATH, {"--threads", "3", books});
    EXPECT_EQ(threads.exitCode, 0) << threads.out << threads.err;
    const testbook::ToolRun refused = testbook::RunTool(CORPUS_CHECK_PATH, {"--threads", "0", books});
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("on 0 threads:"), std::string::npos) << refused.out;
}

}  // namespace
