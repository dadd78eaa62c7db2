// The conversion pipeline: output locations, the missing-folder code, the
// order of the steps and when the image reference pass is skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "support/book_writer.h"

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

class UnpackBookTest : public ::testing::Test {
protected:
    // Opens the book (written to the folder first).
    void Open(const std::string& book) {
        const std::string path = dir / "book.mobi";
        testbook::WriteFile(path, book);
        ASSERT_EQ(op.Init(path.c_str()), 0);
    }

    testbook::TempDir dir;
    MobiOperator op;
};

TEST_F(UnpackBookTest, MissingFolderGivesCode5AndTheNames) {
    const struct {
        std::string html;
        std::string outputDir;
        std::string bookName;
    } cases[] = {
        {dir / "missing/My.Story.html", dir / "missing", "My.Story"},
        {dir / "missing/book", dir / "missing", "book"},
        {dir / "missing/.html", dir / "missing", ""},
        {dir / "missing/a.b.html", dir / "missing", "a.b"},
        {dir / "x.y/missing/name", dir / "x.y/missing", "name"},
        {"/no/such/folder/Book.HTML", "/no/such/folder", "Book"},
    };
    Open(testbook::PlainTextBook("<p>text</p>"));
    for (const auto& c : cases) {
        EXPECT_EQ(op.UnpackBook(c.html.c_str()), 5) << c.html;
        EXPECT_EQ(op.outputDir, c.outputDir) << c.html;
        EXPECT_EQ(op.bookName, c.bookName) << c.html;
        // Nothing was read from the book nor written to the disk.
        EXPECT_EQ(op.record0->compression, 0) << c.html;
        EXPECT_FALSE(testbook::Exists(c.html));
        EXPECT_FALSE(testbook::Exists(c.outputDir));
    }
}

}  // namespace
