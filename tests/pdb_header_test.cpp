// The Palm database header and record list, and the book file's record table and reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "conversion/book_file.h"
#include "pdb/pdb_header.h"
#include "mobihtml/mobi_service.h"
#include "pdb/record_list.h"
#include "support/book_writer.h"
#include "support/html_checks.h"

namespace {

using testbook::Be16;
using testbook::Be32;
using testbook::TempDir;

// A FILE over the given bytes, closed by the holder.
struct MemFile {
    explicit MemFile(const std::string& bytes) {
        path = dir / "f.bin";
        testbook::WriteFile(path, bytes);
        file = fopen(path.c_str(), "rb");
    }
    ~MemFile() {
        if (file != nullptr) fclose(file);
    }
    TempDir dir;
    std::string path;
    FILE* file = nullptr;
};

std::string Header(const std::string& name, const std::string& typeCreator, uint16_t n) {
    std::string h(78, '\0');
    h.replace(0, name.size(), name);
    h.replace(60, 8, typeCreator);
    h.replace(76, 2, Be16(n));
    return h;
}

RecordListResult ParseBytes(const std::string& bytes) {
    return ParseRecordList(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The record list read straight from bytes.
TEST(ParseRecordList, FieldsAsStored) {
    std::string bytes = Header(std::string(32, 'N'), "BOOKMOBI", 3);
    bytes.replace(32, 2, Be16(0x0102));
    for (uint32_t off : {1000u, 900u, 0xFFFFFFF0u}) bytes += Be32(off) + Be32(0xAB000000u | off);
    const RecordListResult r = ParseBytes(bytes);
    EXPECT_EQ(r.code, MOBI_OK);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.name, std::string(32, 'N'));
    EXPECT_EQ(r.attributes, 0x0102);
    EXPECT_EQ(r.typeCreator, "BOOKMOBI");
    EXPECT_EQ(r.listEnd, 78u + 3 * 8);
    // Unchanged: out of order and past the end; the attribute bytes are not offsets.
    EXPECT_EQ(r.offsets, (std::vector<uint32_t>{1000u, 900u, 0xFFFFFFF0u}));
}

struct ListCase {
    const char* name;
    std::string bytes;
    int code;
    bool complete;
    std::vector<uint32_t> offsets;
};
// Shown in the test log by its name, not as bytes.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ParseRecordListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ParseRecordListTest, TypeCreatorAndCompleteness) {
    const RecordListResult r = ParseBytes(GetParam().bytes);
    EXPECT_EQ(r.code, GetParam().code);
    EXPECT_EQ(r.complete, GetParam().complete);
    EXPECT_EQ(r.offsets, GetParam().offsets);
    EXPECT_EQ(r.name.size(), 32u);
    EXPECT_EQ(r.typeCreator.size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(
    PdbHeader, ParseRecordListTest,
    ::testing::Values(
        ListCase{"NoRecords", Header("x", "BOOKMOBI", 0), MOBI_OK, true, {}},
        ListCase{"Empty", "", MOBI_ERR_NOT_MOBI, false, {}},
        ListCase{"EndsBeforeTheType", Header("x", "BOOKMOBI", 0).substr(0, 64), MOBI_ERR_NOT_MOBI, false, {}},
        // The count's missing low byte reads as zero: 0x0100 entries, all 0.
        ListCase{"EndsInsideTheCount", Header("x", "BOOKMOBI", 0x0102).substr(0, 77), MOBI_OK, false,
                 std::vector<uint32_t>(0x0100, 0)},
        ListCase{"LowerCase", Header("x", "bookmobi", 1) + Be32(86) + Be32(0), MOBI_ERR_NOT_MOBI, true, {86}},
        ListCase{"TextDatabase", Header("x", "TEXtREAd", 1) + Be32(86) + Be32(0), MOBI_OK, true, {86}},
        ListCase{"TextDatabaseOtherCase", Header("x", "TEXtREAD", 1) + Be32(86) + Be32(0), MOBI_ERR_NOT_MOBI, true, {86}},
        ListCase{"OtherDatabase", Header("x", "DATAappl", 1) + Be32(86) + Be32(0), MOBI_ERR_NOT_MOBI, true, {86}},
        // Five entries announced, two present: five kept, the missing ones 0.
        ListCase{"TwoOfFiveEntries", Header("x", "BOOKMOBI", 5) + Be32(100) + Be32(0) + Be32(200) + Be32(0),
                 MOBI_OK, false, {100, 200, 0, 0, 0}},
        // The last offset is there but its attribute bytes are not.
        ListCase{"LastEntryCut", Header("x", "BOOKMOBI", 1) + Be32(100), MOBI_OK, false, {100}},
        ListCase{"OffsetCut", Header("x", "BOOKMOBI", 1) + Be16(0x0102), MOBI_OK, false, {0x01020000u}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(ParseRecordList, AllEntriesOfAFullList) {
    std::string bytes = Header("x", "BOOKMOBI", 65535);
    for (uint32_t k = 0; k < 65535; ++k) bytes += Be32(k * 3) + Be32(k);
    const RecordListResult r = ParseBytes(bytes);
    EXPECT_TRUE(r.complete);
    ASSERT_EQ(r.offsets.size(), 65535u);
    EXPECT_EQ(r.offsets[65534], 65534u * 3);
    EXPECT_FALSE(ParseBytes(bytes.substr(0, bytes.size() - 1)).complete);
}

// Record lengths from the offset list alone: a record ends where the next
// begins, the last at the end of the file.
struct LengthCase {
    const char* name;
    std::vector<uint32_t> offsets;
    uint64_t fileSize;
    std::vector<uint64_t> lengths;  // of records 0..n (n: no such record)
};
// Shown in the test log by its name, not as bytes.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class RecordLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(RecordLengthTest, EndsWhereTheNextBegins) {
    const LengthCase& c = GetParam();
    std::vector<uint64_t> expected = c.lengths;
    expected.pop_back();
    EXPECT_EQ(RecordLengths(c.offsets, c.fileSize), expected);
    EXPECT_EQ(RecordLength(c.offsets, c.offsets.size(), c.fileSize), 0u);
    EXPECT_EQ(RecordLength(c.offsets, 0xFFFFFFFFFFFFFFFFull, c.fileSize), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    PdbHeader, RecordLengthTest,
    ::testing::Values(
        LengthCase{"Ascending", {100, 300, 350}, 400, {200, 50, 50, 0}},
        LengthCase{"EqualOffsets", {100, 300, 300, 350}, 400, {200, 0, 50, 50, 0}},
        // A successor that starts before its record leaves the record
        // empty, instead of a length wrapped past 2^32 or cut to the file.
        LengthCase{"SuccessorBefore", {100, 300, 200, 350}, 400, {200, 0, 150, 50, 0}},
        // Record 0 is the headers, read on its own: a record may start inside it.
        LengthCase{"InsideRecordZero", {100, 300, 50, 350}, 400, {200, 0, 300, 50, 0}},
        // A record starting inside an earlier one is empty: records 2 and 5
        // would both read 100..300 (ascending runs of equal offsets).
        LengthCase{"InsideAnEarlierRecord", {50, 100, 100, 300, 100, 100, 300, 350}, 400,
                   {50, 0, 200, 0, 0, 0, 50, 50, 0}},
        LengthCase{"Descending", {300, 200, 100}, 400, {0, 0, 300, 0}},
        LengthCase{"LastRunsToTheEndOfTheFile", {100, 0x0FFFFF00u}, 0x10000100u, {0x0FFFFF00u - 100, 0x200, 0}},
        LengthCase{"PastTheEnd", {100, 500, 600}, 400, {300, 0, 0, 0}},
        LengthCase{"StartsAtTheEnd", {100, 400}, 400, {300, 0, 0}},
        LengthCase{"OffsetsNear4GB", {0xFFFFFFF0u, 0xFFFFFFFFu}, 0xFFFFFFFFull + 10, {15, 10, 0}},
        LengthCase{"NoRecords", {}, 400, {0}}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// With ascending offsets (duplicates allowed) the records never hold more
// than the file, whatever the file's size.
TEST(RecordLength, AscendingRecordsAddUpToAtMostTheFile) {
    const std::vector<uint32_t> offsets = {86, 86, 500, 4000, 4000, 9000, 12000};
    for (uint64_t fileSize : {0ull, 86ull, 100ull, 4000ull, 9001ull, 12000ull, 50000ull}) {
        uint64_t sum = 0;
        for (size_t k = 0; k < offsets.size(); ++k) sum += RecordLength(offsets, k, fileSize);
        EXPECT_LE(sum, fileSize);
        if (fileSize >= 86) {
            EXPECT_EQ(sum, fileSize - 86);
        }
    }
}

// Whatever the list, the records after record 0 that hold bytes lie inside
// the file, in ascending order and without overlap: a walk over them reads
// each byte of the file at most once.
TEST(RecordLength, AnyListHoldsAtMostTheFile) {
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        const uint64_t fileSize = random() % 5000;
        std::vector<uint32_t> offsets(random() % 40);
        for (uint32_t& offset : offsets) offset = static_cast<uint32_t>(random() % 5200);
        if (round % 3 == 0) std::sort(offsets.begin(), offsets.end());
        const std::vector<uint64_t> lengths = RecordLengths(offsets, fileSize);
        if (!offsets.empty()) {
            ASSERT_LE(offsets[0] + lengths[0], std::max<uint64_t>(fileSize, offsets[0]));
        }
        uint64_t end = 0, sum = 0;
        for (size_t k = 1; k < offsets.size(); ++k) {
            if (lengths[k] == 0) continue;
            ASSERT_GE(offsets[k], end) << "round " << round << ", record " << k;
            end = offsets[k] + lengths[k];
            ASSERT_LE(end, fileSize);
            sum += lengths[k];
        }
        if (round % 3 == 0 && !offsets.empty() && offsets[0] <= fileSize) {
            EXPECT_EQ(sum + lengths[0], fileSize - offsets[0]) << "an ascending list keeps every length";
        }
    }
}

TEST(PdbHeader, ReadsNameTypeAndOffsets) {
    std::string bytes = Header(std::string(32, 'N'), "BOOKMOBI", 3);
    bytes.replace(32, 2, Be16(0x0102));
    for (uint32_t off : {1000u, 900u, 0xFFFFFFF0u}) bytes += Be32(off) + Be32(0);
    MemFile f(bytes);
    PdbHeader h;
    EXPECT_TRUE(h.read(f.file));
    EXPECT_EQ(h.name, std::string(32, 'N'));
    EXPECT_EQ(h.attributes, 0x0102);
    EXPECT_EQ(h.typeCreator, "BOOKMOBI");
    // Stored unchanged: out of order and past the end of the file.
    EXPECT_EQ(h.recordOffsets, (std::vector<uint32_t>{1000u, 900u, 0xFFFFFFF0u}));
}

TEST(PdbHeader, CompletenessOfTheRecordList) {
    {
        MemFile f(Header("x", "BOOKMOBI", 0));  // exactly 78 bytes, no records
        PdbHeader h;
        EXPECT_TRUE(h.read(f.file));
        EXPECT_TRUE(h.recordOffsets.empty());
    }
    {
        // Five entries announced, two present: false, yet five entries kept.
        MemFile f(Header("x", "BOOKMOBI", 5) + Be32(100) + Be32(0) + Be32(200) + Be32(0));
        PdbHeader h;
        EXPECT_FALSE(h.read(f.file));
        EXPECT_EQ(h.recordOffsets.size(), 5u);
        EXPECT_EQ(h.recordOffsets[1], 200u);
        EXPECT_EQ(h.recordOffsets[4], 0u);
    }
    {
        // The last entry's offset is there but its attribute bytes are not.
        MemFile f(Header("x", "BOOKMOBI", 1) + Be32(100));
        PdbHeader h;
        EXPECT_FALSE(h.read(f.file));
        EXPECT_EQ(h.recordOffsets, std::vector<uint32_t>{100u});
    }
}

// The book file opened on a Palm database with the given stored offsets and
// `fileSize` bytes in all; the bytes after the record list count up, so a
// read from the wrong place shows.
class Sections : public ::testing::Test {
protected:
    void Open(const std::vector<uint32_t>& offsets, size_t fileSize) {
        bytes = Header("x", "BOOKMOBI", static_cast<uint16_t>(offsets.size()));
        for (uint32_t off : offsets) bytes += Be32(off) + Be32(0);
        for (size_t k = bytes.size(); k < fileSize; ++k) bytes += static_cast<char>(k * 7 + k / 251);
        bytes.resize(fileSize);
        path = dir / "book.mobi";
        testbook::WriteFile(path, bytes);
        ASSERT_TRUE(book.Open(path.c_str()));
    }
    // The file's bytes [at, at + n).
    std::string At(size_t at, size_t n) const { return bytes.substr(at, n); }
    TempDir dir;
    std::string path;
    std::string bytes;
    BookFile book;
};

TEST_F(Sections, LengthsFromTheOffsetList) {
    // Ten records; records 3 and 4 share an offset; the last starts at 5000.
    Open({200, 300, 400, 1000, 1000, 1500, 2000, 3000, 4000, 5000}, 6000);
    EXPECT_EQ(book.RecordCount(), 10u);
    EXPECT_EQ(book.Length(10), 0u);
    EXPECT_EQ(book.Length(4000000000ul), 0u);
    EXPECT_EQ(book.Bytes(10), "") << "a missing record reads as nothing";

    EXPECT_EQ(book.Length(0), 100u);
    EXPECT_EQ(book.Bytes(0), At(200, 100));
    EXPECT_EQ(book.Length(3), 0u) << "two equal offsets";
    EXPECT_EQ(book.Bytes(3), "");
    EXPECT_EQ(book.Length(4), 500u);
    EXPECT_EQ(book.Bytes(4), At(1000, 500));
    EXPECT_EQ(book.Bytes(4, 7), At(1000, 7)) << "the limit takes the first bytes";
    // The last record runs to the end of the file, not 256 MB beyond it.
    EXPECT_EQ(book.Length(9), 1000u);
    EXPECT_EQ(book.Bytes(9), At(5000, 1000));
    std::string run(1500, '\0');
    EXPECT_EQ(book.ReadRun(book.Offset(7), 1500, &run[0]), 1500u);
    EXPECT_EQ(run, At(3000, 1500)) << "records 7 and 8 and half of 9 in one read";
    EXPECT_EQ(book.ReadRun(5500, 1500, &run[0]), 500u) << "a run ends where the file ends";
}

TEST_F(Sections, LengthsNeverReachPastTheFile) {
    // Record 1 lies past the end of a truncated file; record 2 descends,
    // so its unsigned length would wrap to nearly 4 GB; record 3 is last.
    Open({200, 9000, 300, 400}, 1000);
    EXPECT_EQ(book.Length(0), 800u) << "bounded by the bytes left in the file";
    EXPECT_EQ(book.Length(1), 0u) << "a record past the end is empty";
    EXPECT_EQ(book.Length(2), 100u);
    EXPECT_EQ(book.Length(3), 600u);
    EXPECT_EQ(book.Bytes(3), At(400, 600));
}

TEST_F(Sections, SuccessorStartingBeforeGivesAnEmptyRecord) {
    Open({200, 700, 300, 400, 900}, 1000);
    EXPECT_EQ(book.Length(0), 500u);
    EXPECT_EQ(book.Length(1), 0u) << "record 2 starts before record 1";
    EXPECT_EQ(book.Length(2), 100u);
    EXPECT_EQ(book.Length(3), 500u);
    EXPECT_EQ(book.Length(4), 100u);
    EXPECT_EQ(book.Bytes(2), At(300, 100));
}

// Records 1 and 3 list the same 600 bytes; the second reading of them is
// an empty record.
TEST_F(Sections, RecordStartingInsideAnEarlierOneIsEmpty) {
    Open({200, 300, 900, 300, 900}, 1000);
    EXPECT_EQ(book.Length(1), 600u);
    EXPECT_EQ(book.Length(2), 0u);
    EXPECT_EQ(book.Length(3), 0u);
    EXPECT_EQ(book.Bytes(3), "");
    EXPECT_EQ(book.Length(4), 100u);
}

// 65,533 PalmDOC text records whose offsets decrease: each record's
// successor starts before it, so each is empty, and the conversion reads
// the text once instead of the rest of the file once per record.
TEST(OverlappingRecords, DescendingTextRecordsConvertOnce) {
    const uint16_t count = 65533;
    const std::string record = "<p>text!</p>";  // PalmDOC literals
    testbook::Record0 r0;
    r0.compression = 2;
    r0.textRecordCount = count;
    const std::string rec0 = testbook::BuildRecord0(r0);
    const size_t total = 1 + count + 1;
    std::vector<std::string> records(total, record);
    records[0] = rec0;
    records[total - 1] = "end!";
    const uint32_t textAt = static_cast<uint32_t>(78 + 8 * total + 2 + rec0.size());
    std::vector<uint32_t> offsets(total);
    offsets[0] = textAt - static_cast<uint32_t>(rec0.size());
    for (uint32_t k = 1; k <= count; ++k) offsets[k] = textAt + (count - k) * static_cast<uint32_t>(record.size());
    offsets[total - 1] = textAt + count * static_cast<uint32_t>(record.size());
    testbook::PdbOptions options;
    options.offsets = offsets;
    const std::string book = testbook::BuildPdb(records, options);

    TempDir dir;
    testbook::WriteFile(dir / "book.mobi", book);
    ASSERT_EQ(testbook::ConvertBook(dir / "book.mobi", dir / "book.html"), MOBI_OK);
    // Only the last text record (at the lowest offset) holds text: the
    // whole text area, expanded into one record size.
    const std::string html = testbook::ReadFile(dir / "book.html");
    EXPECT_LT(html.size(), 2u * 4096);
    EXPECT_NE(html.find("<p>text!</p>"), std::string::npos);
}

TEST_F(Sections, LastRecordBeyondTheLengthLimit) {
    Open({200, 0x10000005u}, 1000);
    EXPECT_EQ(book.Length(1), 0u);
}

// Through the C interface: before a conversion the open book has no title,
// author or cover; ClearUp closes it (no conversion after it) and may run
// again; FreeMobiService runs it a third time.
TEST(MobiOperator, DestroyRunsOnceAndAgainHarmlessly) {
    TempDir dir;
    const std::string path = dir / "book.mobi";
    testbook::WriteFile(path, testbook::PlainTextBook("<p>x</p>"));
    MobiService* svc = CreateMobiService();
    ASSERT_EQ(svc->Init(svc->data, path.c_str()), MOBI_OK);
    EXPECT_EQ(testbook::TakeText(svc->GetTitle(svc->data)), "(null)");
    EXPECT_EQ(testbook::TakeText(svc->GetAuthor(svc->data)), "(null)");
    EXPECT_EQ(testbook::TakeText(svc->GetCoverImageName(svc->data)), "(null)");
    svc->ClearUp(svc->data);
    EXPECT_EQ(svc->MobiToHtml(svc->data, (dir / "book.html").c_str()), MOBI_ERR_STATE);
    svc->ClearUp(svc->data);
    EXPECT_EQ(svc->MobiToHtml(svc->data, (dir / "book.html").c_str()), MOBI_ERR_STATE);
    EXPECT_FALSE(testbook::Exists(dir / "book.html"));
    FreeMobiService(svc);
}

// The book's identity and size come from the descriptor the book file
// opened, so a hard link to the book, or the path renamed afterwards, names
// the same file.
TEST(BookFile, IdentityOfTheOpenedBook) {
    TempDir dir;
    const std::string path = dir / "book.mobi";
    const std::string bytes = testbook::PlainTextBook("<p>x</p>");
    testbook::WriteFile(path, bytes);
    ASSERT_EQ(link(path.c_str(), (dir / "link.mobi").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat((dir / "link.mobi").c_str(), &st), 0);
    BookFile book;
    ASSERT_TRUE(book.Open(path.c_str()));
    ASSERT_EQ(rename(path.c_str(), (dir / "moved.mobi").c_str()), 0);
    testbook::WriteFile(path, "another file now");
    EXPECT_TRUE(book.IdentityKnown());
    EXPECT_EQ(book.Device(), static_cast<uint64_t>(st.st_dev));
    EXPECT_EQ(book.Inode(), static_cast<uint64_t>(st.st_ino));
    EXPECT_EQ(book.Size(), bytes.size());
    EXPECT_EQ(book.TypeCreator(), "BOOKMOBI");
    book.Close();
    EXPECT_FALSE(book.IsOpen());
    EXPECT_EQ(book.RecordCount(), 0u);
    EXPECT_EQ(book.Bytes(0), "");
}

// A refused Init leaves no open book: no conversion follows it.
TEST(MobiOperator, FailedInitLeavesNoOpenBook) {
    TempDir dir;
    const std::string path = dir / "x.pdb";
    testbook::WriteFile(path, std::string(80, '\0'));
    MobiService* svc = CreateMobiService();
    EXPECT_EQ(svc->Init(svc->data, path.c_str()), MOBI_ERR_NOT_MOBI);
    EXPECT_EQ(svc->MobiToHtml(svc->data, (dir / "x.html").c_str()), MOBI_ERR_STATE);
    EXPECT_EQ(svc->Init(svc->data, (dir / "missing.mobi").c_str()), MOBI_ERR_OPEN);
    EXPECT_EQ(svc->MobiToHtml(svc->data, (dir / "x.html").c_str()), MOBI_ERR_STATE);
    EXPECT_FALSE(testbook::Exists(dir / "x.html"));
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
}

}  // namespace
