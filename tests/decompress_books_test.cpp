#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "support/book_writer.h"
#include "support/decoder_io.h"

namespace {

// Text of a book as its decoder yields it, up to the last "</html>", with
// picture numbers blanked where the producer numbers them per run.
std::string Text(const std::string& path, bool blankRecindex) {
    bool error = false;
    std::string text = testbook::UpToLastHtmlEnd(testbook::ExpandBookText(path, &error));
    EXPECT_FALSE(error) << path;
    if (blankRecindex) text = boost::regex_replace(text, boost::regex("recindex=\"[0-9]+\""), "recindex=\"\"");
    return text;
}

void ExpectSameText(const std::string& dir, const std::string& reference, const std::vector<std::string>& books,
                    bool blankRecindex) {
    const std::string expected = Text(dir + "/" + reference, blankRecindex);
    ASSERT_GT(expected.size(), 10000u);
    for (const std::string& book : books) {
        const std::string got = Text(dir + "/" + book, blankRecindex);
        size_t at = 0;
        while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
        EXPECT_EQ(got.size(), expected.size()) << book;
        EXPECT_EQ(at, expected.size()) << book << " differs from " << reference << " at byte " << at;
    }
}

}  // namespace

TEST(DecompressBooks, CompilerBooksExpandToTheUncompressedText) {
    const std::string dir = testbook::BooksDir();
    if (dir.empty()) GTEST_SKIP() << "no sample books";
    ExpectSameText(dir, "compiler-none.mobi",
                   {"compiler-palmdoc.mobi", "compiler-huffcdic.mobi", "compiler-ncx-palmdoc.mobi",
                    "compiler-ncx-huffcdic.mobi"},
                   false);
}

TEST(DecompressBooks, ManagerBooksExpandToTheUncompressedText) {
    const std::string dir = testbook::BooksDir();
    if (dir.empty()) GTEST_SKIP() << "no sample books";
    ExpectSameText(dir, "manager-none.mobi", {"manager-palmdoc.mobi", "manager-palmdoc-original-images.mobi"}, true);
}

TEST(DecompressBooks, LargeCompilerBooksExpandToTheSameText) {
    const std::string dir = testbook::BenchDir();
    if (dir.empty()) GTEST_SKIP() << "no large books";
    ExpectSameText(dir, "large-compiler-none.mobi", {"large-compiler-palmdoc.mobi", "large-compiler-huffcdic.mobi"},
                   false);
}
