// Record 0 headers: which books are refused, the limits on the values read,
// and what the HUFF/CDIC decoder is built from.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "mobihtml/mobi_service.h"
#include "pdb/record0.h"
#include "support/book_writer.h"
#include "support/picture_records.h"
#include "support/service_run.h"

namespace {

using testbook::Record0;

// A book of `total` records (record 0 included); the records after record 0
// are small filler, so a Huffman group may be placed anywhere among them.
std::string BookOf(const Record0& r0, size_t total) {
    std::vector<std::string> records;
    for (size_t i = 1; i < total; ++i) records.push_back(testbook::TaggedRecord("REC" + std::to_string(i % 10), 12));
    return testbook::BuildBook(r0, records);
}

Record0 HuffRecord0(uint32_t firstHuff, uint32_t huffCount) {
    Record0 r0;
    r0.compression = 17480;
    r0.textRecordCount = 1;
    r0.firstHuffRecord = firstHuff;
    r0.huffRecordCount = huffCount;
    r0.mobiHeaderLength = 264;
    return r0;
}

Record0Result Parse(const std::string& rec, size_t recordCount) {
    return ParseRecord0(ByteView(rec.data(), rec.size()), recordCount);
}

// A book's record 0 as the core parses it over the book's records, and the
// book converted through the C interface: a record 0 refused refuses the
// conversion with its code before the HTML file is made; one that passes
// converts (a HUFF/CDIC book with its decoder: without one its text is
// refused with MOBI_ERR_HUFFMAN).
struct Checked {
    Record0Result r;
    testbook::ServiceRun run;
};

void Check(const std::string& book, Checked& c) {
    const std::vector<std::string> records = testbook::RecordsOf(book);
    c.r = Parse(records.at(0), records.size());
    testbook::RunService(book, c.run);
    ASSERT_EQ(c.run.init, MOBI_OK);
    EXPECT_EQ(c.run.convert, c.r.code);
    EXPECT_EQ(c.run.HtmlWritten(), c.r.code == MOBI_OK);
}

// The core over record 0's bytes: each check in the header's order, and the
// fields read before it.
struct CoreCase {
    const char* name;
    Record0 r0;
    size_t records;
    int code;
    uint16_t textRecordCount;
    uint32_t firstImageIndex;
};
// Shown in the test log by its name, not as bytes.
void PrintTo(const CoreCase& c, std::ostream* os) { *os << c.name; }

Record0 With(Record0 r0, const std::function<void(Record0&)>& edit) {
    edit(r0);
    return r0;
}

class ParseRecord0Test : public ::testing::TestWithParam<CoreCase> {};

TEST_P(ParseRecord0Test, ChecksInOrder) {
    const CoreCase& c = GetParam();
    const Record0Result r = Parse(testbook::BuildRecord0(c.r0), c.records);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.compression, c.r0.compression);
    EXPECT_EQ(r.textRecordCount, c.textRecordCount);
    EXPECT_EQ(r.firstImageIndex, c.firstImageIndex);
}

const Record0 kPlain = [] {
    Record0 r0;
    r0.compression = 2;
    r0.textRecordCount = 3;
    r0.firstImageIndex = 5;
    return r0;
}();

INSTANTIATE_TEST_SUITE_P(
    Record0, ParseRecord0Test,
    ::testing::Values(
        CoreCase{"PalmDoc", kPlain, 10, MOBI_OK, 3, 5},
        CoreCase{"CountLimitedByRecords", kPlain, 3, MOBI_OK, 2, 5},
        CoreCase{"NoRecordsLeavesTheCount", kPlain, 0, MOBI_OK, 3, 5},
        CoreCase{"Compression3", With(kPlain, [](Record0& r) { r.compression = 3; }), 10, MOBI_ERR_COMPRESSION, 0, 0},
        CoreCase{"EncryptedBeforeSize", With(kPlain, [](Record0& r) { r.encryption = 2; r.textRecordSize = 0; }),
                 10, MOBI_ERR_ENCRYPTED, 0, 0},
        CoreCase{"SizeZero", With(kPlain, [](Record0& r) { r.textRecordSize = 0; }), 10, MOBI_ERR_RECORD_SIZE, 3, 0},
        CoreCase{"HuffGroupOfOne", HuffRecord0(2, 1), 10, MOBI_ERR_HUFFMAN, 1, 0},
        CoreCase{"HuffGroupEndsWithTheBook", HuffRecord0(8, 2), 10, MOBI_ERR_HUFFMAN, 1, 0},
        CoreCase{"HuffGroupSumWraps", HuffRecord0(0xFFFFFFFF, 2), 10, MOBI_ERR_HUFFMAN, 1, 0},
        CoreCase{"HuffGroup", HuffRecord0(7, 2), 10, MOBI_OK, 1, 0}),
    [](const ::testing::TestParamInfo<CoreCase>& info) { return std::string(info.param.name); });

