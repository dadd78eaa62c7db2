// The conversion pipeline: output locations, the missing-folder code, the
// order of the steps and when the image reference pass is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <cerrno>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mobihtml/mobi_service.h"
#include "platform/output_names.h"
#include "platform/zk_tool.h"
#include "support/book_writer.h"
#include "support/html_checks.h"
#include "support/picture_records.h"

namespace {

// A converter reached through the C interface, as a host holds one.
class Converter {
public:
    Converter() : svc(CreateMobiService()) {}
    ~Converter() {
        svc->ClearUp(svc->data);
        FreeMobiService(svc);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    int Init(const char* bookPath) { return svc->Init(svc->data, bookPath); }
    int UnpackBook(const char* htmlPath) { return svc->MobiToHtml(svc->data, htmlPath); }
    std::string Cover() { return testbook::TakeText(svc->GetCoverImageName(svc->data)); }

private:
    MobiService* svc;
};

// The UTF-8 byte order mark, then the XML declaration.
const std::string kDeclaration = testbook::kHtmlPrologue;
const std::string kPage = testbook::kPagePrologue;

class UnpackBookTest : public ::testing::Test {
protected:
    // Opens the book (written to the folder first).
    void Open(const std::string& book) {
        const std::string path = dir / "book.mobi";
        testbook::WriteFile(path, book);
        ASSERT_EQ(op.Init(path.c_str()), MOBI_OK);
    }

