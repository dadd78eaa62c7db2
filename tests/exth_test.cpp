// Text encoding, title, author and cover from record 0 and its EXTH block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "conversion/pdb_record0.h"
#include "mobihtml/mobi_service.h"
#include "pdb/record0.h"
#include "support/book_writer.h"
#include "support/picture_records.h"
#include "support/service_run.h"

namespace {

using testbook::Be32;
using testbook::ExthRecord;
using testbook::PictureBook;
using testbook::Record0;

// Record 0, then a text record, then the given records; the first of them is
// the first image record (record 2).
std::string BookWith(Record0 r0, const std::vector<std::string>& after = {}) {
    std::vector<std::string> records = {"text"};
    r0.textRecordCount = 1;
    if (!after.empty()) r0.firstImageIndex = 2;
    records.insert(records.end(), after.begin(), after.end());
    return testbook::BuildBook(r0, records);
}

// Converts the book through the C interface: title, author and cover as
// the host reads them afterwards.
void ReadHeaders(const std::string& bookBytes, testbook::ServiceRun& book) {
    testbook::RunService(bookBytes, book);
    ASSERT_EQ(book.init, MOBI_OK);
    ASSERT_EQ(book.convert, MOBI_OK);
}

std::string Str(const char* s) { return s != nullptr ? std::string(s) : std::string("(null)"); }

// The core over record 0's bytes.
Record0Result Parse(const std::string& rec) { return ParseRecord0(ByteView(rec.data(), rec.size()), 4); }

std::string TitleOf(const std::string& rec, const Record0Result& r) {
    return r.hasTitle ? rec.substr(static_cast<size_t>(r.titleAt), static_cast<size_t>(r.titleSize)) : "(none)";
}

struct MetaCase {
    const char* name;
    std::function<void(Record0&)> edit;
    std::string title;
    std::string author;  // "(none)" when no author record counts
    uint32_t cover;
};
// Shown in the test log by its name, not as bytes.
void PrintTo(const MetaCase& c, std::ostream* os) { *os << c.name; }

class ExthCoreTest : public ::testing::TestWithParam<MetaCase> {};

TEST_P(ExthCoreTest, MetadataFromRecordZero) {
    Record0 r0;
    r0.textEncoding = 1252;
    GetParam().edit(r0);
    const std::string rec = testbook::BuildRecord0(r0);
    const Record0Result r = Parse(rec);
    EXPECT_EQ(r.textEncoding, 1252u);
    EXPECT_EQ(TitleOf(rec, r), GetParam().title);
    EXPECT_EQ(r.hasAuthor ? r.author : "(none)", GetParam().author);
    EXPECT_EQ(r.coverOffset, GetParam().cover);
}

INSTANTIATE_TEST_SUITE_P(
    Exth, ExthCoreTest,
    ::testing::Values(
        MetaCase{"TitleOnly", [](Record0&) {}, "Test Book", "(none)", kNoCover},
        MetaCase{"NoTitle", [](Record0& r) { r.fullNameLength = 0; }, "(none)", "(none)", kNoCover},
        // A title claiming more than record 0 holds ends with record 0.
        MetaCase{"TitleLengthPastRecordZero", [](Record0& r) { r.fullNameLength = 0xFFFFFFFF; },
                 std::string("Test Book\0\0\0", 12), "(none)", kNoCover},
        MetaCase{"TitleOffsetPastRecordZero", [](Record0& r) { r.fullNameOffset = 0xFFFFFFF0; }, "", "(none)",
                 kNoCover},
        MetaCase{"AuthorAndCover", [](Record0& r) { r.exth = {{100, "Doe, John", {}}, {201, Be32(7), {}}}; },
                 "Test Book", " John Doe", 7},
        MetaCase{"TwoAuthorsAndCover",
                 [](Record0& r) { r.exth = {{100, "Doe, John", {}}, {201, Be32(7), {}}, {100, "Plato", {}}}; },
                 "Test Book", " John Doe & Plato", 7},
        MetaCase{"CoverOfLength16", [](Record0& r) { r.exth = {{201, Be32(7) + Be32(7), {}}}; }, "Test Book",
                 "(none)", kNoCover},
        MetaCase{"EmptyAuthorRecord", [](Record0& r) { r.exth = {{100, "", {}}}; }, "Test Book", "(none)",
                 kNoCover},
        MetaCase{"NoFlag", [](Record0& r) { r.exth = {{100, "Plato", {}}}; r.exthFlags = 0; }, "Test Book",
                 "(none)", kNoCover},
        MetaCase{"WrongIdentifier", [](Record0& r) { r.exth = {{100, "Plato", {}}}; r.exthMagic = "EXTX"; },
                 "Test Book", "(none)", kNoCover}),
    [](const ::testing::TestParamInfo<MetaCase>& info) { return std::string(info.param.name); });

// An author record claiming 2^32 - 1 bytes ends with record 0.
TEST(Exth, CoreAuthorEndsWithRecordZero) {
    Record0 r0;
    r0.exth = {{100, "Plato", 0xFFFFFFFF}};
    const std::string rec = testbook::BuildRecord0(r0);
    const Record0Result r = Parse(rec);
    ASSERT_TRUE(r.hasAuthor);
    EXPECT_EQ(r.author, rec.substr(rec.find("Plato")));
}

// However many records the count announces, the walk stays in record 0 and
// visits at most one record per 8 bytes of it.
TEST(Exth, CoreWalkIsBoundedByRecordZero) {
    Record0 r0;
    r0.exth.assign(1000, {300, "", 0u});
    r0.exth.push_back({100, "Ovid", {}});
    r0.exthCount = 0xFFFFFFFF;
    const std::string rec = testbook::BuildRecord0(r0);
    const Record0Result r = Parse(rec);
    EXPECT_EQ(r.author, "Ovid");
    EXPECT_EQ(Parse(rec.substr(0, rec.size() - 40)).hasAuthor, false);
}

TEST(Exth, EncodingAndTitleAreTheBooksBytes) {
    Record0 r0;
    r0.textEncoding = 1252;
    r0.title = "\xE9t\xE9";  // stays Windows-1252, whatever the encoding
    testbook::ServiceRun book;
    ReadHeaders(BookWith(r0), book);
    EXPECT_EQ(Parse(testbook::RecordsOf(BookWith(r0))[0]).textEncoding, 1252u);
    EXPECT_EQ(book.title, "\xE9t\xE9");
}

TEST(Exth, ZeroTitleLengthMeansNoTitle) {
    Record0 r0;
    r0.fullNameLength = 0;
    r0.exth = {{100, "Plato", {}}};
    testbook::ServiceRun book;
    ReadHeaders(BookWith(r0), book);
    EXPECT_EQ(book.title, "(null)");
    EXPECT_EQ(book.author, "Plato");
}

// A title length is bounded by the bytes the file holds from the title on: a
// length near 2^32 reads to the end of the file, an offset past the end gives
// an empty title.
TEST(Exth, TitleLengthIsBoundedByTheFile) {
    struct Case {
        std::optional<uint32_t> offset;
        uint32_t length;
        std::string expected;
    };
    const Case cases[] = {{{}, 0xFFFFFFFF, "Test Book"}, {{}, 4, "Test"}, {0x7FFFFFF0, 0xFFFFFFFF, ""},
                          {0xFFFFFFFF, 2, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Record0 r0;
        r0.fullNameOffset = c.offset;
        r0.fullNameLength = c.length;
        testbook::ServiceRun book;
        ReadHeaders(BookWith(r0), book);
        ASSERT_NE(book.title, "(null)");
        EXPECT_EQ(book.title, c.expected);
    }
}

// The part after the first comma goes in front, joined by a space; the
// length stays, so a space after the comma leads the result.
TEST(Exth, AuthorIsReorderedAtItsFirstComma) {
    const std::pair<std::string, std::string> cases[] = {
        {"Doe, John", " John Doe"}, {"Doe,John", "John Doe"},     {"Roe, Jane, Ann", " Jane, Ann Roe"},
        {"Plato", "Plato"},         {",x", "x "},                 {"x,", " x"},
        {",", " "},                 {"M\xFCller, J\xFCrgen", " J\xFCrgen M\xFCller"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Record0 r0;
        r0.textEncoding = 1252;
        r0.exth = {{100, c.first, {}}};
        testbook::ServiceRun book;
        ReadHeaders(BookWith(r0), book);
        EXPECT_EQ(book.author, c.second);
    }
}

// Every author record counts: each is reordered at its first comma (the
// space after the comma leads), and they are joined in record order with
// " & ". Read through the C interface after a conversion.
struct AuthorsCase {
    const char* name;
    std::vector<ExthRecord> exth;
    const char* author;  // null: GetAuthor gives null
};
// Shown in the test log by its name, not as bytes.
void PrintTo(const AuthorsCase& c, std::ostream* os) { *os << c.name; }

class AuthorsTest : public ::testing::TestWithParam<AuthorsCase> {};

TEST_P(AuthorsTest, EveryAuthorRecordCounts) {
    Record0 r0;
    r0.exth = GetParam().exth;
    testbook::TempDir dir;
    testbook::WriteFile(dir / "book.mobi", BookWith(r0));
    MobiService* svc = CreateMobiService();
    ASSERT_EQ(svc->Init(svc->data, (dir / "book.mobi").c_str()), MOBI_OK);
    ASSERT_EQ(svc->MobiToHtml(svc->data, (dir / "book.html").c_str()), MOBI_OK);
    char* author = svc->GetAuthor(svc->data);
    EXPECT_EQ(Str(author), Str(GetParam().author));
    free(author);
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
}

INSTANTIATE_TEST_SUITE_P(
    Exth, AuthorsTest,
    ::testing::Values(
        AuthorsCase{"None", {{101, "Publisher", {}}}, nullptr},
        AuthorsCase{"OneWithComma", {{100, "Hopper, Grace", {}}}, " Grace Hopper"},
        AuthorsCase{"OneWithoutComma", {{100, "Ada Lovelace", {}}}, "Ada Lovelace"},
        AuthorsCase{"TwoWithAndWithoutComma", {{100, "Hopper, Grace", {}}, {100, "Ada Lovelace", {}}},
                    " Grace Hopper & Ada Lovelace"},
        AuthorsCase{"TwoWithoutComma", {{100, "Plato", {}}, {100, "Ovid", {}}}, "Plato & Ovid"},
        AuthorsCase{"TwoWithCommaAroundAnotherType",
                    {{100, "Doe, John", {}}, {101, "Publisher", {}}, {100, "Roe, Jane", {}}},
                    " John Doe &  Jane Roe"},
        AuthorsCase{"ThreeWithCommas", {{100, "Doe,John", {}}, {100, "Roe, Jane, Ann", {}}, {100, "Poe, E.", {}}},
                    "John Doe &  Jane, Ann Roe &  E. Poe"},
        AuthorsCase{"ThreeWithoutCommas", {{100, "Plato", {}}, {100, "Ovid", {}}, {100, "Homer", {}}},
                    "Plato & Ovid & Homer"},
        // A record of 8 bytes or less has no data and names no author.
        AuthorsCase{"EmptyRecordBetween", {{100, "Plato", {}}, {100, "", 8u}, {100, "Ovid", {}}}, "Plato & Ovid"}),
    [](const ::testing::TestParamInfo<AuthorsCase>& info) { return std::string(info.param.name); });

TEST(Exth, OtherTypesDoNotTouchTitleOrAuthor) {
    Record0 r0;
    r0.exth = {{503, "Updated Title", {}}, {1, "x", {}}, {101, "Publisher", {}}};
    testbook::ServiceRun book;
    ReadHeaders(BookWith(r0), book);
    EXPECT_EQ(book.title, "Test Book");
    EXPECT_EQ(book.author, "(null)");
}

// The last author record claims 2^32 - 1 bytes: only what the file holds
// after its header is read.
TEST(Exth, AuthorLengthIsBoundedByTheFile) {
    Record0 r0;
    r0.title = "";
    r0.fullNameLength = 0;
    r0.exth = {{100, "Plato", 0xFFFFFFFF}};
    testbook::ServiceRun book;
    ReadHeaders(BookWith(r0), book);
    EXPECT_EQ(book.author, "Plato");
}

// A record of length 8 or less has no data: the next one starts right after
// its length field.
TEST(Exth, ShortRecordsAreFollowedDirectly) {
    for (uint32_t length : {0u, 1u, 7u, 8u}) {
        SCOPED_TRACE(length);
        Record0 r0;
        r0.exth = {{100, "", length}, {100, "Plato", {}}};
        testbook::ServiceRun book;
        ReadHeaders(BookWith(r0), book);
        EXPECT_EQ(book.author, "Plato");
    }
}

// The walk ends with record 0 even when the count announces more records.
// Record 0 ends 4 bytes after the author record (its title's terminator and
// padding), so a walk going on would take those bytes as a type and record
// 1's first bytes as a length, and then find another author record there.
TEST(Exth, WalkEndsWithRecordZero) {
    for (uint32_t count : {2u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        Record0 r0;
        r0.title = "";
        r0.fullNameLength = 0;
        r0.exth = {{100, "Ovid", {}}};
        r0.exthCount = count;
        ASSERT_EQ(testbook::BuildRecord0(r0).size(), 16u + 232u + 12u + 12u + 4u);
        testbook::ServiceRun book;
        ReadHeaders(testbook::BuildBook(r0, {Be32(8) + Be32(100) + Be32(12) + "Evil"}), book);
        EXPECT_EQ(book.author, "Ovid");
    }
}

// Without the flag bit 0x40, or without the "EXTH" identifier, the block is
// not read; encoding and title still are.
TEST(Exth, BlockNeedsFlagAndIdentifier) {
    struct Case {
        uint32_t flags;
        std::string magic;
    };
    const Case cases[] = {{0x00, "EXTH"}, {0xBF, "EXTH"}, {0x40, "EXTX"}, {0x50, "exth"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.magic + " " + std::to_string(c.flags));
        Record0 r0;
        r0.textEncoding = 1252;
        r0.exthFlags = c.flags;
        r0.exthMagic = c.magic;
        r0.exth = {{100, "Plato", {}}, {201, Be32(0), {}}};
        testbook::ServiceRun book;
        ReadHeaders(BookWith(r0, {testbook::JpegRecord()}), book);
        EXPECT_EQ(Parse(testbook::RecordsOf(BookWith(r0, {testbook::JpegRecord()}))[0]).textEncoding, 1252u);
        EXPECT_EQ(book.title, "Test Book");
        EXPECT_EQ(book.author, "(null)");
        EXPECT_EQ(book.cover, "(null)");
        // The metadata step alone writes no picture.
        PictureBook pictures(BookWith(r0, {testbook::JpegRecord()}));
        pictures.NameCover();
        EXPECT_EQ(pictures.names(), std::vector<std::string>{""});
        EXPECT_TRUE(pictures.ImageFiles().empty());
    }
}

// The cover is record firstImageIndex + offset (record 2 is the first image
// record here): records 2, 3, 4 hold a JPEG, a PNG and a GIF, record 5 an
// unknown kind, record 6 a tagged record.
struct CoverCase {
    const char* name;
    std::vector<ExthRecord> exth;
    std::string entry0;
    std::vector<std::string> files;
};
// Shown in the test log by its name, not as bytes.
void PrintTo(const CoverCase& c, std::ostream* os) { *os << c.name; }

class CoverTest : public ::testing::TestWithParam<CoverCase> {};

TEST_P(CoverTest, CoverIsWrittenAndNamed) {
    Record0 r0;
    r0.exth = GetParam().exth;
    const std::string bytes = BookWith(r0, {testbook::JpegRecord(), testbook::PngRecord(), testbook::GifRecord(),
                                            testbook::TaggedRecord("RESC"), testbook::TaggedRecord("FLIS")});
    // The metadata step alone: the cover named into entry 0 and written.
    PictureBook pictures(bytes);
    pictures.NameCover();
    EXPECT_EQ(pictures.names(), std::vector<std::string>{GetParam().entry0});
    EXPECT_EQ(pictures.ImageFiles(), GetParam().files);
    // The host reads the same cover after a conversion.
    testbook::ServiceRun book;
    ReadHeaders(bytes, book);
    EXPECT_EQ(book.cover, GetParam().entry0.empty() ? "(null)" : GetParam().entry0);
}

INSTANTIATE_TEST_SUITE_P(
    Exth, CoverTest,
    ::testing::Values(
        CoverCase{"Offset0", {{201, Be32(0), {}}}, "book_files/image_1.jpg", {"image_1.jpg"}},
        CoverCase{"Offset1", {{201, Be32(1), {}}}, "book_files/image_2.png", {"image_2.png"}},
        CoverCase{"LaterRecordWins", {{201, Be32(0), {}}, {201, Be32(2), {}}}, "book_files/image_3.gif",
                  {"image_3.gif"}},
        CoverCase{"NoCover", {{201, Be32(0xFFFFFFFF), {}}}, "", {}},
        CoverCase{"Length16IsSkipped", {{201, Be32(0) + Be32(0), {}}}, "", {}},
        CoverCase{"Length11IsSkipped", {{201, Be32(0).substr(0, 3), {}}}, "", {}},
        CoverCase{"UnknownKind", {{201, Be32(3), {}}}, "invalid.jpg", {}},
        CoverCase{"SkipTag", {{201, Be32(4), {}}}, "", {}},
        CoverCase{"PastTheLastRecord", {{201, Be32(100), {}}}, "", {}},
        // 2 + 0xFFFFFFFE wraps to record 0, which is no picture.
        CoverCase{"SumWraps", {{201, Be32(0xFFFFFFFF - 1), {}}}, "invalid.jpg", {}}),
    [](const ::testing::TestParamInfo<CoverCase>& info) { return std::string(info.param.name); });

}  // namespace