TEST(Record0Core, HuffmanGroupAndExtraFlags) {
    Record0 r0 = HuffRecord0(4, 3);
    r0.extraFlags = 0xABCD0003;
    Record0Result r = Parse(testbook::BuildRecord0(r0), 8);
    ASSERT_EQ(r.code, MOBI_OK);
    EXPECT_EQ(r.firstHuffRecord, 4u);
    EXPECT_EQ(r.huffGroupEnd, 7u);
    EXPECT_EQ(r.extraFlags, 3);
    r0.mobiHeaderLength = 243;
    r = Parse(testbook::BuildRecord0(r0), 8);
    EXPECT_EQ(r.extraFlags, 0) << "a header of 243 bytes ends before the flags";
}

// Record 0 cut anywhere: fields it does not hold read as zero, so a cut
// before the compression is a refused compression, and nothing outside the
// bytes is named in the result.
TEST(Record0Core, EveryPrefixStaysInsideTheRecord) {
    Record0 r0 = HuffRecord0(2, 2);
    r0.exth = {{100, "Doe, John", {}}, {201, testbook::Be32(0), {}}};
    const std::string rec = testbook::BuildRecord0(r0);
    for (size_t n = 0; n <= rec.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string cut = rec.substr(0, n);
        const Record0Result r = Parse(cut, 6);
        if (n < 2) {
            EXPECT_EQ(r.code, MOBI_ERR_COMPRESSION);
        }
        EXPECT_LE(r.titleAt + r.titleSize, n);
        EXPECT_LE(r.author.size(), n);
    }
    EXPECT_EQ(Parse(rec, 6).code, MOBI_OK);
}

struct CompressionCase {
    uint16_t compression;
    int expected;
};
// Shown in the test log by its value, not as bytes.
void PrintTo(const CompressionCase& c, std::ostream* os) { *os << "compression " << c.compression; }

class CompressionTest : public ::testing::TestWithParam<CompressionCase> {};

TEST_P(CompressionTest, OnlyNonePalmDocAndHuffCdicPass) {
    Record0 r0 = HuffRecord0(2, 2);
    r0.compression = GetParam().compression;
    Checked book;
    Check(BookOf(r0, 6), book);
    EXPECT_EQ(book.r.code, GetParam().expected);
    EXPECT_EQ(book.r.compression, GetParam().compression);
}

INSTANTIATE_TEST_SUITE_P(Record0, CompressionTest,
                         ::testing::Values(CompressionCase{0, MOBI_ERR_COMPRESSION}, CompressionCase{3, MOBI_ERR_COMPRESSION}, CompressionCase{17481, MOBI_ERR_COMPRESSION},
                                           CompressionCase{0xFFFF, MOBI_ERR_COMPRESSION}, CompressionCase{1, MOBI_OK}, CompressionCase{2, MOBI_OK},
                                           CompressionCase{17480, MOBI_OK}),
                         [](const ::testing::TestParamInfo<CompressionCase>& i) {
                             return "Compression" + std::to_string(i.param.compression);
                         });

TEST(Record0, RefusedCompressionStopsBeforeTheOtherFields) {
    Record0 r0;
    r0.compression = 4;
    r0.textRecordCount = 3;
    r0.textRecordSize = 0;
    r0.encryption = 2;
    r0.firstImageIndex = 5;
    Checked book;
    Check(BookOf(r0, 6), book);
    EXPECT_EQ(book.r.code, MOBI_ERR_COMPRESSION);
    EXPECT_EQ(book.r.textRecordCount, 0);
    EXPECT_EQ(book.r.textRecordSize, 0) << "a field not read stays 0";
    EXPECT_EQ(book.r.firstImageIndex, 0u);
}

TEST(Record0, EncryptedBooksAreRefusedBeforeAnythingElse) {
    for (uint16_t encryption : {1, 2, 0x0100}) {
        SCOPED_TRACE(encryption);
        for (uint16_t compression : {1, 2, 17480}) {
            Record0 r0 = HuffRecord0(0, 0);  // an unusable group would give 9
            r0.compression = compression;
            r0.encryption = encryption;
            r0.textRecordSize = 0;           // would give 8
            r0.firstImageIndex = 3;
            Checked book;
            Check(BookOf(r0, 5), book);
            EXPECT_EQ(book.r.code, MOBI_ERR_ENCRYPTED);
            EXPECT_EQ(book.r.firstImageIndex, 0u);
        }
    }
}

TEST(Record0, TextRecordCountIsLimitedByTheRecordsThere) {
    struct Case {
        uint16_t announced;
        size_t records;
        uint16_t expected;
    };
    const Case cases[] = {{300, 201, 200}, {150, 201, 150}, {200, 201, 200}, {201, 201, 200}, {5, 1, 0}, {0, 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.announced) + " of " + std::to_string(c.records));
        Record0 r0;
        r0.textRecordCount = c.announced;
        Checked book;
        Check(BookOf(r0, c.records), book);
        EXPECT_EQ(book.r.code, MOBI_OK);
        EXPECT_EQ(book.r.textRecordCount, c.expected);
    }
}

