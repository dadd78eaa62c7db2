// Each field of record 0 has one reader: the older format's header reader
// reads the fields both formats use, and the newer format's reader applies
// its own rule to them (a field past the MOBI header's stated length, or past
// the record, is absent). The extra-data flags show why the rules differ:
// the older text counts only the low half of the field, and only for
// HUFF/CDIC books whose header reaches 244 bytes; the newer format takes all
// of it for every book whose header covers it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "kf8/kf8_header.h"
#include "mobihtml/mobi_service.h"
#include "pdb/record0.h"
#include "support/book_writer.h"

namespace {

using testbook::Be16;
using testbook::Be32;

struct ReaderCase {
    const char* name;
    uint16_t compression;
    uint32_t headerLength;  // the MOBI header's stated length (from offset 16)
    size_t recordSize;      // record 0's bytes, cut here
    bool magic;             // "MOBI" at 16
    // Expected: the older reader's flags, the newer reader's flags and first
    // resource, and whether the newer reader sees its file version (8).
    uint16_t mobiFlags;
    uint32_t kf8Flags;
    uint32_t kf8FirstResource;
    bool kf8Version = true;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t kField = 0xABCD0003;  // at 240
constexpr uint32_t kFirst = 7;           // at 108

std::string Record0Bytes(const ReaderCase& c) {
    std::string rec(300, '\0');
    const auto put = [&rec](size_t at, const std::string& v) { rec.replace(at, v.size(), v); };
    put(0, Be16(c.compression));
    put(8, Be16(1));
    put(10, Be16(4096));
    if (c.magic) put(16, "MOBI");
    put(20, Be32(c.headerLength));
    put(36, Be32(8));  // file version
    put(108, Be32(kFirst));
    put(112, Be32(2));  // a Huffman group of records 2 and 3
    put(116, Be32(2));
    put(240, Be32(kField));
    rec.resize(c.recordSize);
    return rec;
}

class Record0Readers : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Record0Readers, EachFormatKeepsItsRule) {
    const ReaderCase& c = GetParam();
    const std::string rec = Record0Bytes(c);
    const ByteView view(rec.data(), rec.size());
    const Record0Result mobi = ParseRecord0(view, 8);
    Kf8SharedFields shared;
    shared.mobiHeaderLength = mobi.mobiHeaderLength;
    shared.fileVersion = mobi.fileVersion;
    shared.firstResource = mobi.firstImageField;
    shared.extraData = mobi.extraDataField;
    const Kf8Header kf8 = ParseKf8Header(view, shared);
    EXPECT_EQ(mobi.extraFlags, c.mobiFlags);
    EXPECT_EQ(kf8.extraFlags, c.kf8Flags);
    EXPECT_EQ(kf8.firstResource, c.kf8FirstResource);
    EXPECT_EQ(kf8.isKf8, c.kf8Version);
    EXPECT_EQ(kf8.fileVersion, c.kf8Version ? 8u : 0u);
    EXPECT_EQ(mobi.firstImageIndex, kFirst) << "the older reader reads 108 wherever the header ends";
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Record0Readers,
    ::testing::Values(
        ReaderCase{"HuffCdicFullHeader", 17480, 264, 300, true, 0x0003, kField, kFirst},
        ReaderCase{"StoredFullHeader", 1, 264, 300, true, 0, kField, kFirst},
        ReaderCase{"PalmDocFullHeader", 2, 264, 300, true, 0, kField, kFirst},
        // 16 + 228 = 244 covers the field at 240; the older rule wants 244 from 16.
        ReaderCase{"HeaderEndingAfterTheField", 17480, 228, 300, true, 0, kField, kFirst},
        ReaderCase{"HeaderEndingInsideTheField", 17480, 227, 300, true, 0, 0, kFirst},
        ReaderCase{"HeaderOf243", 17480, 243, 300, true, 0, kField, kFirst},
        ReaderCase{"HeaderOf244", 17480, 244, 300, true, 0x0003, kField, kFirst},
        // 16 + 95 = 111 ends inside the field at 108.
        ReaderCase{"HeaderEndingBeforeTheFirstResource", 1, 95, 300, true, 0, 0, kKf8NoRecord},
        ReaderCase{"RecordEndingBeforeTheField", 17480, 264, 242, true, 0, 0, kFirst},
        // 16 + 23 = 39 ends inside the file version at 36.
        ReaderCase{"HeaderEndingInsideTheFileVersion", 1, 23, 300, true, 0, 0, kKf8NoRecord, false},
        ReaderCase{"NoMobiMagic", 17480, 264, 300, false, 0x0003, 0, kKf8NoRecord, false}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

}  // namespace
