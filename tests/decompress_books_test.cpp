/*
 * Decodes books with the test support's decoders and checks that the text does not depend on how a
 * book is compressed. The first tests take an uncompressed book as the reference and compare
 * compressed ones with it byte by byte, after cutting each text at its last closing html tag. The
 * last test needs no reference: it decodes one book in two ways and compares the results, errors
 * included. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "support/book_writer.h"
#include "support/large_books.h"
#include "support/decoder_io.h"

namespace {

// Text of a book as its decoder yields it, up to the last "</html>", with
// picture numbers blanked where the producer numbers them per run.
std::string Text(const std::string& path, bool blankRecindex) {
    bool error = false;
    std::string text = testbook::UpToLastHtmlEnd(testbook::ExpandBookText(path, &error));
    EXPECT_FALSE(error) << path;
    // The whole number goes, not just its digits' values, because numbers of different width would
    // shift every byte behind them. Reference and book pass through here with the same flag, so
    // both are blanked alike.
    if (blankRecindex) text = boost::regex_replace(text, boost::regex("recindex=\"[0-9]+\""), "recindex=\"\"");
    return text;
}

void ExpectSameText(const std::string& dir, const std::string& reference, const std::vector<std::string>& books,
                    bool blankRecindex) {
    const std::string expected = Text(dir + "/" + reference, blankRecindex);
    // Without a lower bound, an empty reference would match books that also decode to nothing.
    ASSERT_GT(expected.size(), 10000u);
    for (const std::string& book : books) {
        const std::string got = Text(dir + "/" + book, blankRecindex);
        // Length of the common prefix. Together with the size check it proves equality, and a
        // failure names the first differing byte instead of printing two whole books: "abcX"
        // against "abcd" stops at 3.
        size_t at = 0;
        while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
        EXPECT_EQ(got.size(), expected.size()) << book;
        EXPECT_EQ(at, expected.size()) << book << " differs from " << reference << " at byte " << at;
    }
}

}  // namespace

TEST(DecompressBooks, CompilerBooksExpandToTheUncompressedText) {
    const std::string dir = testbook::BooksDir();
    ExpectSameText(dir, "compiler-none.mobi",
                   {"compiler-palmdoc.mobi", "compiler-huffcdic.mobi", "compiler-ncx-palmdoc.mobi",
                    "compiler-ncx-huffcdic.mobi"},
                   false);
}

TEST(DecompressBooks, ManagerBooksExpandToTheUncompressedText) {
    const std::string dir = testbook::BooksDir();
    // Picture numbers are blanked for these books alone; the other tests pass false, so there the
    // numbers must agree as well.
    ExpectSameText(dir, "manager-none.mobi", {"manager-palmdoc.mobi", "manager-palmdoc-original-images.mobi"}, true);
}

TEST(DecompressBooks, LargeBooksExpandToTheSameText) {
    testbook::TempDir dir;
    testbook::WriteLargeBooks(dir.path());
    ExpectSameText(dir.path(), "large-none.mobi", {"large-palmdoc.mobi", "large-huffcdic.mobi"}, false);
}

// Every fixture book and the large books expand to the same text through
// the decoders' byte forms as through their FILE* forms.
TEST(DecompressBooks, ByteFormsGiveWhatTheFileFormsGive) {
    testbook::TempDir large;
    std::vector<std::string> paths = testbook::WriteLargeBooks(large.path());
    // Remembered so that the later check shows fixtures were found, and not merely the books just
    // generated.
    const size_t written = paths.size();
    for (const std::string& dir : {testbook::BooksDir(), testbook::Kf8BooksDir()}) {
        DIR* d = opendir(dir.c_str());
        // A folder that cannot be opened fails the test but does not end it: the loop and closedir
        // are skipped and the other folder is still read.
        EXPECT_NE(d, nullptr) << dir;
        for (dirent* e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
            const std::string name = e->d_name;
            // Both suffixes have five characters. The size check comes first, since size() - 5
            // would wrap around for a shorter name.
            if (name.size() > 5 && (name.compare(name.size() - 5, 5, ".mobi") == 0 ||
                                    name.compare(name.size() - 5, 5, ".azw3") == 0))
                paths.push_back(dir + "/" + name);
        }
        if (d != nullptr) closedir(d);
    }
    ASSERT_GT(paths.size(), written) << "no fixture books";
    for (const std::string& path : paths) {
        const testbook::BookLayout l = testbook::ReadLayout(testbook::ReadFile(path));
        if (l.compression != 1 && l.compression != 2 && l.compression != 17480) continue;
        bool fileError = false, bytesError = false;
        const std::string fromFile = testbook::ExpandBookText(path, &fileError);
        const std::string fromBytes = testbook::ExpandBookTextFromBytes(path, &bytesError);
        // Compared inside EXPECT_TRUE so that a failure does not print both texts.
        EXPECT_TRUE(fromFile == fromBytes) << path;
        // An error is accepted here as long as both forms report it; the length check below still
        // demands some text.
        EXPECT_EQ(fileError, bytesError) << path;
        EXPECT_GT(fromFile.size(), 1000u) << path;
    }
}