TEST(Record0, ZeroTextRecordSizeIsRefusedWithEveryCompression) {
    for (uint16_t compression : {1, 2, 17480}) {
        SCOPED_TRACE(compression);
        Record0 r0 = HuffRecord0(2, 2);
        r0.compression = compression;
        r0.textRecordSize = 0;
        Checked book;
        Check(BookOf(r0, 6), book);
        EXPECT_EQ(book.r.code, MOBI_ERR_RECORD_SIZE);
    }
}

TEST(Record0, ValuesAreStored) {
    Record0 r0;
    r0.compression = 2;
    r0.textRecordCount = 3;
    r0.textRecordSize = 2048;
    r0.firstImageIndex = 0x01020304;
    Checked book;
    Check(BookOf(r0, 10), book);
    ASSERT_EQ(book.r.code, MOBI_OK);
    EXPECT_EQ(book.r.compression, 2);
    EXPECT_EQ(book.r.textRecordCount, 3);
    EXPECT_EQ(book.r.textRecordSize, 2048);
    EXPECT_EQ(book.r.firstImageIndex, 0x01020304u);
}

TEST(Record0, HuffmanFieldsMeanNothingWithoutHuffCdic) {
    for (uint16_t compression : {1, 2}) {
        Record0 r0 = HuffRecord0(0xFFFFFFFF, 1);  // would give 9 under 17480
        r0.compression = compression;
        r0.extraFlags = 3;
        Checked book;
        Check(BookOf(r0, 4), book);
        EXPECT_EQ(book.r.code, MOBI_OK);
        // No group is read, so no decoder is built over one.
        EXPECT_EQ(book.r.firstHuffRecord, 0u);
        EXPECT_EQ(book.r.huffGroupEnd, 0u);
        EXPECT_EQ(book.r.extraFlags, 0u);
    }
}

// The group is records first .. first + count - 1; the record after it must
// exist, since its offset is where the dictionary ends.
struct GroupCase {
    const char* name;
    uint32_t first;
    uint32_t count;
    int expected;
};
// Shown in the test log by its name, not as bytes.
void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

class HuffmanGroupTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(HuffmanGroupTest, GroupMustLieInsideTheBook) {
    const size_t records = 10;
    Checked book;
    Check(BookOf(HuffRecord0(GetParam().first, GetParam().count), records), book);
    EXPECT_EQ(book.r.code, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Record0, HuffmanGroupTest,
    ::testing::Values(GroupCase{"NoRecords", 2, 0, MOBI_ERR_HUFFMAN}, GroupCase{"HuffOnly", 2, 1, MOBI_ERR_HUFFMAN}, GroupCase{"TwoRecords", 2, 2, MOBI_OK},
                      GroupCase{"EndsBeforeLastRecord", 7, 2, MOBI_OK}, GroupCase{"EndsWithLastRecord", 8, 2, MOBI_ERR_HUFFMAN},
                      GroupCase{"BeyondTheBook", 20, 2, MOBI_ERR_HUFFMAN}, GroupCase{"SumWrapsTo1", 0xFFFFFFFF, 2, MOBI_ERR_HUFFMAN},
                      GroupCase{"SumWrapsTo0", 0xFFFFFFFE, 2, MOBI_ERR_HUFFMAN}, GroupCase{"CountWraps", 3, 0xFFFFFFFE, MOBI_ERR_HUFFMAN}),
    [](const ::testing::TestParamInfo<GroupCase>& info) { return std::string(info.param.name); });

// The extra-data flags are the 16 bits at offset 242, present only in a
// MOBI header of at least 244 bytes.
TEST(Record0, ExtraDataFlagsNeedAHeaderOf244Bytes) {
    struct Case {
        uint32_t headerLength;
        uint32_t expected;
    };
    const Case cases[] = {{228, 0}, {232, 0}, {243, 0}, {244, 3}, {264, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headerLength);
        Record0 r0 = HuffRecord0(2, 3);
        r0.mobiHeaderLength = c.headerLength;
        r0.extraFlags = 0xABCD0003;  // the high half at 240 is not part of it
        Checked book;
        Check(BookOf(r0, 8), book);
        ASSERT_EQ(book.r.code, MOBI_OK);
        EXPECT_EQ(book.r.extraFlags, c.expected);
    }
}

TEST(Record0, AnotherRunReplacesTheDecoder) {
    // Two conversions of one open book: each builds its decoder, the
    // earlier one released (the leak checker sees it otherwise).
    testbook::TempDir dir;
    testbook::WriteFile(dir / "book.mobi", BookOf(HuffRecord0(2, 2), 6));
    MobiService* svc = CreateMobiService();
    ASSERT_EQ(svc->Init(svc->data, (dir / "book.mobi").c_str()), MOBI_OK);
    EXPECT_EQ(svc->MobiToHtml(svc->data, (dir / "first.html").c_str()), MOBI_OK);
    EXPECT_EQ(svc->MobiToHtml(svc->data, (dir / "second.html").c_str()), MOBI_OK);
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
}

}  // namespace
