// The Palm database header and record list, and LoadSection's record lengths.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "conversion/mobi_operator.h"
#include "pdb/pdb_header.h"
#include "pdb/pdb_util.h"
#include "pdb/record_list.h"
#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"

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
        ListCase{"TextDatabase", Header("x", "TEXtREAd", 1) + Be32(86) + Be32(0), MOBI_ERR_NOT_MOBI, true, {86}},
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

TEST(PdbUtil, ReadersAndShortReads) {
    MemFile f(std::string("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x01", 9));
    unsigned short s = 0;
    unsigned long be = 0, le = 0, tail = 7;
    PdbUtil::ReadUnsignedShort(f.file, s);
    EXPECT_EQ(s, 0x1234);
    PdbUtil::ReadUnsignedLongBE(f.file, be);
    EXPECT_EQ(be, 0x56789abcul);
    fseek(f.file, 2, SEEK_SET);
    PdbUtil::ReadUnsignedLongLE(f.file, le);
    EXPECT_EQ(le, 0xbc9a7856ul);
    fseek(f.file, 8, SEEK_SET);
    PdbUtil::ReadUnsignedLongBE(f.file, tail);  // one byte left: the rest reads as zero
    EXPECT_EQ(tail, 0x01000000ul);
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

// A converter opened on a Palm database with the given stored offsets and
// `fileSize` bytes in all.
class Sections : public ::testing::Test {
protected:
    void Open(const std::vector<uint32_t>& offsets, size_t fileSize) {
        std::string bytes = Header("x", "BOOKMOBI", static_cast<uint16_t>(offsets.size()));
        for (uint32_t off : offsets) bytes += Be32(off) + Be32(0);
        bytes.resize(fileSize, 'r');
        path = dir / "book.mobi";
        testbook::WriteFile(path, bytes);
        ASSERT_EQ(op.Init(path.c_str()), 0);
    }
    TempDir dir;
    std::string path;
    MobiOperator op;
};

TEST_F(Sections, LengthsFromTheOffsetList) {
    // Ten records; records 3 and 4 share an offset; the last starts at 5000.
    Open({200, 300, 400, 1000, 1000, 1500, 2000, 3000, 4000, 5000}, 6000);
    fseek(op.bookFile, 123, SEEK_SET);
    EXPECT_EQ(op.LoadSection(10), 0u);
    EXPECT_EQ(op.LoadSection(4000000000ul), 0u);
    EXPECT_EQ(ftell(op.bookFile), 123) << "a missing record leaves the position";

    EXPECT_EQ(op.LoadSection(0), 100u);
    EXPECT_EQ(ftell(op.bookFile), 200);
    EXPECT_EQ(op.LoadSection(3), 0u) << "two equal offsets";
    EXPECT_EQ(op.LoadSection(4), 500u);
    // The last record runs to the end of the file, not 256 MB beyond it.
    EXPECT_EQ(op.LoadSection(9), 1000u);
    EXPECT_EQ(ftell(op.bookFile), 5000);
}

TEST_F(Sections, LengthsNeverReachPastTheFile) {
    // Record 1 lies past the end of a truncated file; record 2 descends,
    // so its unsigned length would wrap to nearly 4 GB; record 3 is last.
    Open({200, 9000, 300, 400}, 1000);
    EXPECT_EQ(op.LoadSection(0), 800u) << "bounded by the bytes left in the file";
    EXPECT_EQ(op.LoadSection(1), 0u) << "a record past the end is empty";
    EXPECT_EQ(op.LoadSection(2), 100u);
    EXPECT_EQ(op.LoadSection(3), 600u);
}

TEST_F(Sections, LastRecordBeyondTheLengthLimit) {
    Open({200, 0x10000005u}, 1000);
    EXPECT_EQ(op.LoadSection(1), 0u);
}

TEST(MobiOperator, DestroyRunsOnceAndAgainHarmlessly) {
    TempDir dir;
    const std::string path = dir / "book.mobi";
    testbook::WriteFile(path, testbook::PlainTextBook("<p>x</p>"));
    MobiOperator op;
    ASSERT_EQ(op.Init(path.c_str()), 0);
    EXPECT_EQ(op.imageNames, std::vector<std::string>{""});
    EXPECT_EQ(op.GetTitle(), nullptr);
    EXPECT_EQ(op.GetAuthor(), nullptr);
    EXPECT_EQ(op.GetCoverImageName(), "");
    op.Destroy();
    EXPECT_EQ(op.bookFile, nullptr);
    EXPECT_EQ(op.pdbHeader, nullptr);
    EXPECT_EQ(op.record0, nullptr);
    op.Destroy();  // the destructor runs it a third time
}

TEST(MobiOperator, FailedInitKeepsWhatItCreated) {
    TempDir dir;
    const std::string path = dir / "x.pdb";
    testbook::WriteFile(path, std::string(80, '\0'));
    MobiOperator op;
    EXPECT_EQ(op.Init(path.c_str()), 4);
    EXPECT_NE(op.bookFile, nullptr);
    EXPECT_NE(op.pdbHeader, nullptr);
    EXPECT_EQ(op.record0, nullptr);
    EXPECT_TRUE(op.imageNames.empty());
}

}  // namespace