    testbook::TempDir dir;
    Converter op;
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
    // A book cut inside its last record's entry: the record 0 step would
    // refuse it with its own code.
    const std::string book = testbook::PlainTextBook("<p>text</p>");
    Open(book.substr(0, book.size() - testbook::RecordsOf(book).back().size() - 1));
    for (const auto& c : cases) {
        EXPECT_EQ(op.UnpackBook(c.html.c_str()), MOBI_ERR_NO_FOLDER) << c.html;
        // The output locations, as the conversion takes them from the path.
        char* folder = ZKGetRunDirectory(c.html.c_str());
        EXPECT_EQ(folder, c.outputDir) << c.html;
        free(folder);
        EXPECT_EQ(BookNameOf(c.html.c_str()), c.bookName) << c.html;
        // Nothing was read from the book (the cut would have been found
        // first) nor written to the disk.
        EXPECT_FALSE(testbook::Exists(c.html));
        EXPECT_FALSE(testbook::Exists(c.outputDir));
    }
}

// A UTF-8 book of one text record, the given records after it, the first
// image record and, unless it is absent, a cover offset in EXTH.
std::string BookWith(const std::string& text, const std::vector<std::string>& after, uint32_t firstImage,
                     uint32_t coverOffset = 0xFFFFFFFF, uint32_t encoding = 65001) {
    testbook::Record0 r0;
    r0.compression = 1;
    r0.textEncoding = encoding;
    r0.textRecordCount = 1;
    r0.textLength = static_cast<uint32_t>(text.size());
    r0.firstImageIndex = firstImage;
    if (coverOffset != 0xFFFFFFFF) r0.exth.push_back({201, testbook::Be32(coverOffset), {}});
    std::vector<std::string> records = {text};
    records.insert(records.end(), after.begin(), after.end());
    return testbook::BuildBook(r0, records);
}

const std::string kTags = "<p><img recindex=\"00000\"><img recindex=\"00001\"><img recindex=\"00002\">"
                          "<img recindex=\"00003\"><img recindex=\"00004\">< image x></p>";

TEST_F(UnpackBookTest, ImagePassIsSkippedWithoutCoverAndImages) {
    const struct {
        const char* what;
        uint32_t firstImage;
    } cases[] = {{"first image record 0", 0}, {"first image record past the last", 9}};
    for (const auto& c : cases) {
        testbook::TempDir out;
        Converter book;
        const std::string path = out / "book.mobi";
        testbook::WriteFile(path, BookWith(kTags, {}, c.firstImage));
        ASSERT_EQ(book.Init(path.c_str()), MOBI_OK);
        ASSERT_EQ(book.UnpackBook((out / "book.html").c_str()), MOBI_OK) << c.what;
        // No name list: the tags stay as the text step wrote them.
        EXPECT_EQ(testbook::ReadFile(out / "book.html"), kPage + kTags) << c.what;
        EXPECT_FALSE(testbook::Exists(out / "book_files")) << c.what;
    }
}

TEST_F(UnpackBookTest, CoverAloneStillRewrites) {
    // No image walk (first image record 0), but a cover at record 3.
    Open(BookWith(kTags, {"padding", testbook::JpegRecord()}, 0, 3));
    ASSERT_EQ(op.UnpackBook((dir / "book.html").c_str()), MOBI_OK);
    EXPECT_EQ(op.Cover(), "book_files/image_4.jpg");
    const std::string c = "<img src=\"book_files/image_4.jpg\" />";
    const std::string none = "<img src=\"\" />";
    EXPECT_EQ(testbook::ReadFile(dir / "book.html"), kPage + "<p>" + c + none + none + none + none + c + "</p>");
}

TEST_F(UnpackBookTest, ImageNumbersInAndOutOfTheList) {
    // Records 2 and 3 are pictures, 4 is refused by its tag, 5 matches no
    // signature: the list is cover, image 1, image 2, "invalid.jpg".
    Open(BookWith(kTags, {testbook::JpegRecord(), testbook::GifRecord(), testbook::TaggedRecord("FLIS"),
                          testbook::EofRecord()},
                  2, 1));
    const std::string html = dir / "book.html";
    ASSERT_EQ(op.UnpackBook(html.c_str()), MOBI_OK);
    const std::vector<std::string> names = {"book_files/image_2.gif", "book_files/image_1.jpg",
                                            "book_files/image_2.gif", "invalid.jpg"};
    EXPECT_EQ(op.Cover(), names[0]);
    auto img = [](const std::string& src) { return "<img src=\"" + src + "\" />"; };
    EXPECT_EQ(testbook::ReadFile(html), kPage + "<p>" + img(names[0]) + img(names[1]) + img(names[2]) +
                                            img(names[3]) + img("") + img(names[0]) + "</p>");
    EXPECT_EQ(testbook::ReadFile(dir / "book_files/image_1.jpg"), testbook::JpegRecord());
    EXPECT_EQ(testbook::ReadFile(dir / "book_files/image_2.gif"), testbook::GifRecord());
}

TEST_F(UnpackBookTest, OtherEncodingStopsAfterTheCover) {
    Open(BookWith(kTags, {testbook::JpegRecord(), testbook::GifRecord()}, 2, 1, 1251));
    const std::string html = dir / "book.html";
    EXPECT_EQ(op.UnpackBook(html.c_str()), MOBI_ERR_ENCODING);
    EXPECT_EQ(testbook::ReadFile(html), kDeclaration);
    // Only the cover, written by the metadata step; the image walk never ran.
    EXPECT_EQ(testbook::ListFolder(dir / "book_files"), std::vector<std::string>{"image_2.gif"});
}

TEST_F(UnpackBookTest, PathWithoutFolder) {
    Open(BookWith(kTags, {testbook::JpegRecord()}, 2));
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const int rc = op.UnpackBook("Plain.Book.html");
    const bool back = chdir(previous) == 0;
    free(previous);
    ASSERT_TRUE(back);
    ASSERT_EQ(rc, MOBI_OK);
    // The output folder is ".", the book name "Plain.Book": the pictures sit beside the HTML file, where its references point.
    const std::string html = testbook::ReadFile(dir / "Plain.Book.html");
    EXPECT_NE(html.find("<img src=\"Plain.Book_files/image_1.jpg\" />"), std::string::npos);
    EXPECT_TRUE(testbook::Exists(dir / "Plain.Book_files/image_1.jpg"));
}

}  // namespace

namespace {

// A second conversion of the same open book starts its image name list
// afresh: its HTML names its own picture folder, and the list holds the
// cover and each picture once, as after the first conversion.
TEST_F(UnpackBookTest, SecondConversionNamesItsOwnPictures) {
    Open(BookWith(kTags, {testbook::JpegRecord(), testbook::GifRecord()}, 2, 1));
    // The tags name entries 0 to 4 of the list: cover, image 1, image 2,
    // then none twice (the list has three entries).
    auto img = [](const std::string& src) { return "<img src=\"" + src + "\" />"; };
    for (const std::string name : {"first", "second"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(op.UnpackBook((dir / (name + ".html")).c_str()), MOBI_OK);
        const std::string files = name + "_files/";
        const std::vector<std::string> names = {files + "image_2.gif", files + "image_1.jpg", files + "image_2.gif"};
        EXPECT_EQ(testbook::ReadFile(dir / (name + ".html")),
                  kPage + "<p>" + img(names[0]) + img(names[1]) + img(names[2]) + img("") + img("") +
                      img(names[0]) + "</p>");
        EXPECT_EQ(op.Cover(), names[0]);
    }
}

}  // namespace

namespace {

std::string ReadAllFrom(int fd) {
    std::string bytes;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
}

// A book with links, and pictures if asked for, whose HTML file is larger
// than a pipe's buffer.
std::string PipeBook(bool pictures) {
    std::string text;
    while (text.size() < 200000) text += "<p>line <a filepos=0000000010>x</a> <img recindex=\"00001\"></p>";
    std::vector<std::string> after;
    if (pictures) after = {testbook::JpegRecord(), testbook::GifRecord()};
    std::string book = testbook::PlainTextBook(text, 65001, after);
    return book;
}

// Converts into `htmlPath`, read by another thread as the conversion
// writes; `openReader` gives the descriptor that thread reads.
std::string ConvertIntoReader(Converter& op, const std::string& htmlPath, const std::function<int()>& openReader,
                              int& rc) {
    std::string received;
    std::thread reader([&] {
        const int fd = openReader();
        if (fd < 0) return;
        received = ReadAllFrom(fd);
        close(fd);
    });
    rc = op.UnpackBook(htmlPath.c_str());
    // Should the conversion never have opened the FIFO, a writer that comes
    // and goes lets the reader's open return, so the test fails, not hangs.
    const int release = open(htmlPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (release >= 0) close(release);
    reader.join();
    return received;
}

// A FIFO, or a pipe named through /proc/self/fd as /dev/stdout names one,
// gets the file once, as a regular file does; the conversion never reads
// it back, so nothing waits for data that will not come.
TEST_F(UnpackBookTest, HtmlPathsThatAreNoRegularFile) {
    {
        // A FIFO named like a regular file elsewhere: the same bytes, the
        // picture references included.
        Converter book;
        const std::string path = dir / "pictures.mobi";
        testbook::WriteFile(path, PipeBook(true));
        ASSERT_EQ(book.Init(path.c_str()), MOBI_OK);
        ASSERT_EQ(mkdir((dir / "regular").c_str(), 0777), 0);
        ASSERT_EQ(mkdir((dir / "fifo").c_str(), 0777), 0);
        ASSERT_EQ(book.UnpackBook((dir / "regular/book.html").c_str()), MOBI_OK);
        const std::string expected = testbook::ReadFile(dir / "regular/book.html");
        ASSERT_GT(expected.size(), 150000u);
        ASSERT_NE(expected.find("<img src=\"book_files/image_1.jpg\" />"), std::string::npos);

        const std::string fifo = dir / "fifo/book.html";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        int rc = -1;
        const std::string received =
            ConvertIntoReader(book, fifo, [&] { return open(fifo.c_str(), O_RDONLY | O_CLOEXEC); }, rc);
        EXPECT_EQ(rc, MOBI_OK);
        EXPECT_TRUE(received == expected) << "FIFO: " << received.size() << " bytes";
    }

    // A pipe's name is its descriptor's number: a book without pictures,
    // whose HTML does not depend on its name.
    Open(PipeBook(false));
    ASSERT_EQ(op.UnpackBook((dir / "plain.html").c_str()), MOBI_OK);
    const std::string expected = testbook::ReadFile(dir / "plain.html");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    const std::string named = "/proc/self/fd/" + std::to_string(ends[1]);
    // The write end closes after the call, which has closed its own
    // descriptor of the pipe by then: the reader then sees the end.
    std::string received;
    std::thread reader([&] { received = ReadAllFrom(ends[0]); });
    const int rc = op.UnpackBook(named.c_str());
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(rc, MOBI_OK);
    EXPECT_TRUE(received == expected) << "pipe: " << received.size() << " bytes";
}

// A file that exists is written over in place (the same file, not a new
// one) and cut to the new size: longer and shorter earlier files alike.
TEST_F(UnpackBookTest, ExistingFileIsOverwrittenInPlace) {
    Open(PipeBook(false));
    ASSERT_EQ(op.UnpackBook((dir / "fresh.html").c_str()), MOBI_OK);
    const std::string expected = testbook::ReadFile(dir / "fresh.html");
    for (const size_t before : {size_t{0}, size_t{10}, expected.size(), 3 * expected.size()}) {
        const std::string html = dir / "again.html";
        testbook::WriteFile(html, std::string(before, 'z'));
        struct stat was;
        ASSERT_EQ(stat(html.c_str(), &was), 0);
        ASSERT_EQ(op.UnpackBook(html.c_str()), MOBI_OK) << before;
        struct stat now;
        ASSERT_EQ(stat(html.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, was.st_ino) << before;
        EXPECT_TRUE(testbook::ReadFile(html) == expected) << before;
    }
}

}  // namespace
