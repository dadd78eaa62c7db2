// The C interface: the calling order, ownership of returned strings, and
// calls out of order, which must never crash the host.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/hostile_books.h"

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

// Runs `call`. Should it still be running after five seconds (waiting on a
// FIFO for its other end), `rescue` runs beside it to end the wait and says
// whether it found the call waiting: the test then fails instead of hanging.
int CallWithRescue(const std::function<int()>& call, const std::function<bool()>& rescue, bool& waited) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    waited = false;
    std::thread rescuer([&] {
        std::unique_lock<std::mutex> lock(m);
        if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) return;
        lock.unlock();
        waited = rescue();
    });
    const int rc = call();
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_one();
    rescuer.join();
    return rc;
}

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
    palmdoc.replace(60, 8, "DATAappl");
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
        {"a Palm database of another type", palmdoc, true, MOBI_ERR_NOT_MOBI},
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

// A path that names no regular file holds no book, and Init says so at once
// without reading it: a FIFO would block the open until a writer came (and
// then give whatever it writes), a device may never end.
TEST_F(Service, PathsThatAreNoRegularFileAreNoBook) {
    const std::string fifo = dir / "book.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir / "folder.mobi").c_str(), 0755), 0);
    const struct {
        const char* what;
        std::string path;
    } cases[] = {{"a FIFO", fifo}, {"a folder", dir / "folder.mobi"}, {"a character device", "/dev/null"}};
    for (const auto& c : cases) {
        // Should Init open the FIFO for reading and wait, a writer comes
        // after a while and finds it there (the open succeeds only while a
        // reader has the FIFO open).
        bool readerWaited = false;
        const int rc = CallWithRescue([&] { return svc->Init(svc->data, c.path.c_str()); },
                                      [&] {
                                          const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                                          if (w >= 0) close(w);
                                          return w >= 0;
                                      },
                                      readerWaited);
        EXPECT_FALSE(readerWaited) << c.what << ": Init waited on the FIFO for a writer";
        EXPECT_EQ(rc, MOBI_ERR_NOT_MOBI) << c.what;
        EXPECT_EQ(svc->MobiToHtml(svc->data, (dir / "out.html").c_str()), MOBI_ERR_STATE) << c.what;
        svc->ClearUp(svc->data);
    }
}

// An HTML path that is a FIFO: one that nothing reads is refused after a
// short wait (waiting for a reader could last for ever); one that is read
// gets the page a regular file gets, however slowly the reader takes it.
TEST_F(Service, HtmlPathThatIsAFifo) {
    const std::string book = dir / "book.mobi";
    testbook::WriteFile(book, testbook::PlainTextBook("<html><body><p>" + std::string(200000, 'w') + "</p></body></html>"));
    ASSERT_EQ(svc->Init(svc->data, book.c_str()), MOBI_OK);
    ASSERT_EQ(svc->MobiToHtml(svc->data, (dir / "file.html").c_str()), MOBI_OK);
    const std::string page = testbook::ReadFile(dir / "file.html");
    ASSERT_GT(page.size(), 65536u);  // more than a pipe holds: the writer waits for the reader

    const std::string unread = dir / "unread.html";
    ASSERT_EQ(mkfifo(unread.c_str(), 0644), 0);
    // Should the open wait for a reader, one comes after a while (and
    // drains the pipe).
    bool writerWaited = false;
    const int rc = CallWithRescue([&] { return svc->MobiToHtml(svc->data, unread.c_str()); },
                                  [&] {
                                      const int r = open(unread.c_str(), O_RDONLY | O_CLOEXEC);
                                      char buf[4096];
                                      while (r >= 0 && read(r, buf, sizeof buf) > 0) {
                                      }
                                      if (r >= 0) close(r);
                                      return r >= 0;
                                  },
                                  writerWaited);
    EXPECT_FALSE(writerWaited) << "the HTML file's open waited for a reader";
    EXPECT_EQ(rc, MOBI_ERR_OPEN);

    const std::string read = dir / "read.html";
    ASSERT_EQ(mkfifo(read.c_str(), 0644), 0);
    const int r = open(read.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // the reader is there first
    ASSERT_GE(r, 0);
    std::string got;
    std::thread reader([&] {
        // Until the writer comes, an empty read means no writer yet, not the end.
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(r, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<size_t>(n));
                usleep(200);  // a slow reader
            } else if (n == 0 && !got.empty()) {
                break;
            } else {
                usleep(1000);
            }
        }
    });
    EXPECT_EQ(svc->MobiToHtml(svc->data, read.c_str()), MOBI_OK);
    reader.join();
    close(r);
    EXPECT_EQ(got, page);

    // A reader that opens its end a moment after the conversion starts.
    const std::string late = dir / "late.html";
    ASSERT_EQ(mkfifo(late.c_str(), 0644), 0);
    std::string lateGot;
    std::thread lateReader([&] {
        usleep(100000);
        const int fd = open(late.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) lateGot.append(buf, static_cast<size_t>(n));
        if (fd >= 0) close(fd);
    });
    EXPECT_EQ(svc->MobiToHtml(svc->data, late.c_str()), MOBI_OK);
    lateReader.join();
    EXPECT_EQ(lateGot, page);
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

