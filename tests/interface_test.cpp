// The C interface: the calling order, ownership of returned strings, and
// calls out of order, which must never crash the host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"

namespace {

using testbook::TempDir;

class Service : public ::testing::Test {
protected:
    void SetUp() override { svc = CreateMobiService(); ASSERT_NE(svc, nullptr); }
    void TearDown() override {
        svc->ClearUp(svc->data);
        FreeMobiService(svc);
    }
    MobiService* svc = nullptr;
    TempDir dir;
};

TEST(ServiceTable, FieldsAreSevenPointersInOrder) {
    static_assert(sizeof(MobiService) == 7 * sizeof(void*), "seven pointer-sized fields");
    MobiService* svc = CreateMobiService();
    ASSERT_NE(svc, nullptr);
    void* const* fields = reinterpret_cast<void* const*>(svc);
    EXPECT_EQ(fields[0], static_cast<void*>(svc->data));
    for (int i = 0; i < 7; ++i) EXPECT_NE(fields[i], nullptr) << "field " << i;
    FreeMobiService(svc);
    FreeMobiService(nullptr);  // accepted
}

TEST(ServiceTable, NoticeIsOneStableLineInFreshBlocks) {
    char* a = GetMobiCopyright();
    char* b = GetMobiCopyright();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_STREQ(a, b);
    EXPECT_GT(strlen(a), 0u);
    EXPECT_EQ(strchr(a, '\n'), nullptr);
    EXPECT_EQ(strchr(a, '\r'), nullptr);
    free(a);
    free(b);
}

TEST_F(Service, InitResultCodes) {
    const std::string mobi = testbook::PlainTextBook("<html><body>x</body></html>");
    std::string palmdoc = mobi;
    palmdoc.replace(60, 8, "TEXtREAd");
    std::string lower = mobi;
    lower.replace(60, 8, "bookmobi");

    struct Case {
        const char* what;
        std::string bytes;  // empty name: no file at all
        bool create;
        int rc;
    } cases[] = {
        {"a MOBI book", mobi, true, MOBI_OK},
        {"missing file", "", false, MOBI_ERR_OPEN},
        {"a plain PalmDOC text database", palmdoc, true, MOBI_ERR_NOT_MOBI},
        {"type and creator in lower case", lower, true, MOBI_ERR_NOT_MOBI},
        {"an empty file", "", true, MOBI_ERR_NOT_MOBI},
        {"a file that ends before the type", mobi.substr(0, 64), true, MOBI_ERR_NOT_MOBI},
    };
    for (const Case& c : cases) {
        const std::string path = dir / "book.mobi";
        remove(path.c_str());
        if (c.create) testbook::WriteFile(path, c.bytes);
        EXPECT_EQ(svc->Init(svc->data, path.c_str()), c.rc) << c.what;
        // Whatever Init returned, nothing is readable before a conversion.
        EXPECT_EQ(svc->GetTitle(svc->data), nullptr) << c.what;
        EXPECT_EQ(svc->GetAuthor(svc->data), nullptr) << c.what;
        EXPECT_EQ(svc->GetCoverImageName(svc->data), nullptr) << c.what;
        svc->ClearUp(svc->data);
    }
    EXPECT_EQ(svc->Init(svc->data, (dir / "no/such/folder/book.mobi").c_str()), MOBI_ERR_OPEN);
}

TEST_F(Service, CallsOutOfOrderGiveCodesNotCrashes) {
    const std::string html = dir / "out.html";
    // An empty cell.
    EXPECT_EQ(svc->MobiToHtml(svc->data, html.c_str()), MOBI_ERR_STATE);
    EXPECT_EQ(svc->GetTitle(svc->data), nullptr);
    EXPECT_EQ(svc->GetAuthor(svc->data), nullptr);
    EXPECT_EQ(svc->GetCoverImageName(svc->data), nullptr);
    svc->ClearUp(svc->data);
    svc->ClearUp(svc->data);

    // Null cell and null paths.
    EXPECT_EQ(svc->Init(nullptr, "x"), MOBI_ERR_STATE);
    EXPECT_EQ(svc->MobiToHtml(nullptr, html.c_str()), MOBI_ERR_STATE);
    EXPECT_EQ(svc->GetTitle(nullptr), nullptr);
    EXPECT_EQ(svc->GetAuthor(nullptr), nullptr);
    EXPECT_EQ(svc->GetCoverImageName(nullptr), nullptr);
    svc->ClearUp(nullptr);
    EXPECT_EQ(svc->Init(svc->data, nullptr), MOBI_ERR_OPEN);
    svc->ClearUp(svc->data);

    // After a failed Init the cell holds a converter without a book.
    const std::string notMobi = dir / "not.mobi";
    testbook::WriteFile(notMobi, std::string(100, 'x'));
    ASSERT_EQ(svc->Init(svc->data, notMobi.c_str()), MOBI_ERR_NOT_MOBI);
    EXPECT_EQ(svc->MobiToHtml(svc->data, html.c_str()), MOBI_ERR_STATE);
    EXPECT_EQ(svc->GetTitle(svc->data), nullptr);
    EXPECT_FALSE(testbook::Exists(html));
    svc->ClearUp(svc->data);

    // An open book with a null output path.
    const std::string book = dir / "book.mobi";
    testbook::WriteFile(book, testbook::PlainTextBook("<html>x</html>"));
    ASSERT_EQ(svc->Init(svc->data, book.c_str()), MOBI_OK);
    EXPECT_EQ(svc->MobiToHtml(svc->data, nullptr), MOBI_ERR_STATE);
    // A second Init without ClearUp releases the first book instead of leaking it.
    ASSERT_EQ(svc->Init(svc->data, book.c_str()), MOBI_OK);
}

TEST_F(Service, SeparateTablesAreIndependent) {
    const std::string book = dir / "book.mobi";
    testbook::WriteFile(book, testbook::PlainTextBook("<html>x</html>"));
    MobiService* other = CreateMobiService();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(svc->Init(svc->data, book.c_str()), MOBI_OK);
    EXPECT_EQ(other->MobiToHtml(other->data, (dir / "o.html").c_str()), MOBI_ERR_STATE);
    other->ClearUp(other->data);
    FreeMobiService(other);
}

}  // namespace
