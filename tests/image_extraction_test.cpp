// Picture records: type detection, the image walk, file names and numbering,
// and the life of the image folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "conversion/pdb_record0.h"
#include "images/create_file.h"
#include "images/image_type.h"
#include "support/book_writer.h"
#include "support/picture_records.h"

namespace {

using testbook::OpenedBook;
using testbook::Record0;

std::string B(const char* bytes, size_t n) { return std::string(bytes, n); }

struct SignatureCase {
    const char* name;
    std::string bytes;
    const char* ext;  // null: no type
};
// Shown in the test log by its name, not as bytes.
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class SignatureTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureTest, TypeComesFromTheLeadingBytes) {
    const std::string& bytes = GetParam().bytes;
    char* ext = GetImageFileForm(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    if (GetParam().ext == nullptr) {
        EXPECT_EQ(ext, nullptr) << ext;
    } else {
        ASSERT_NE(ext, nullptr);
        EXPECT_STREQ(ext, GetParam().ext);
    }
    free(ext);
}

const char kIco[] = "\x00\x00\x01\x00\x01\x00\x20\x20";

INSTANTIATE_TEST_SUITE_P(
    Images, SignatureTest,
    ::testing::Values(
        SignatureCase{"Jpeg", "\xFF\xD8", "jpg"}, SignatureCase{"JpegLong", "\xFF\xD8\xFF\xE1rest", "jpg"},
        SignatureCase{"JpegOneByte", "\xFF", nullptr}, SignatureCase{"JpegWrongMarker", "\xFF\xD9", nullptr},
        SignatureCase{"Png", B("\x89PNG\r\n\x1A\n", 8), "png"},
        SignatureCase{"PngCutAfter7", B("\x89PNG\r\n\x1A", 7), nullptr},
        SignatureCase{"PngWrongByte", B("\x89PNG\r\n\x1B\n", 8), nullptr},
        SignatureCase{"Gif89a", "GIF89a", "gif"}, SignatureCase{"Gif87a", "GIF87a and more", "gif"},
        SignatureCase{"Gif89", "GIF89", nullptr}, SignatureCase{"Gif88a", "GIF88a", nullptr},
        SignatureCase{"Gif89b", "GIF89b", nullptr}, SignatureCase{"Bmp", "BM", "bmp"},
        SignatureCase{"B", "B", nullptr}, SignatureCase{"BX", "BX", nullptr}, SignatureCase{"TiffII", "II*", "tiff"},
        SignatureCase{"TiffIM", "IM", "tiff"}, SignatureCase{"TiffMI", "MIxyz", "tiff"},
        SignatureCase{"TiffMM", "MM\x00\x2A", "tiff"}, SignatureCase{"M", "M", nullptr},
        SignatureCase{"MX", "MX", nullptr}, SignatureCase{"Ico", B(kIco, 8), "ico"},
        SignatureCase{"IcoWithMore", B(kIco, 8) + "data", "ico"},
        SignatureCase{"IcoTwoImages", B("\x00\x00\x01\x00\x02\x00\x20\x20", 8), nullptr},
        SignatureCase{"Ico16", B("\x00\x00\x01\x00\x01\x00\x10\x10", 8), nullptr},
        SignatureCase{"IcoCut", B(kIco, 7), nullptr}, SignatureCase{"Zero", B("\x00", 1), nullptr},
        SignatureCase{"FLI", "FLI", nullptr}, SignatureCase{"Resc", "RESC", nullptr},
        SignatureCase{"Boundary", "BOUNDARY", nullptr}, SignatureCase{"Empty", "", nullptr},
        SignatureCase{"EofRecord", "\xE9\x8E\r\n", nullptr}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

// A book whose first image record is `first`: record 0, then text records up
// to first - 1, then `pictures`.
std::string ImageBook(const std::vector<std::string>& pictures, uint32_t first = 10) {
    Record0 r0;
    r0.textRecordCount = static_cast<uint16_t>(first - 1);
    r0.firstImageIndex = first;
    std::vector<std::string> records(first - 1, "text");
    records.insert(records.end(), pictures.begin(), pictures.end());
    return testbook::BuildBook(r0, records);
}

void Walk(OpenedBook& book) {
    ASSERT_EQ(book.initResult(), 0);
    ASSERT_EQ(book->ProcessZeroRecord(), 0);
    ASSERT_EQ(book->ProcessImageRecord(), 0);
}

using Names = std::vector<std::string>;

TEST(Images, WalkWritesPicturesAndNamesThem) {
    const std::string jpg = testbook::JpegRecord(300), png = testbook::PngRecord(200), gif = testbook::GifRecord(100);
    OpenedBook book(ImageBook({jpg, png, gif, testbook::TaggedRecord("FLIS"), testbook::TaggedRecord("FCIS"),
                               testbook::EofRecord()}));
    Walk(book);
    EXPECT_EQ(book->imageNames,
              (Names{"", "book_files/image_1.jpg", "book_files/image_2.png", "book_files/image_3.gif", "invalid.jpg"}));
    EXPECT_EQ(book.ImageFiles(), (Names{"image_1.jpg", "image_2.png", "image_3.gif"}));
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/image_1.jpg"), jpg);
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/image_2.png"), png);
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/image_3.gif"), gif);
}

// The last record runs to the end of the file.
TEST(Images, LastRecordIsCopiedToTheEndOfTheFile) {
    const std::string jpg = testbook::JpegRecord(5000);
    OpenedBook book(ImageBook({testbook::PngRecord(), jpg}, 2));
    Walk(book);
    EXPECT_EQ(book->imageNames, (Names{"", "book_files/image_1.png", "book_files/image_2.jpg"}));
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/image_2.jpg"), jpg);
}

// Records with these tags are refused and get no entry; a refused record in
// the middle shifts the later entries, while file numbers keep to records.
TEST(Images, SkipTagsAreRefused) {
    for (const char* tag : {"FLIS", "FCIS", "FDST", "DATP", "SRCS"}) {
        SCOPED_TRACE(tag);
        OpenedBook book(ImageBook({testbook::JpegRecord(), testbook::TaggedRecord(tag), testbook::GifRecord()}));
        Walk(book);
        EXPECT_EQ(book->imageNames, (Names{"", "book_files/image_1.jpg", "book_files/image_3.gif"}));
        std::string name;
        EXPECT_EQ(book->GenImage(11, name), 1);
        EXPECT_EQ(name, "");
        EXPECT_EQ(book.ImageFiles(), (Names{"image_1.jpg", "image_3.gif"}));
    }
}

TEST(Images, UnknownRecordsGetThePlaceholder) {
    for (const std::string& record : {std::string("FLI"), std::string("RESC0000"), std::string("FLIs"),
                                      std::string("\x01\x02\x03", 3)}) {
        SCOPED_TRACE(record);
        OpenedBook book(ImageBook({record, testbook::JpegRecord()}));
        Walk(book);
        EXPECT_EQ(book->imageNames, (Names{"", "invalid.jpg", "book_files/image_2.jpg"}));
        EXPECT_EQ(book.ImageFiles(), (Names{"image_2.jpg"}));
    }
}

TEST(Images, EmptyRecordIsRefused) {
    OpenedBook book(ImageBook({testbook::JpegRecord(), "", testbook::PngRecord()}));
    Walk(book);
    EXPECT_EQ(book->imageNames, (Names{"", "book_files/image_1.jpg", "book_files/image_3.png"}));
}

// The walk ends at the first record that starts with "BOUNDARY": what
// follows belongs to a second copy of the book in a newer format.
TEST(Images, WalkEndsAtTheBoundary) {
    OpenedBook book(ImageBook({testbook::JpegRecord(), testbook::TaggedRecord("BOUNDARX"), testbook::GifRecord(),
                               "BOUNDARY", "MM text that is no picture", testbook::PngRecord()}));
    Walk(book);
    EXPECT_EQ(book->imageNames, (Names{"", "book_files/image_1.jpg", "invalid.jpg", "book_files/image_3.gif"}));
    EXPECT_EQ(book.ImageFiles(), (Names{"image_1.jpg", "image_3.gif"}));
}

TEST(Images, NoWalkWithoutImageRecords) {
    // The book has 5 records.
    for (uint32_t first : {0u, 5u, 6u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(first);
        Record0 r0;
        r0.textRecordCount = 1;
        r0.firstImageIndex = first;
        OpenedBook book(testbook::BuildBook(r0, {"text", testbook::JpegRecord(), testbook::PngRecord(), "GIF89a"}));
        Walk(book);
        EXPECT_EQ(book->imageNames, (Names{""}));
        EXPECT_FALSE(testbook::Exists(book.imageFolder()));
    }
}

TEST(Images, NumbersCountFromTheFirstImageRecord) {
    // Any record asked for is numbered by its place, not by the order of asking.
    OpenedBook book(ImageBook({testbook::JpegRecord(), testbook::PngRecord(), testbook::GifRecord()}, 4));
    ASSERT_EQ(book->ProcessZeroRecord(), 0);
    std::string name;
    EXPECT_EQ(book->GenImage(6, name), 0);
    EXPECT_EQ(name, "book_files/image_3.gif");
    name.clear();
    EXPECT_EQ(book->GenImage(4, name), 0);
    EXPECT_EQ(name, "book_files/image_1.jpg");
    // A record before the first image record gets a number below 1.
    name.clear();
    book->record0->firstImageIndex = 6;
    EXPECT_EQ(book->GenImage(5, name), 0);
    EXPECT_EQ(name, "book_files/image_0.png");
    name.clear();
    EXPECT_EQ(book->GenImage(4, name), 0);
    EXPECT_EQ(name, "book_files/image_-1.jpg");
    name.clear();
    EXPECT_EQ(book->GenImage(7, name), 1);  // past the last record
    EXPECT_EQ(book->GenImage(-1, name), 1);
    EXPECT_EQ(name, "");
}

TEST(Images, FolderIsCreatedByTheFirstRecognisedPicture) {
    OpenedBook book(ImageBook({"unknown", testbook::TaggedRecord("FLIS"), testbook::JpegRecord()}));
    ASSERT_EQ(book->ProcessZeroRecord(), 0);
    std::string name;
    ASSERT_EQ(book->GenImage(10, name), 0);
    EXPECT_EQ(name, "invalid.jpg");
    name.clear();
    ASSERT_EQ(book->GenImage(11, name), 1);
    EXPECT_FALSE(testbook::Exists(book.imageFolder()));
    name.clear();
    ASSERT_EQ(book->GenImage(12, name), 0);
    EXPECT_TRUE(testbook::Exists(book.imageFolder()));
}

TEST(Images, BookWithoutKnownPicturesMakesNoFolder) {
    OpenedBook book(ImageBook({"RESC", "CMET", testbook::EofRecord()}));
    Walk(book);
    EXPECT_EQ(book->imageNames, (Names{"", "invalid.jpg", "invalid.jpg", "invalid.jpg"}));
    EXPECT_FALSE(testbook::Exists(book.imageFolder()));
}

TEST(Images, OlderFilesOfTheSameNamesAreReplaced) {
    const std::string jpg = testbook::JpegRecord(10);
    OpenedBook book(ImageBook({jpg, "unknown"}));
    ASSERT_EQ(mkdir(book.imageFolder().c_str(), 0755), 0);
    const std::string older(4000, 'x');
    testbook::WriteFile(book.imageFolder() + "/image_1.jpg", older);  // longer than the new one
    testbook::WriteFile(book.imageFolder() + "/image_2.jpg", older);  // record 11 is no picture now
    testbook::WriteFile(book.imageFolder() + "/notes.txt", "mine");
    Walk(book);
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/image_1.jpg"), jpg);
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/image_2.jpg"), older);
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/notes.txt"), "mine");
}

// A file where the folder should be: pictures cannot be written and are
// refused; placeholders still enter the list.
TEST(Images, FolderThatCannotBeMadeRefusesPictures) {
    OpenedBook book(ImageBook({testbook::JpegRecord(), "unknown", testbook::GifRecord()}));
    testbook::WriteFile(book.imageFolder(), "in the way");
    Walk(book);
    EXPECT_EQ(book->imageNames, (Names{"", "invalid.jpg"}));
}

// The cover is written by the EXTH step before the walk, and again by the
// walk, whose entry for it repeats entry 0.
TEST(Images, CoverIsWrittenBeforeTheWalkAndAgainByIt) {
    Record0 r0;
    r0.textRecordCount = 1;
    r0.firstImageIndex = 2;
    r0.exth = {{201, testbook::Be32(1), {}}};
    const std::string png = testbook::PngRecord(500);
    OpenedBook book(testbook::BuildBook(
        r0, {"text", testbook::JpegRecord(), png, testbook::GifRecord(), testbook::TaggedRecord("FLIS")}));
    ASSERT_EQ(book->ProcessZeroRecord(), 0);
    ASSERT_EQ(book->ProcessMetaInfo(), 0);
    EXPECT_EQ(book->imageNames, (Names{"book_files/image_2.png"}));
    EXPECT_EQ(book.ImageFiles(), (Names{"image_2.png"}));
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/image_2.png"), png);

    ASSERT_EQ(remove((book.imageFolder() + "/image_2.png").c_str()), 0);
    ASSERT_EQ(book->ProcessImageRecord(), 0);
    EXPECT_EQ(book->imageNames, (Names{"book_files/image_2.png", "book_files/image_1.jpg", "book_files/image_2.png",
                                       "book_files/image_3.gif"}));
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/image_2.png"), png);
}

// Files get 0666 and folders 0777, each reduced by the umask.
class UmaskTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = umask(022); }
    void TearDown() override { umask(saved_); }
    static mode_t ModeOf(const std::string& path) {
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    mode_t saved_ = 0;
};

TEST_F(UmaskTest, CreatedFilesAndFoldersGetTheStandardModes) {
    OpenedBook book(ImageBook({testbook::JpegRecord()}));
    Walk(book);
    EXPECT_EQ(ModeOf(book.imageFolder()), 0755u);
    EXPECT_EQ(ModeOf(book.imageFolder() + "/image_1.jpg"), 0644u);

    umask(077);
    const std::string path = book.dir() / "page.html";
    EXPECT_EQ(CreateFile(path.c_str()), 0);
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(CreateFile, CreatesEmptyOrCutsToZero) {
    testbook::TempDir dir;
    const std::string path = dir / "out.html";
    testbook::WriteFile(path, "older contents");
    EXPECT_EQ(CreateFile(path.c_str()), 0);
    EXPECT_EQ(testbook::ReadFile(path), "");
    EXPECT_EQ(CreateFile((dir / "missing/out.html").c_str()), -1);
}

}  // namespace
