// The small file-system layer the converter relies on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/bytes.h"
#include "platform/zk_tool.h"
#include "support/book_writer.h"

namespace {

// Big-endian fields of the book and the little-endian code tables, read in
// and out of a view: a field the view cannot hold is absent (the checked
// forms) or zero-filled (the OrZero forms), as a short file delivers.
TEST(ByteReaders, ByteOrderAndShortViews) {
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x01};
    const ByteView v(bytes, sizeof bytes);
    EXPECT_EQ(ReadU16BE(bytes), 0x1234);
    EXPECT_EQ(ReadU32BE(bytes + 2), 0x56789abcu);
    EXPECT_EQ(ReadU32LE(bytes + 2), 0xbc9a7856u);

    uint16_t u16 = 7;
    uint32_t u32 = 7;
    EXPECT_TRUE(ReadU16BEAt(v, 7, u16));
    EXPECT_EQ(u16, 0xf001);
    EXPECT_TRUE(ReadU32BEAt(v, 5, u32));
    EXPECT_EQ(u32, 0xbcdef001u);
    EXPECT_TRUE(ReadU32LEAt(v, 0, u32));
    EXPECT_EQ(u32, 0x78563412u);
    u16 = 7;
    u32 = 7;
    EXPECT_FALSE(ReadU16BEAt(v, 8, u16));
    EXPECT_FALSE(ReadU32BEAt(v, 6, u32));
    EXPECT_FALSE(ReadU32LEAt(v, UINT64_MAX - 1, u32));  // no sum wraps into the view
    EXPECT_EQ(u16, 7);
    EXPECT_EQ(u32, 7u);

    EXPECT_EQ(U32BEOrZero(v, 8), 0x01000000u);  // one byte left: the rest reads as zero
    EXPECT_EQ(U16BEOrZero(v, 9), 0);
    EXPECT_EQ(U32BEOrZero(v, UINT64_MAX), 0u);
    EXPECT_EQ(v.Sub(7, 100).size, 2u);
    EXPECT_EQ(v.Sub(UINT64_MAX, 1).size, 0u);
    EXPECT_FALSE(v.Holds(9, 1));
    EXPECT_TRUE(v.Holds(9, 0));
}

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