// A book of record 0, a text record, a picture and a closing record, cut
// at `cut` bytes (npos: whole). A file shorter than its record list says is
// refused with code 12 before anything is written; a record that starts
// exactly at the end of the file is an empty record, not a cut.
struct CutCase {
    const char* name;
    std::function<size_t(const std::vector<uint32_t>& offsets, size_t size)> cut;
    int rc;
};
// Shown in the test log by its name, not as bytes.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutFileTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutFileTest, CutFilesAreRefused) {
    testbook::Record0 r0;
    r0.textRecordCount = 1;
    r0.firstImageIndex = 2;
    r0.exth = {{201, testbook::Be32(0), {}}};
    const std::string whole = testbook::BuildBook(
        r0, {"<html><body><p>text</p><img recindex=\"00001\"></body></html>", hostile::TinyJpeg(), "end!"});
    std::vector<uint32_t> offsets;
    for (size_t k = 0; k < 4; ++k) {
        uint32_t offset = 0;
        for (size_t b = 0; b < 4; ++b) offset = (offset << 8) | static_cast<unsigned char>(whole[78 + 8 * k + b]);
        offsets.push_back(offset);
    }
    const std::string book = whole.substr(0, GetParam().cut(offsets, whole.size()));

    TempDir dir;
    testbook::WriteFile(dir / "book.mobi", book);
    MobiService* svc = CreateMobiService();
    ASSERT_EQ(svc->Init(svc->data, (dir / "book.mobi").c_str()), MOBI_OK);
    EXPECT_EQ(svc->MobiToHtml(svc->data, (dir / "out.html").c_str()), GetParam().rc);
    const bool written = GetParam().rc == MOBI_OK;
    EXPECT_EQ(testbook::Exists(dir / "out.html"), written);
    EXPECT_EQ(testbook::Exists(dir / "out_files"), written);
    char* cover = svc->GetCoverImageName(svc->data);
    EXPECT_EQ(cover != nullptr, written);
    free(cover);
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
}

INSTANTIATE_TEST_SUITE_P(
    Service, CutFileTest,
    ::testing::Values(
        CutCase{"Whole", [](const std::vector<uint32_t>&, size_t size) { return size; }, MOBI_OK},
        CutCase{"InsideTheRecordList", [](const std::vector<uint32_t>&, size_t) { return size_t{78 + 8 + 3}; },
                MOBI_ERR_TRUNCATED},
        CutCase{"InsideRecordZero", [](const std::vector<uint32_t>& o, size_t) { return o[0] + 100; },
                MOBI_ERR_TRUNCATED},
        CutCase{"InsideTheTextRecord", [](const std::vector<uint32_t>& o, size_t) { return o[1] + 10; },
                MOBI_ERR_TRUNCATED},
        CutCase{"InsideThePicture", [](const std::vector<uint32_t>& o, size_t) { return o[2] + 10; },
                MOBI_ERR_TRUNCATED},
        CutCase{"OneByteShortOfTheLastRecord", [](const std::vector<uint32_t>& o, size_t) { return o[3] - 1; },
                MOBI_ERR_TRUNCATED},
        // The last record then starts exactly at the end: empty, not cut.
        CutCase{"AtTheStartOfTheLastRecord", [](const std::vector<uint32_t>& o, size_t) { return o[3]; }, MOBI_OK}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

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
