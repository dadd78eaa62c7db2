// Picture records: type detection, the image walk, file names and numbering,
// and the life of the image folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>

#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "conversion/pdb_record0.h"
#include "html/html_output.h"
#include "images/image_type.h"
#include "images/picture_file.h"
#include "images/picture_record.h"
#include "mobihtml/mobi_service.h"
#include "support/allocation_failure.h"
#include "support/book_writer.h"
#include "support/html_checks.h"
#include "support/picture_records.h"

namespace {

using testbook::PictureBook;
using testbook::Record0;

std::string B(const char* bytes, size_t n) { return std::string(bytes, n); }

// The status of the thing at `path` itself (a link is not followed).
struct stat StatOf(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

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
    // The core over bytes gives the same type as a static string.
    const char* core = PictureExtension(ByteView(bytes.data(), bytes.size()));
    if (GetParam().ext == nullptr) {
        EXPECT_EQ(core, nullptr) << core;
    } else {
        EXPECT_STREQ(core, GetParam().ext);
    }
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

using Kind = PictureRecordKind;

struct ClassCase {
    const char* name;
    std::string bytes;
    Kind kind;
    const char* ext;  // for Kind::kPicture
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class ClassifyTest : public ::testing::TestWithParam<ClassCase> {};

// A record is classified from its first 8 bytes: the whole record and its
// head give the same answer.
TEST_P(ClassifyTest, KindComesFromTheFirstEightBytes) {
    const ClassCase& c = GetParam();
    const std::string head = c.bytes.substr(0, kPictureHeadBytes);
    for (const std::string& bytes : {c.bytes, head}) {
        const PictureRecordClass got = ClassifyPictureRecord(ByteView(bytes.data(), bytes.size()));
        EXPECT_EQ(got.kind, c.kind) << bytes.size() << " bytes";
        if (c.kind == Kind::kPicture) {
            EXPECT_STREQ(got.extension, c.ext);
        } else {
            EXPECT_EQ(got.extension, nullptr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, ClassifyTest,
    ::testing::Values(ClassCase{"Jpeg", testbook::JpegRecord(100), Kind::kPicture, "jpg"},
                      ClassCase{"Png", testbook::PngRecord(100), Kind::kPicture, "png"},
                      ClassCase{"Gif", testbook::GifRecord(100), Kind::kPicture, "gif"},
                      ClassCase{"Ico", B(kIco, 8) + std::string(40, '\x55'), Kind::kPicture, "ico"},
                      ClassCase{"Tiff", "MM\x00\x2A and more", Kind::kPicture, "tiff"},
                      ClassCase{"Flis", testbook::TaggedRecord("FLIS"), Kind::kSkipTag, nullptr},
                      ClassCase{"Fcis", testbook::TaggedRecord("FCIS"), Kind::kSkipTag, nullptr},
                      ClassCase{"Fdst", testbook::TaggedRecord("FDST"), Kind::kSkipTag, nullptr},
                      ClassCase{"Datp", testbook::TaggedRecord("DATP"), Kind::kSkipTag, nullptr},
                      ClassCase{"SrcsLarge", testbook::TaggedRecord("SRCS", 100000), Kind::kSkipTag, nullptr},
                      ClassCase{"SrcsAlone", "SRCS", Kind::kSkipTag, nullptr},
                      ClassCase{"LowerCaseTag", "FLIs0000", Kind::kUnknown, nullptr},
                      ClassCase{"CutTag", "FLI", Kind::kUnknown, nullptr},
                      ClassCase{"Boundary", "BOUNDARY", Kind::kBoundary, nullptr},
                      ClassCase{"BoundaryAndMore", "BOUNDARY and what follows", Kind::kBoundary, nullptr},
                      ClassCase{"BoundaryCut", "BOUNDAR", Kind::kUnknown, nullptr},
                      ClassCase{"BoundaryMisspelt", "BOUNDARX", Kind::kUnknown, nullptr},
                      ClassCase{"Resc", "RESC0000", Kind::kUnknown, nullptr},
                      ClassCase{"EofRecord", testbook::EofRecord(), Kind::kUnknown, nullptr},
                      ClassCase{"Empty", "", Kind::kUnknown, nullptr}),
    [](const ::testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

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

// The walk over a book whose record 0 passes its checks.
void Walk(PictureBook& book) {
    ASSERT_EQ(book.record0().code, MOBI_OK);
    book.Walk();
}

using Names = std::vector<std::string>;

TEST(Images, WalkWritesPicturesAndNamesThem) {
    const std::string jpg = testbook::JpegRecord(300), png = testbook::PngRecord(200), gif = testbook::GifRecord(100);
    PictureBook book(ImageBook({jpg, png, gif, testbook::TaggedRecord("FLIS"), testbook::TaggedRecord("FCIS"),
                               testbook::EofRecord()}));
    Walk(book);
    EXPECT_EQ(book.names(),
              (Names{"", "book_files/image_1.jpg", "book_files/image_2.png", "book_files/image_3.gif", "invalid.jpg"}));
    EXPECT_EQ(book.ImageFiles(), (Names{"image_1.jpg", "image_2.png", "image_3.gif"}));
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/image_1.jpg"), jpg);
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/image_2.png"), png);
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/image_3.gif"), gif);
    EXPECT_FALSE(book.failed());
}

// The last record runs to the end of the file.
TEST(Images, LastRecordIsCopiedToTheEndOfTheFile) {
    const std::string jpg = testbook::JpegRecord(5000);
    PictureBook book(ImageBook({testbook::PngRecord(), jpg}, 2));
    Walk(book);
    EXPECT_EQ(book.names(), (Names{"", "book_files/image_1.png", "book_files/image_2.jpg"}));
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/image_2.jpg"), jpg);
}

// The walk reads a record's first 8 bytes, then the rest of a picture: a
// picture of any length around the head's, in the middle of the book or
// last (running to the end of the file), is copied whole.
struct CopyCase {
    const char* name;
    std::string picture;
    bool last;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class PictureCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(PictureCopyTest, FileHoldsTheWholeRecord) {
    const CopyCase& c = GetParam();
    std::vector<std::string> records = {testbook::GifRecord(), c.picture};
    if (!c.last) records.push_back(testbook::EofRecord());
    PictureBook book(ImageBook(records));
    Walk(book);
    const std::string ext = c.picture[0] == 'B' ? "bmp" : "jpg";
    ASSERT_EQ(book.names().size(), c.last ? 3u : 4u);
    EXPECT_EQ(book.names()[2], "book_files/image_2." + ext);
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/image_2." + ext), c.picture);
    EXPECT_FALSE(book.failed());
}

INSTANTIATE_TEST_SUITE_P(Images, PictureCopyTest,
                         ::testing::Values(CopyCase{"TwoBytes", "BM", false}, CopyCase{"TwoBytesLast", "BM", true},
                                           CopyCase{"SevenBytes", "BM12345", false},
                                           CopyCase{"EightBytes", testbook::JpegRecord(4), false},
                                           CopyCase{"EightBytesLast", testbook::JpegRecord(4), true},
                                           CopyCase{"NineBytes", testbook::JpegRecord(5), false},
                                           CopyCase{"NineBytesLast", testbook::JpegRecord(5), true},
                                           CopyCase{"Large", testbook::JpegRecord(300000), false},
                                           CopyCase{"LargeLast", testbook::JpegRecord(300000), true}),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// Records that are no pictures are judged by their first bytes alone: a
// 1.5 MB source record and the bookkeeping records cost the walk no
// allocation.
TEST(Images, RecordsThatAreNoPicturesCostNoAllocation) {
    PictureBook book(ImageBook({testbook::TaggedRecord("SRCS", 1500000), testbook::TaggedRecord("FLIS"),
                               testbook::TaggedRecord("FCIS"), "RESC record of unknown kind", testbook::EofRecord()}));
    ASSERT_EQ(book.record0().code, MOBI_OK);
    // A first walk grows the name list; the next conversion starts with its
    // room (the placeholder names are short strings).
    book.Walk();
    book.Reset();
    hostile::FailAllocation(0);
    book.Walk();
    EXPECT_FALSE(hostile::FailAllocation(-1)) << "the walk allocated";
    EXPECT_EQ(book.names(), (Names{"", "invalid.jpg", "invalid.jpg"}));
}

// Records with these tags are refused and get no entry; a refused record in
// the middle shifts the later entries, while file numbers keep to records.
TEST(Images, SkipTagsAreRefused) {
    for (const char* tag : {"FLIS", "FCIS", "FDST", "DATP", "SRCS"}) {
        SCOPED_TRACE(tag);
        PictureBook book(ImageBook({testbook::JpegRecord(), testbook::TaggedRecord(tag), testbook::GifRecord()}));
        Walk(book);
        EXPECT_EQ(book.names(), (Names{"", "book_files/image_1.jpg", "book_files/image_3.gif"}));
        std::string name;
        EXPECT_FALSE(book.Name(11, name));
        EXPECT_EQ(name, "");
        EXPECT_EQ(book.ImageFiles(), (Names{"image_1.jpg", "image_3.gif"}));
    }
}

TEST(Images, UnknownRecordsGetThePlaceholder) {
    for (const std::string& record : {std::string("FLI"), std::string("RESC0000"), std::string("FLIs"),
                                      std::string("\x01\x02\x03", 3)}) {
        SCOPED_TRACE(record);
        PictureBook book(ImageBook({record, testbook::JpegRecord()}));
        Walk(book);
        EXPECT_EQ(book.names(), (Names{"", "invalid.jpg", "book_files/image_2.jpg"}));
        EXPECT_EQ(book.ImageFiles(), (Names{"image_2.jpg"}));
    }
}

TEST(Images, EmptyRecordIsRefused) {
    PictureBook book(ImageBook({testbook::JpegRecord(), "", testbook::PngRecord()}));
    Walk(book);
    EXPECT_EQ(book.names(), (Names{"", "book_files/image_1.jpg", "book_files/image_3.png"}));
}

// The walk ends at the first record that starts with "BOUNDARY": what
// follows belongs to a second copy of the book in a newer format.
TEST(Images, WalkEndsAtTheBoundary) {
    PictureBook book(ImageBook({testbook::JpegRecord(), testbook::TaggedRecord("BOUNDARX"), testbook::GifRecord(),
                               "BOUNDARY", "MM text that is no picture", testbook::PngRecord()}));
    Walk(book);
    EXPECT_EQ(book.names(), (Names{"", "book_files/image_1.jpg", "invalid.jpg", "book_files/image_3.gif"}));
    EXPECT_EQ(book.ImageFiles(), (Names{"image_1.jpg", "image_3.gif"}));
}

// Asked for a boundary record (as the metadata step may be, for a cover
// offset that points there), GenImage names it by the placeholder: only the
// walk ends there.
TEST(Images, GenImageNamesABoundaryRecordByThePlaceholder) {
    PictureBook book(ImageBook({testbook::JpegRecord(), "BOUNDARY", testbook::GifRecord()}));
    ASSERT_EQ(book.record0().code, MOBI_OK);
    std::string name;
    EXPECT_TRUE(book.Name(11, name));
    EXPECT_EQ(name, "invalid.jpg");
    name.clear();
    EXPECT_TRUE(book.Name(12, name));
    EXPECT_EQ(name, "book_files/image_3.gif");
    EXPECT_FALSE(book.failed());
}

TEST(Images, NoWalkWithoutImageRecords) {
    // The book has 5 records.
    for (uint32_t first : {0u, 5u, 6u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(first);
        Record0 r0;
        r0.textRecordCount = 1;
        r0.firstImageIndex = first;
        PictureBook book(testbook::BuildBook(r0, {"text", testbook::JpegRecord(), testbook::PngRecord(), "GIF89a"}));
        Walk(book);
        EXPECT_EQ(book.names(), (Names{""}));
        EXPECT_FALSE(testbook::Exists(book.imageFolder()));
    }
}

TEST(Images, NumbersCountFromTheFirstImageRecord) {
    // Any record asked for is numbered by its place, not by the order of asking.
    PictureBook book(ImageBook({testbook::JpegRecord(), testbook::PngRecord(), testbook::GifRecord()}, 4));
    ASSERT_EQ(book.record0().code, MOBI_OK);
    std::string name;
    EXPECT_TRUE(book.Name(6, name));
    EXPECT_EQ(name, "book_files/image_3.gif");
    name.clear();
    EXPECT_TRUE(book.Name(4, name));
    EXPECT_EQ(name, "book_files/image_1.jpg");
    // A record before the first image record gets a number below 1.
    Record0 r0;
    r0.textRecordCount = 3;
    r0.firstImageIndex = 6;
    PictureBook later(testbook::BuildBook(
        r0, {"text", "text", "text", testbook::JpegRecord(), testbook::PngRecord(), testbook::GifRecord()}));
    ASSERT_EQ(later.record0().code, MOBI_OK);
    name.clear();
    EXPECT_TRUE(later.Name(5, name));
    EXPECT_EQ(name, "book_files/image_0.png");
    name.clear();
    EXPECT_TRUE(later.Name(4, name));
    EXPECT_EQ(name, "book_files/image_-1.jpg");
    name.clear();
    EXPECT_FALSE(book.Name(7, name));  // past the last record
    EXPECT_FALSE(book.Name(0xFFFFFFFFu, name));
    EXPECT_EQ(name, "");
}

TEST(Images, FolderIsCreatedByTheFirstRecognisedPicture) {
    PictureBook book(ImageBook({"unknown", testbook::TaggedRecord("FLIS"), testbook::JpegRecord()}));
    ASSERT_EQ(book.record0().code, MOBI_OK);
    std::string name;
    ASSERT_TRUE(book.Name(10, name));
    EXPECT_EQ(name, "invalid.jpg");
    name.clear();
    ASSERT_FALSE(book.Name(11, name));
    EXPECT_FALSE(testbook::Exists(book.imageFolder()));
    name.clear();
    ASSERT_TRUE(book.Name(12, name));
    EXPECT_TRUE(testbook::Exists(book.imageFolder()));
}

TEST(Images, BookWithoutKnownPicturesMakesNoFolder) {
    PictureBook book(ImageBook({"RESC", "CMET", testbook::EofRecord()}));
    Walk(book);
    EXPECT_EQ(book.names(), (Names{"", "invalid.jpg", "invalid.jpg", "invalid.jpg"}));
    EXPECT_FALSE(testbook::Exists(book.imageFolder()));
}

TEST(Images, OlderFilesOfTheSameNamesAreReplaced) {
    const std::string jpg = testbook::JpegRecord(10);
    PictureBook book(ImageBook({jpg, "unknown"}));
    ASSERT_EQ(mkdir(book.imageFolder().c_str(), 0755), 0);
    const std::string older(4000, 'x');
    testbook::WriteFile(book.imageFolder() + "/image_1.jpg", older);  // longer than the new one
    testbook::WriteFile(book.imageFolder() + "/image_2.jpg", older);  // record 11 is no picture now
    testbook::WriteFile(book.imageFolder() + "/notes.txt", "mine");
    const ino_t inode = StatOf(book.imageFolder() + "/image_1.jpg").st_ino;
    Walk(book);
    // Overwritten in place and cut to the picture's size.
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/image_1.jpg"), jpg);
    EXPECT_EQ(StatOf(book.imageFolder() + "/image_1.jpg").st_ino, inode);
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/image_2.jpg"), older);
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/notes.txt"), "mine");
}

// A file where the image folder should be: recognised pictures, the cover
// among them, cannot be written, are refused and raise the converter's
// flag; placeholders still enter the list. Records that are no pictures
// raise no flag.
struct BlockedCase {
    const char* name;
    std::vector<std::string> records;  // from record 2, the first image record
    bool withCover;                    // EXTH cover offset 0: record 2
    Names names;                       // after the metadata step and the walk
    bool failed;
};

void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.name; }

class BlockedFolderTest : public ::testing::TestWithParam<BlockedCase> {};

TEST_P(BlockedFolderTest, PicturesAreRefusedAndReported) {
    const BlockedCase& c = GetParam();
    Record0 r0;
    r0.textRecordCount = 1;
    r0.firstImageIndex = 2;
    if (c.withCover) r0.exth = {{201, testbook::Be32(0), {}}};
    std::vector<std::string> records = {"text"};
    records.insert(records.end(), c.records.begin(), c.records.end());
    PictureBook book(testbook::BuildBook(r0, records));
    testbook::WriteFile(book.imageFolder(), "in the way");
    ASSERT_EQ(book.record0().code, MOBI_OK);
    book.NameCover();
    book.Walk();
    EXPECT_EQ(book.names(), c.names);
    EXPECT_EQ(book.failed(), c.failed);
    EXPECT_EQ(testbook::ReadFile(book.imageFolder()), "in the way");
}

INSTANTIATE_TEST_SUITE_P(
    Images, BlockedFolderTest,
    ::testing::Values(BlockedCase{"Pictures", {testbook::JpegRecord(), "unknown", testbook::GifRecord()}, false,
                                  {"", "invalid.jpg"}, true},
                      BlockedCase{"Cover", {testbook::PngRecord(), testbook::EofRecord()}, true,
                                  {"", "invalid.jpg"}, true},
                      BlockedCase{"NoPictures",
                                  {"unknown", testbook::TaggedRecord("FLIS"), testbook::EofRecord()},
                                  false,
                                  {"", "invalid.jpg", "invalid.jpg"},
                                  false},
                      BlockedCase{"CoverOfUnknownType", {"unknown", testbook::EofRecord()}, true,
                                  {"invalid.jpg", "invalid.jpg", "invalid.jpg"}, false}),
    [](const ::testing::TestParamInfo<BlockedCase>& info) { return std::string(info.param.name); });

// A folder that takes no new file (a user's read-only folder; the
// superuser writes into any folder, so the test needs another user).
// The superuser writes into a read-only folder all the same, so the walk
// runs in a child process that gives up its privileges first ("nobody").
TEST(Images, ReadOnlyFolderRefusesNewPictures) {
    PictureBook book(ImageBook({testbook::JpegRecord(), "unknown", testbook::GifRecord()}));
        ASSERT_EQ(chmod(book.dir().path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(book.imageFolder().c_str(), 0555), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const uid_t nobody = 65534;
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(2);
        book.Walk();
        const bool ok = book.names() == Names{"", "invalid.jpg"} && book.failed();
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    chmod(book.imageFolder().c_str(), 0755);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(book.ImageFiles(), Names{});
}

// In a child process, under a file size limit of 1000 bytes: the metadata
// step (the cover, when the book has one) and the walk over a 5004-byte
// JPEG and a GIF. Exits with 0 when the cut picture was reported, named,
// and written no more than once.
void ConvertUnderFileSizeLimit(PictureBook& book, const std::string& jpg, bool withCover) {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string path = book.imageFolder() + "/image_1.jpg";
    bool ok = book.record0().code == MOBI_OK;
    book.NameCover();
    if (withCover) {
        ok = ok && book.failed() && book.names()[0] == "book_files/image_1.jpg" &&
             testbook::ReadFile(path) == jpg.substr(0, 1000);
        testbook::WriteFile(path, "marker");  // a second write would replace it
    }
    book.Walk();
    const std::string cut = testbook::ReadFile(path);
    const Names names = {withCover ? "book_files/image_1.jpg" : "", "book_files/image_1.jpg", "book_files/image_2.gif"};
    ok = ok && book.names() == names && cut == (withCover ? "marker" : jpg.substr(0, 1000));
    fprintf(stderr, "flag %d ok %d size %zu\n", book.failed() ? 1 : 0, ok ? 1 : 0, cut.size());
    _exit(ok && book.failed() ? 0 : 1);
}

// A picture cut short by the file size limit: the write is reported, the
// name enters the list as for any picture whose file was opened, and a
// cover cut short is not written again by the walk.
TEST(ImagesDeathTest, PictureCutByTheFileSizeLimitIsReported) {
    const std::string jpg = testbook::JpegRecord(5000);
    for (bool withCover : {false, true}) {
        SCOPED_TRACE(withCover ? "cover" : "no cover");
        Record0 r0;
        r0.textRecordCount = 1;
        r0.firstImageIndex = 2;
        if (withCover) r0.exth = {{201, testbook::Be32(0), {}}};
        PictureBook book(testbook::BuildBook(r0, {"text", jpg, testbook::GifRecord(100)}));
        EXPECT_EXIT(ConvertUnderFileSizeLimit(book, jpg, withCover), ::testing::ExitedWithCode(0), "flag 1 ok 1");
    }
}

// A book whose cover (EXTH cover offset 1) is record 3, inside the walk.
std::string CoverBook(const std::string& cover, const std::string& text = "text") {
    Record0 r0;
    r0.textRecordCount = 1;
    r0.firstImageIndex = 2;
    r0.exth = {{201, testbook::Be32(1), {}}};
    return testbook::BuildBook(r0, {text, testbook::JpegRecord(), cover, testbook::GifRecord(),
                                    testbook::TaggedRecord("FLIS")});
}

// The cover is written by the EXTH step before the walk; the walk names it
// again at its place in the list but does not write it a second time.
TEST(Images, CoverIsWrittenOncePerConversion) {
    const std::string png = testbook::PngRecord(500);
    PictureBook book(CoverBook(png));
    ASSERT_EQ(book.record0().code, MOBI_OK);
    book.NameCover();
    EXPECT_EQ(book.names(), (Names{"book_files/image_2.png"}));
    EXPECT_EQ(book.ImageFiles(), (Names{"image_2.png"}));
    const std::string cover = book.imageFolder() + "/image_2.png";
    EXPECT_EQ(testbook::ReadFile(cover), png);

    testbook::WriteFile(cover, "marker");  // a second write would replace it
    book.Walk();
    EXPECT_EQ(book.names(), (Names{"book_files/image_2.png", "book_files/image_1.jpg", "book_files/image_2.png",
                                       "book_files/image_3.gif"}));
    EXPECT_EQ(testbook::ReadFile(cover), "marker");
    EXPECT_EQ(book.ImageFiles(), (Names{"image_1.jpg", "image_2.png", "image_3.gif"}));

    // A new conversion forgets what the last one wrote.
    book.Reset();
    std::string name;
    ASSERT_TRUE(book.Name(3, name));
    EXPECT_EQ(name, "book_files/image_2.png");
    EXPECT_EQ(testbook::ReadFile(cover), png);
}

// Two conversions of one open book, through the C interface, into two
// folders and then into the first again: each conversion writes every
// picture, the cover included, and each picture once (the walk names the
// cover again without writing it a second time).
TEST(Images, EachConversionWritesItsOwnPicturesOnce) {
    const std::string png = testbook::PngRecord(500);
    testbook::TempDir dir;
    testbook::WriteFile(dir / "book.mobi",
                        CoverBook(png, "<html><body><img recindex=\"00001\"/><img recindex=\"00002\"/></body></html>"));
    MobiService* svc = CreateMobiService();
    ASSERT_EQ(svc->Init(svc->data, (dir / "book.mobi").c_str()), MOBI_OK);
    for (const char* folder : {"first", "second", "first"}) {
        SCOPED_TRACE(folder);
        const std::string pictures = dir / folder + "/book_files/";
        if (!testbook::Exists(dir / folder)) {
            ASSERT_EQ(mkdir((dir / folder).c_str(), 0755), 0);
            ASSERT_EQ(mkdir(pictures.c_str(), 0755), 0);
        } else {
            testbook::WriteFile(pictures + "image_2.png", "marker");  // the last conversion's is forgotten
        }
        // Every file the conversion writes into the image folder, once per write.
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, pictures.c_str(), IN_CLOSE_WRITE), 0);
        ASSERT_EQ(svc->MobiToHtml(svc->data, (dir / folder + "/book.html").c_str()), MOBI_OK);
        std::map<std::string, int> writes;
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
            for (char* at = events; at < events + n;) {
                const inotify_event* e = reinterpret_cast<const inotify_event*>(at);
                if (e->len != 0) ++writes[e->name];
                at += sizeof(inotify_event) + e->len;
            }
        }
        close(watch);
        EXPECT_EQ(writes, (std::map<std::string, int>{{"image_1.jpg", 1}, {"image_2.png", 1}, {"image_3.gif", 1}}));
        EXPECT_EQ(testbook::ReadFile(pictures + "image_2.png"), png);
        EXPECT_EQ(testbook::TakeText(svc->GetCoverImageName(svc->data)), "book_files/image_2.png");
        // The cover's name stands at entry 0 and at its place in the walk.
        const std::string html = testbook::ReadFile(dir / folder + "/book.html");
        EXPECT_EQ(testbook::ImageSources(html), (Names{"book_files/image_1.jpg", "book_files/image_2.png"}));
    }
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
}

// Something already at a picture's path, put there before the conversion,
// with what must hold of it afterwards. `outside` is a file beside the
// image folder holding "precious".
struct Plant {
    const char* name;
    std::function<void(const std::string& path, const std::string& outside)> put;
    std::function<void(const std::string& path, const std::string& outside)> check;
};

const Plant kPlants[] = {
    {"SymbolicLinkToAFile", [](const std::string& path,
                               const std::string& outside) { ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0); },
     [](const std::string& path, const std::string& outside) {
         EXPECT_TRUE(S_ISLNK(StatOf(path).st_mode));
         EXPECT_EQ(testbook::ReadFile(outside), "precious");
     }},
    {"DanglingSymbolicLink",
     [](const std::string& path, const std::string& outside) {
         ASSERT_EQ(symlink((outside + ".new").c_str(), path.c_str()), 0);
     },
     [](const std::string& path, const std::string& outside) {
         EXPECT_TRUE(S_ISLNK(StatOf(path).st_mode));
         EXPECT_FALSE(testbook::Exists(outside + ".new"));
     }},
    {"HardLink", [](const std::string& path,
                    const std::string& outside) { ASSERT_EQ(link(outside.c_str(), path.c_str()), 0); },
     [](const std::string& path, const std::string& outside) {
         EXPECT_EQ(StatOf(path).st_nlink, 2u);
         EXPECT_EQ(testbook::ReadFile(path), "precious");
         EXPECT_EQ(testbook::ReadFile(outside), "precious");
     }},
    {"FifoWithoutReader", [](const std::string& path,
                             const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
     [](const std::string& path, const std::string&) { EXPECT_TRUE(S_ISFIFO(StatOf(path).st_mode)); }},
    {"Folder", [](const std::string& path, const std::string&) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); },
     [](const std::string& path, const std::string&) { EXPECT_TRUE(S_ISDIR(StatOf(path).st_mode)); }},
};

void PrintTo(const Plant& c, std::ostream* os) { *os << c.name; }

class PlantedPictureTest : public ::testing::TestWithParam<Plant> {};

// The walk writes no picture through a link or into a file that is not its
// own: the planted thing and what it points to stay as they were, the
// picture gets no entry, and the walk goes on with the next picture.
TEST_P(PlantedPictureTest, IsLeftAsItWas) {
    const std::string gif = testbook::GifRecord();
    PictureBook book(ImageBook({testbook::JpegRecord(), gif}));
    ASSERT_EQ(mkdir(book.imageFolder().c_str(), 0755), 0);
    const std::string path = book.imageFolder() + "/image_1.jpg", outside = book.dir() / "outside.txt";
    testbook::WriteFile(outside, "precious");
    GetParam().put(path, outside);
    Walk(book);
    GetParam().check(path, outside);
    EXPECT_TRUE(book.failed());
    EXPECT_EQ(book.names(), (Names{"", "book_files/image_2.gif"}));
    EXPECT_EQ(testbook::ReadFile(book.imageFolder() + "/image_2.gif"), gif);
}

INSTANTIATE_TEST_SUITE_P(Images, PlantedPictureTest, ::testing::ValuesIn(kPlants),
                         [](const ::testing::TestParamInfo<Plant>& info) { return std::string(info.param.name); });

// The file writer alone, on paths prepared by each case.
struct WriteCase {
    const char* name;
    std::function<void(const std::string& path)> put;  // null: nothing there
    std::string bytes;
    PictureWriteStatus status;
    int errorNumber;
    const char* content;  // what the path holds afterwards; null: not a file to read
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class PictureFileTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(PictureFileTest, WritesOnlyItsOwnFile) {
    const WriteCase& c = GetParam();
    testbook::TempDir dir;
    const std::string path = dir / "image_1.jpg";
    if (c.put) c.put(path);
    const ino_t before = c.put && c.content != nullptr ? StatOf(path).st_ino : 0;
    const PictureWriteResult result = WritePictureFile(path.c_str(), ByteView(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.errorNumber, c.errorNumber) << strerror(result.errorNumber);
    if (c.content != nullptr) {
        EXPECT_EQ(testbook::ReadFile(path), c.content);
        // Overwritten in place: the same file, not a new one.
        if (before != 0) {
            EXPECT_EQ(StatOf(path).st_ino, before);
        }
    }
}

void PutLonger(const std::string& path) { testbook::WriteFile(path, "an older and longer picture"); }

INSTANTIATE_TEST_SUITE_P(
    Images, PictureFileTest,
    ::testing::Values(
        WriteCase{"NewFile", nullptr, "picture", PictureWriteStatus::kWritten, 0, "picture"},
        WriteCase{"NewEmptyFile", nullptr, "", PictureWriteStatus::kWritten, 0, ""},
        WriteCase{"LongerFileIsCut", PutLonger, "picture", PictureWriteStatus::kWritten, 0, "picture"},
        WriteCase{"LongerFileCutToNothing", PutLonger, "", PictureWriteStatus::kWritten, 0, ""},
        WriteCase{"ShorterFileGrows", [](const std::string& p) { testbook::WriteFile(p, "old"); },
                  "a longer picture", PictureWriteStatus::kWritten, 0, "a longer picture"},
        WriteCase{"SymbolicLink", [](const std::string& p) { ASSERT_EQ(symlink("target", p.c_str()), 0); },
                  "picture", PictureWriteStatus::kNotOpened, ELOOP, nullptr},
        WriteCase{"HardLink",
                  [](const std::string& p) {
                      PutLonger(p);
                      ASSERT_EQ(link(p.c_str(), (p + ".twin").c_str()), 0);
                  },
                  "picture", PictureWriteStatus::kLeftAlone, 0, "an older and longer picture"},
        WriteCase{"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "picture",
                  PictureWriteStatus::kNotOpened, ENXIO, nullptr},
        WriteCase{"Folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, "picture",
                  PictureWriteStatus::kNotOpened, EISDIR, nullptr}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(PictureFile, MissingFolderIsNotOpened) {
    testbook::TempDir dir;
    const std::string path = dir / "missing/image_1.jpg";
    const PictureWriteResult result = WritePictureFile(path.c_str(), ByteView("picture", 7));
    EXPECT_EQ(result.status, PictureWriteStatus::kNotOpened);
    EXPECT_EQ(result.errorNumber, ENOENT);
}

// A FIFO with a reader opens, but is no picture file: it gets no byte.
TEST(PictureFile, FifoWithReaderIsLeftAlone) {
    testbook::TempDir dir;
    const std::string path = dir / "image_1.jpg";
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const PictureWriteResult result = WritePictureFile(path.c_str(), ByteView("picture", 7));
    EXPECT_EQ(result.status, PictureWriteStatus::kLeftAlone);
    char got[8];
    EXPECT_EQ(read(reader, got, sizeof got), 0);  // empty, and no writer left
    close(reader);
}

// A device that takes no byte: the write is reported short with its errno.
TEST(PictureFile, FullDeviceIsAShortWrite) {
    const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "no /dev/full";
    const PictureWriteResult result = WritePictureBytes(fd, ByteView("picture", 7), 0);
    close(fd);
    EXPECT_EQ(result.status, PictureWriteStatus::kShortWrite);
    EXPECT_EQ(result.errorNumber, ENOSPC);
}

// The names the walk gives, from the whole records: each record's kind and
// type judged from all its bytes, the walk ending at a boundary record.
Names PlainWalk(const std::vector<std::string>& records, uint32_t first, const std::string& bookName) {
    Names names = {""};
    for (size_t i = first; first != 0 && i < records.size(); ++i) {
        const std::string& r = records[i];
        if (r.empty()) continue;
        if (r.compare(0, 8, "BOUNDARY") == 0) break;
        bool tagged = false;
        for (const char* tag : {"FLIS", "FCIS", "FDST", "DATP", "SRCS"}) tagged = tagged || r.compare(0, 4, tag) == 0;
        if (tagged) continue;
        char* ext = GetImageFileForm(reinterpret_cast<const unsigned char*>(r.data()), static_cast<int>(r.size()));
        names.push_back(ext == nullptr ? "invalid.jpg"
                                       : bookName + "_files/image_" + std::to_string(i - first + 1) + "." + ext);
        free(ext);
    }
    return names;
}

// On every sample book: the names are those of the plain walk, every named
// picture's file holds its record, the cover is written by the metadata
// step alone, and a second conversion over larger older files cuts them to
// the pictures' sizes.
TEST(SampleBooks, PicturesMatchThePlainWalk) {
    const Names books = testbook::MobiBookNames(testbook::BooksDir());
    ASSERT_FALSE(books.empty()) << "no fixture books in " << testbook::BooksDir();
    for (const std::string& file : books) {
        SCOPED_TRACE(file);
        const std::string bytes = testbook::ReadFile(testbook::BooksDir() + "/" + file);
        const std::vector<std::string> records = testbook::RecordsOf(bytes);
        PictureBook book(bytes);
                for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            book.Reset();
            ASSERT_EQ(book.record0().code, MOBI_OK);
            book.NameCover();
            const std::string cover = book.names()[0];
            ASSERT_NE(cover, "");
            testbook::WriteFile(book.dir() / cover, "marker");
            book.Walk();
            EXPECT_FALSE(book.failed());
            const uint32_t first = book.record0().firstImageIndex;
            Names expected = PlainWalk(records, first, "book");
            expected[0] = cover;
            EXPECT_EQ(book.names(), expected);
            EXPECT_EQ(testbook::ReadFile(book.dir() / cover), "marker");
            for (const std::string& name : book.ImageFiles()) {
                SCOPED_TRACE(name);
                const size_t record = first + std::stoul(name.substr(6)) - 1;
                ASSERT_LT(record, records.size());
                const std::string path = book.imageFolder() + "/" + name;
                if ("book_files/" + name != cover) {
                    EXPECT_TRUE(testbook::ReadFile(path) == records[record]);
                }
                // Older and longer files for the next round.
                testbook::WriteFile(path, records[record] + std::string(5000, 'x'));
            }
        }
    }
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
    PictureBook book(ImageBook({testbook::JpegRecord()}));
    Walk(book);
    EXPECT_EQ(ModeOf(book.imageFolder()), 0755u);
    EXPECT_EQ(ModeOf(book.imageFolder() + "/image_1.jpg"), 0644u);

    umask(077);
    const std::string path = book.dir() / "page.html";
    HtmlFile html;
    ASSERT_TRUE(html.Open(path.c_str()));
    EXPECT_TRUE(html.WriteAndClose({}));
    EXPECT_EQ(ModeOf(path), 0600u);
}

// The HTML file is created when missing and cut to what is written when an
// older, longer one is there; a missing folder is refused at the open.
TEST(HtmlFile, CreatesOrCutsToWhatIsWritten) {
    testbook::TempDir dir;
    const std::string path = dir / "out.html";
    testbook::WriteFile(path, "older contents");
    {
        HtmlFile html;
        ASSERT_TRUE(html.Open(path.c_str()));
        EXPECT_TRUE(html.WriteAndClose({}));
    }
    EXPECT_EQ(testbook::ReadFile(path), "");
    testbook::WriteFile(path, "older contents");
    {
        HtmlFile html;
        ASSERT_TRUE(html.Open(path.c_str()));
        EXPECT_TRUE(html.WriteAndClose({HtmlPiece{"new", 3}}));
    }
    EXPECT_EQ(testbook::ReadFile(path), "new");
    HtmlFile missing;
    EXPECT_FALSE(missing.Open((dir / "missing/out.html").c_str()));
    EXPECT_FALSE(missing.WriteAndClose({}));
}

}  // namespace
