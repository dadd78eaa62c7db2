// Whole conversions of the fixture books: every book converts, its pictures
// and links resolve, and the compiler's books of one source give the same
// HTML and pictures whatever their compression, as do large books of one
// text built by the suite's writers.
#include <gtest/gtest.h>

#include <map>
#include <boost/regex.hpp>
#include <string>
#include <vector>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/html_checks.h"
#include "support/large_books.h"

namespace {

struct Converted {
    std::string html;
    std::map<std::string, std::string> pictures;  // name in the image folder -> bytes
};

// Converts the book to "book.html" in the folder, so that every book's
// references read alike.
Converted ConvertInto(const std::string& book, const testbook::TempDir& dir) {
    Converted out;
    const int rc = testbook::ConvertBook(book, dir / "book.html");
    EXPECT_EQ(rc, MOBI_OK) << book;
    if (rc != MOBI_OK) return out;
    out.html = testbook::ReadFile(dir / "book.html");
    for (const std::string& name : testbook::ListFolder(dir / "book_files")) {
        out.pictures[name] = testbook::ReadFile(dir / ("book_files/" + name));
    }
    return out;
}

void ExpectReferencesResolve(const std::string& book, const Converted& c, const testbook::TempDir& dir) {
    const std::vector<std::string> sources = testbook::ImageSources(c.html);
    EXPECT_FALSE(sources.empty()) << book;
    for (const std::string& src : sources) {
        EXPECT_FALSE(src.empty()) << book;
        EXPECT_TRUE(testbook::Exists(dir / src)) << book << ": " << src;
    }
    EXPECT_EQ(c.html.find("recindex"), std::string::npos) << book;
    const std::set<std::string> links = testbook::FileposLinks(c.html);
    const std::set<std::string> ids = testbook::FileposIds(c.html);
    EXPECT_FALSE(links.empty()) << book;
    for (const std::string& n : links) EXPECT_EQ(ids.count(n), 1u) << book << ": filepos" << n;
    // Plain link openings are all rewritten; openings with further
    // attributes stay as they are.
    EXPECT_FALSE(boost::regex_search(c.html, boost::regex("<a[ \t]+filepos=['\"]?[0-9]+['\"]?[ \t]*>"))) << book;
}

// The file starts with the UTF-8 byte order mark and the XML declaration,
// whatever the book's encoding, and also when the conversion stops at the
// encoding with only those written.
TEST(BookConversion, FileBeginsWithTheByteOrderMark) {
    const std::string prologue = testbook::kHtmlPrologue;
    const std::string page = testbook::kPagePrologue;
    const struct {
        const char* what;
        std::string text;
        uint32_t encoding;
        int code;
        std::string file;
    } cases[] = {
        {"UTF-8", "<p>caf\xC3\xA9</p>", 65001, MOBI_OK, page + "<p>caf\xC3\xA9</p>"},
        {"Windows-1252", "<p>caf\xE9</p>", 1252, MOBI_OK, page + "<p>caf\xC3\xA9</p>"},
        {"no text", "", 65001, MOBI_OK, page},
        {"encoding 1200", "<p>text</p>", 1200, MOBI_ERR_ENCODING, prologue},
    };
    for (const auto& c : cases) {
        testbook::TempDir dir;
        testbook::WriteFile(dir / "book.mobi", testbook::PlainTextBook(c.text, c.encoding));
        EXPECT_EQ(testbook::ConvertBook(dir / "book.mobi", dir / "book.html"), c.code) << c.what;
        EXPECT_EQ(testbook::ReadFile(dir / "book.html"), c.file) << c.what;
    }
}

TEST(BookConversion, EverySampleBookConverts) {
    const std::string books = testbook::BooksDir();
    const std::vector<std::string> names = testbook::MobiBookNames(books);
    ASSERT_FALSE(names.empty()) << "no fixture books in " << books;
    for (const std::string& name : names) {
        testbook::TempDir dir;
        const Converted c = ConvertInto(books + "/" + name, dir);
        ASSERT_FALSE(c.html.empty()) << name;
        EXPECT_EQ(c.html.compare(0, sizeof testbook::kHtmlPrologue - 1, testbook::kHtmlPrologue), 0) << name;
        EXPECT_EQ(c.html.compare(c.html.size() - 7, 7, "</html>"), 0) << name;
        EXPECT_EQ(c.html.find('\0'), std::string::npos) << name;
        ExpectReferencesResolve(name, c, dir);
    }
}

// The books of `group` (the first one's pictures and links resolve when
// `withPictures`) give the same HTML and pictures.
void ExpectSameConversion(const std::string& folder, const std::vector<std::string>& group, bool withPictures = true) {
    testbook::TempDir firstDir;
    const Converted first = ConvertInto(folder + "/" + group[0], firstDir);
    ASSERT_FALSE(first.html.empty());
    if (withPictures) ExpectReferencesResolve(group[0], first, firstDir);
    for (size_t i = 1; i < group.size(); ++i) {
        testbook::TempDir dir;
        const Converted other = ConvertInto(folder + "/" + group[i], dir);
        EXPECT_TRUE(other.html == first.html) << group[i] << " differs from " << group[0];
        EXPECT_TRUE(other.pictures == first.pictures) << group[i] << " differs from " << group[0];
    }
}

TEST(BookConversion, CompilerBooksAgreeWhateverTheCompression) {
    ExpectSameConversion(testbook::BooksDir(),
                         {"compiler-none.mobi", "compiler-palmdoc.mobi", "compiler-huffcdic.mobi"});
    ExpectSameConversion(testbook::BooksDir(), {"compiler-ncx-palmdoc.mobi", "compiler-ncx-huffcdic.mobi"});
}

TEST(BookConversion, LargeBooksAgreeWhateverTheCompression) {
    testbook::TempDir books;
    testbook::WriteLargeBooks(books.path());
    ExpectSameConversion(books.path(), {"large-palmdoc.mobi", "large-none.mobi", "large-huffcdic.mobi"}, false);
}

}  // namespace
