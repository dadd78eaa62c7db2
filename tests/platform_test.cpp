// The small file-system layer the converter relies on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/zk_tool.h"
#include "support/book_writer.h"

namespace {

TEST(ZKGetRunDirectory, FolderOfAFile) {
    const struct {
        const char* path;
        const char* dir;
    } cases[] = {
        {"/data/out/My.Story.html", "/data/out"},
        {"book.html", "."},  // no folder part: pictures land beside the HTML file
        {"out/book.html", "out"},
        {"out//book.html", "out"},
        {"/book.html", "/"},
        {"a.b/c", "a.b"},
        {"", "."},
    };
    for (const auto& c : cases) {
        char* dir = ZKGetRunDirectory(c.path);
        ASSERT_NE(dir, nullptr);
        EXPECT_STREQ(dir, c.dir) << c.path;
        // Appending "/" and a name gives a path in that folder.
        free(dir);
    }
}

TEST(ZKTool, ExistsAndMkdir) {
    testbook::TempDir dir;
    EXPECT_NE(ZKIsFileOrDirExists(dir.path().c_str()), 0);
    const std::string sub = dir / "sub";
    EXPECT_EQ(ZKIsFileOrDirExists(sub.c_str()), 0);
    EXPECT_EQ(ZKMkdir(sub.c_str()), 0);
    EXPECT_NE(ZKIsFileOrDirExists(sub.c_str()), 0);
    EXPECT_EQ(ZKMkdir(sub.c_str()), 0) << "an existing folder is fine";
    EXPECT_NE(ZKMkdir((dir / "no/such/parent").c_str()), 0);
    testbook::WriteFile(dir / "f", "x");
    EXPECT_NE(ZKIsFileOrDirExists((dir / "f").c_str()), 0);
}

}  // namespace
