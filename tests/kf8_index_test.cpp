// Indexes of the newer format: variable-width integers, trailing entries,
// INDX/TAGX/IDXT entries with CNCX strings, the skeleton and fragment
// tables, the flow table, and the broken forms that make an index unusable.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "decompress/trailing_entries.h"
#include "kf8/kf8_assemble.h"
#include "kf8/kf8_index.h"
#include "mobihtml/mobi_service.h"
#include "support/kf8_writer.h"

namespace {

using testbook::Be16;
using testbook::Be32;

// Passes the size along with the pointer, because the binary records here hold zero bytes that a C
// string would end at.
ByteView View(const std::string& s) { return ByteView(s.data(), s.size()); }

// Copies the values out of the pointer and count so that a test can compare them with a whole
// vector, which checks their number as well as their content.
std::vector<uint64_t> Values(const TagValues& v) { return std::vector<uint64_t>(v.data, v.data + v.size); }

// Each element is made from a string of v itself, not from a copy, and the order is kept: record i
// of the layout is view i.
std::vector<ByteView> Views(const std::vector<std::string>& v) {
    std::vector<ByteView> out;
    for (const std::string& s : v) out.push_back(View(s));
    return out;
}

// Each byte carries seven bits, the most significant group first, and a set high bit marks the
// last byte. So 74 b6 is 0x74 * 128 + 0x36 = 116 * 128 + 54 = 14902, and 0a 92 is 10 * 128 + 18 =
// 1298.
TEST(Kf8Vwi, ForwardIntegersEndAtTheByteWithTheHighBit) {
    const struct {
        std::string bytes;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"\x90", true, 16},
        {"\x74\xb6", true, 14902},
        {"\x0a\x92", true, 1298},
        {std::string("\x01\x00\x80", 3), true, 1 << 14},
        {"\x74", false, 0},                              // no closing byte
        {std::string(9, '\x7f') + "\x80", false, 0},     // longer than any 63-bit value
    };
    for (const auto& c : cases) {
        uint64_t at = 0, value = 0;
        EXPECT_EQ(ReadForwardVwi(View(c.bytes), at, value), c.ok) << testing::PrintToString(c.bytes);
        // On failure only the return value is checked; the position and value are compared just
        // for integers that were read, where the position must be one past the closing byte.
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(at, c.bytes.size());
        }
    }
    // Round trip through the test writer, on both sides of the step from seven bits to eight (127
    // and 128) and well past 32 bits. The value starts at 1 so that a reader which leaves it
    // untouched fails for 0.
    for (uint64_t v : {uint64_t{0}, uint64_t{127}, uint64_t{128}, uint64_t{1} << 40}) {
        uint64_t at = 0, value = 1;
        const std::string b = testbook::ForwardVwi(v);
        ASSERT_TRUE(ReadForwardVwi(View(b), at, value));
        EXPECT_EQ(value, v);
    }
}

// Bit 0 of the flags announces the multibyte entry, and bit 1 an entry whose size is stored in its
// last bytes. The sized entry comes off first: 83 gives 3 bytes. The byte then at the end is 01,
// whose low two bits plus one give 2 more, so flags 3 cut 5 of the 11 bytes and leave the 6 of the
// text.
TEST(Kf8TrailingEntries, SizeAndMultibyteEntryAreCutFromTheEnd) {
    // A text record that ends in a 2-byte multibyte entry and a 3-byte entry
    // (flags 3): the text keeps its literal c3, the first byte of a letter
    // that the next record completes.
    const std::string rec = std::string("text\x01\xc3", 6) + "\xa9\x01" + "\x82\x88\x83";
    const auto size = [](const std::string& r, uint32_t flags) {
        return SizeOfTrailingEntries(reinterpret_cast<const uint8_t*>(r.data()), r.size(), flags);
    };
    EXPECT_EQ(size(rec, 3), 5u);
    EXPECT_EQ(size(rec, 2), 3u);
    EXPECT_EQ(size(rec, 0), 0u);
    // An entry that claims more than the record gives its claim: the
    // expansion then keeps no byte of the record.
    EXPECT_EQ(size("ab\xff", 2), 127u);
    EXPECT_EQ(SizeOfTrailingEntries(nullptr, 0, 3), 0u);
}

// The fragment TAGX and entry 4 of a real fragment index, byte for byte.
TEST(Kf8Index, ReadsAnEntryOfTheFragmentTableAsStored) {
    // Four bytes to a tag: its number, the values it has per entry, its mask in the control byte,
    // and an end mark. Tags 2, 3 and 4 have one value each and tag 6 has two; the fifth group
    // closes the table.
    const std::string tagx("\x02\x01\x01\x00\x03\x01\x02\x00\x04\x01\x04\x00\x06\x02\x08\x00\x00\x00\x00\x01", 20);
    std::string header(192, '\0');
    header.replace(0, 4, "INDX");
    // The header states its own length, 192, and the TAGX section is found there, directly behind
    // it. Offset 24 of this record counts the data records.
    header.replace(4, 4, Be32(192));
    header.replace(24, 4, Be32(1));
    // The TAGX length includes its 12 bytes of tag, length and control byte count, hence 12 + 20.
    header += "TAGX" + Be32(12 + 20) + Be32(1) + tagx;
    // A length byte of 10, the key of ten digits, the control byte 0f that flags all four tags,
    // then 7 bytes of values: 1 + 10 + 1 + 7 = 19. The literal is split because a hex escape would
    // otherwise take the key's digits as its own.
    const std::string entry("\x0a" "0000016702" "\x0f\x90\x81\x83\x74\xb6\x0a\x92", 19);
    std::string data(192, '\0');
    data.replace(0, 4, "INDX");
    data.replace(4, 4, Be32(192));
    data += entry;
    // One byte of padding brings the record from 211 to 212 bytes, a multiple of four, before the
    // IDXT section.
    data += '\0';
    // Taken before the IDXT section is appended, as the header has to hold the offset at which
    // that section begins.
    const uint32_t idxt = static_cast<uint32_t>(data.size());
    data.replace(20, 4, Be32(idxt));
    // In a data record the count at offset 24 is of entries, not of records as in the index
    // header.
    data.replace(24, 4, Be32(1));
    data += "IDXT" + Be16(192);

    const Index index = ParseIndex(View(header), {View(data)});
    ASSERT_EQ(index.code, MOBI_OK);
    ASSERT_EQ(index.entries.size(), 1u);
    const IndexEntry& e = index.entries[0];
    EXPECT_EQ(e.key, "0000016702");
    ASSERT_TRUE(index.Find(e, 2).present);
    EXPECT_EQ(Values(index.Find(e, 2)), std::vector<uint64_t>{16});
    EXPECT_EQ(Values(index.Find(e, 3)), std::vector<uint64_t>{1});
    EXPECT_EQ(Values(index.Find(e, 4)), std::vector<uint64_t>{3});
    EXPECT_EQ(Values(index.Find(e, 6)), (std::vector<uint64_t>{14902, 1298}));
    // Tag 1 is not in this TAGX at all, and looking it up must give an absent result rather than
    // another tag's values.
    EXPECT_FALSE(index.Find(e, 1).present);
}

TEST(Kf8Index, SeveralTagsControlBytesRecordsAndCncxStrings) {
    // Two control bytes; tag 5 has two values per entry and may repeat.
    const std::vector<testbook::TagDef> tagx = {
        {1, 1, 0x01, false}, {5, 2, 0x06, false}, {0, 0, 0, true}, {7, 1, 0x01, false}, {0, 0, 0, true}};
    // Filled by BuildCncx with the place of each string; entries refer to a string by that offset
    // and not by its number.
    std::vector<uint64_t> offsets;
    const std::string cncx = testbook::BuildCncx({"first string", std::string(200, 'x'), "third"}, offsets);
    std::vector<testbook::IndexEntrySpec> entries;
    // The entries differ in which tags they carry: 0, 2 and 4 have tags 5 and 7, 1 has only 7 of
    // the two, and 3 has neither. Tag 5 gets four values, which is two groups of its two values
    // per entry.
    for (uint64_t i = 0; i < 5; ++i) {
        testbook::IndexEntrySpec e;
        e.key = "k" + std::to_string(i);
        e.tags.push_back({1, {offsets[i % 3]}});
        if (i % 2 == 0) e.tags.push_back({5, {i, 1000 * i, i + 1, 1u << 20}});
        if (i != 3) e.tags.push_back({7, {i * 300}});
        entries.push_back(e);
    }
    const testbook::IndexRecords rec = testbook::BuildIndex(tagx, entries, {cncx}, 2);
    // Five entries at two to a record make records of 2, 2 and 1, so the parser has to join
    // entries across records in order.
    ASSERT_EQ(rec.data.size(), 3u);
    const IndxCounts counts = ReadIndxCounts(View(rec.header));
    EXPECT_EQ(counts.code, MOBI_OK);
    EXPECT_EQ(counts.dataRecords, 3u);
    EXPECT_EQ(counts.cncxRecords, 1u);

    const Index index = ParseIndex(View(rec.header), Views(rec.data));
    ASSERT_EQ(index.code, MOBI_OK);
    ASSERT_EQ(index.entries.size(), 5u);
    const std::vector<ByteView> cncxViews = Views(rec.cncx);
    // The null entry stands for the string of 200 letters, which is built where it is compared.
    const char* expected[] = {"first string", nullptr, "third"};
    for (uint64_t i = 0; i < 5; ++i) {
        const IndexEntry& e = index.entries[i];
        EXPECT_EQ(e.key, "k" + std::to_string(i));
        std::string s;
        ASSERT_TRUE(CncxString(cncxViews, index.Find(e, 1)[0], s));
        EXPECT_EQ(s, expected[i % 3] ? std::string(expected[i % 3]) : std::string(200, 'x'));
        if (i % 2 == 0) {
            ASSERT_TRUE(index.Find(e, 5).present);
            EXPECT_EQ(Values(index.Find(e, 5)), (std::vector<uint64_t>{i, 1000 * i, i + 1, 1u << 20}));
        } else {
            EXPECT_FALSE(index.Find(e, 5).present);
        }
        // Entry 0 carries tag 7 with the value 0, while entry 3 lacks the tag, so a present zero
        // must stay distinct from an absent tag.
        if (i != 3) {
            EXPECT_EQ(Values(index.Find(e, 7)), std::vector<uint64_t>{i * 300});
        } else {
            EXPECT_FALSE(index.Find(e, 7).present);
        }
    }
}

// The skeleton has 26 bytes, and 12 is the place just after its body tag. The first paragraph has
// 10 bytes, so the second goes in at 12 + 10 = 22. Part 0 thus takes 26 + 10 + 10 = 46 bytes of
// text and part 1 takes 26 + 12 = 38.
TEST(Kf8Index, SkeletonFragmentAndFlowTablesOfAWrittenBook) {
    testbook::Kf8Book book;
    book.parts = {{"<html><body></body></html>", {{12, "<p>one</p>"}, {22, "<p>two</p>"}}},
                  {"<html><body></body></html>", {{12, "<p>three</p>"}}}};
    book.flows = {"p { color: red }"};
    const testbook::Kf8Layout l = testbook::LayoutKf8(book);

    const SkeletonTable sk = ReadSkeletons(ParseIndex(View(l.skeleton.header), Views(l.skeleton.data)));
    ASSERT_EQ(sk.code, MOBI_OK);
    ASSERT_EQ(sk.parts.size(), 2u);
    EXPECT_EQ(sk.parts[0].fragmentCount, 2u);
    EXPECT_EQ(sk.parts[0].start, 0u);
    EXPECT_EQ(sk.parts[0].length, 26u);
    EXPECT_EQ(sk.parts[1].start, 46u);

    const FragmentTable fr =
        ReadFragments(ParseIndex(View(l.fragment.header), Views(l.fragment.data)), Views(l.fragment.cncx));
    ASSERT_EQ(fr.code, MOBI_OK);
    ASSERT_EQ(fr.fragments.size(), 3u);
    EXPECT_EQ(fr.fragments[1].insertAt, 22u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fr.fragments[1].selector.data), fr.fragments[1].selector.size),
              "P-//*[@aid='1']");
    // The start counts from the first fragment byte of the part, so the second fragment begins
    // after the 10 bytes of the first.
    EXPECT_EQ(fr.fragments[1].start, 10u);
    EXPECT_EQ(fr.fragments[2].part, 1u);
    // The sequence number runs on through the book and does not start again with part 1, and the
    // insert position likewise counts from the start of the text, not of the part.
    EXPECT_EQ(fr.fragments[2].sequence, 2u);
    EXPECT_EQ(fr.fragments[2].insertAt, 46u + 12u);

    const FlowTable flows = ParseFdst(View(l.fdst), l.text.size());
    ASSERT_EQ(flows.code, MOBI_OK);
    ASSERT_EQ(flows.flows.size(), 2u);
    // The stylesheet follows the two parts, so flow 0 ends and flow 1 starts at 46 + 38 = 84.
    EXPECT_EQ(flows.flows[1].start, 46u + 38u);
    EXPECT_EQ(flows.flows[1].end, l.text.size());
    const FlowTable one = SingleFlow(l.text.size());
    EXPECT_EQ(one.code, MOBI_OK);
    ASSERT_EQ(one.flows.size(), 1u);
    EXPECT_EQ(one.flows[0].end, l.text.size());
}

// Broken indexes and flow tables: each makes the book unusable with
// MOBI_ERR_BAD_INDEX; run under ASan they also show no read out of bounds.
struct BrokenCase {
    const char* name;
    // Changes the layout in place, after it has been built, so that the writer cannot adjust other
    // fields to match.
    std::function<void(testbook::Kf8Layout&)> mutate;
};

// Prints only the name; it has to stand in the namespace of BrokenCase for the test library to
// find it.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

// Runs the reading steps in order, skeletons, fragments, flow table, assembly, and returns the
// first code that is not MOBI_OK. The codes of the parsed indexes are not looked at here, so a
// broken index must show through the table read from it.
int Outcome(const testbook::Kf8Layout& l) {
    const Index skIndex = ParseIndex(View(l.skeleton.header), Views(l.skeleton.data));
    const SkeletonTable sk = ReadSkeletons(skIndex);
    if (sk.code != MOBI_OK) return sk.code;
    const FragmentTable fr =
        ReadFragments(ParseIndex(View(l.fragment.header), Views(l.fragment.data)), Views(l.fragment.cncx));
    if (fr.code != MOBI_OK) return fr.code;
    const FlowTable flows = ParseFdst(View(l.fdst), l.text.size());
    if (flows.code != MOBI_OK) return flows.code;
    const ByteView text = View(l.text);
    // Only flow 0 holds the skeletons and fragments. Taking element 0 relies on ParseFdst having
    // refused a table without flows, which the case FdstWithoutFlows covers.
    const AssembledParts parts = AssembleParts(text.Sub(flows.flows[0].start, flows.flows[0].end - flows.flows[0].start),
                                               sk.parts, fr.fragments);
    return parts.code;
}

// Overwrites four bytes and keeps the length, so all other offsets in the record stay valid.
void SetU32(std::string& s, size_t at, uint32_t v) { s.replace(at, 4, Be32(v)); }
void SetU16(std::string& s, size_t at, uint16_t v) { s.replace(at, 2, Be16(v)); }
// Searches from the end, since the table of entry offsets lies behind the entries.
size_t IdxtOf(const std::string& rec) { return rec.rfind("IDXT"); }

testbook::Kf8Layout SmallLayout() {
    testbook::Kf8Book book;
    book.parts = {{"<html><body></body></html>", {{12, "<p>one</p>"}, {22, "<p>two</p>"}}},
                  {"<html><body></body></html>", {{12, "<p>three</p>"}}}};
    book.flows = {"p { color: red }"};
    return testbook::LayoutKf8(book);
}

class Kf8BrokenIndex : public testing::TestWithParam<BrokenCase> {};

TEST_P(Kf8BrokenIndex, GivesBadIndex) {
    testbook::Kf8Layout l = SmallLayout();
    // The untouched layout must pass first, so that the error below can come only from the
    // mutation.
    ASSERT_EQ(Outcome(l), 0);
    GetParam().mutate(l);
    EXPECT_EQ(Outcome(l), MOBI_ERR_BAD_INDEX);
}

// Places used below: in a data record, 20 holds the IDXT offset and 24 the entry count; in an
// index header, TAGX starts at 192 with its length at 196. The flow table has its count at 8 and
// from 12 on a start and an end of four bytes each per flow, so 12 + 4 is the end of flow 0 and 12
// + 8 the start of flow 1.
const BrokenCase kBrokenCases[] = {
    {"EntryCountPastTheRecord", [](testbook::Kf8Layout& l) { SetU32(l.fragment.data[0], 24, 5000); }},
    {"IdxtOffsetPastTheRecord", [](testbook::Kf8Layout& l) { SetU32(l.skeleton.data[0], 20, 0xFFFFFF00u); }},
    {"EntryOffsetPastTheIdxt",
     [](testbook::Kf8Layout& l) { SetU16(l.fragment.data[0], IdxtOf(l.fragment.data[0]) + 4, 0xFFF0); }},
    {"EntryOffsetsOutOfOrder",
     [](testbook::Kf8Layout& l) {
         const size_t at = IdxtOf(l.fragment.data[0]) + 4;
         // The first entry starts at 192 as well, so the second offset no longer rises above the
         // first.
         SetU16(l.fragment.data[0], at + 2, 192);
     }},
    {"TagxLengthPastTheRecord", [](testbook::Kf8Layout& l) { SetU32(l.skeleton.header, 196, 100000); }},
    {"TagxMissing", [](testbook::Kf8Layout& l) { l.fragment.header.replace(192, 4, "XXXX"); }},
    {"ValuesPastTheEntry",
     [](testbook::Kf8Layout& l) {
         // The last entry's control byte asks for 3 fragment counts.
         std::string& rec = l.skeleton.data[0];
         const size_t at = IdxtOf(rec);
         // Offsets start 4 bytes into the IDXT section at two bytes each, so the second and last
         // is at 6 and 7. The casts keep a byte of 0x80 or more from being extended with its sign.
         const size_t last = (uint8_t(rec[at + 6]) << 8) | uint8_t(rec[at + 7]);
         // A length byte and a key of 14 characters precede the control byte. The low two bits of
         // 0x0B are the count of 3, and the entry has no bytes for the added values.
         rec[last + 1 + 14] = static_cast<char>(0x0B);
     }},
    {"CncxOffsetPastTheCncx", [](testbook::Kf8Layout& l) { l.fragment.cncx[0].resize(8); }},
    {"CncxRecordMissing", [](testbook::Kf8Layout& l) { l.fragment.cncx.clear(); }},
    {"FragmentKeyNotDigits",
     [](testbook::Kf8Layout& l) {
         std::string& rec = l.fragment.data[0];
         // Skips the entry's length byte to reach the first digit of its key, the insert position.
         rec[192 + 1] = 'x';
     }},
    {"SkeletonPastFlow0", [](testbook::Kf8Layout& l) { SetU32(l.fdst, 12 + 4, 20); }},
    {"FragmentOutsideItsFlow",
     [](testbook::Kf8Layout& l) {
         // Flow 0 ends inside the last fragment's bytes [72, 84).
         SetU32(l.fdst, 12 + 4, 80);
     }},
    {"InsertPositionPastThePart",
     [](testbook::Kf8Layout& l) {
         std::string& rec = l.fragment.data[0];
         // The new key is as long as the old, so the entry keeps its shape. Position 40 would lie
         // within the finished part of 46 bytes, but not within the bare skeleton.
         rec.replace(192 + 1, 10, "0000000040");  // part 0 is 26 bytes when its first fragment goes in
     }},
    {"MoreFragmentsThanTheIndexHolds",
     [](testbook::Kf8Layout& l) { l.fragment.data.clear(); }},
    {"FdstCountPastTheRecord", [](testbook::Kf8Layout& l) { SetU32(l.fdst, 8, 1000); }},
    {"FdstFlowPastTheText", [](testbook::Kf8Layout& l) { SetU32(l.fdst, 12 + 8 + 4, 1u << 30); }},
    {"FdstFlowStartAfterItsEnd", [](testbook::Kf8Layout& l) { SetU32(l.fdst, 12 + 8, 1u << 20); }},
    {"FdstWithoutFlows", [](testbook::Kf8Layout& l) { SetU32(l.fdst, 8, 0); }},
    {"FdstTagMissing", [](testbook::Kf8Layout& l) { l.fdst.replace(0, 4, "FDSX"); }},
    {"IndexHeaderCut", [](testbook::Kf8Layout& l) { l.skeleton.header.resize(100); }},
    {"TagxWithTooManyTags",
     [](testbook::Kf8Layout& l) {
         // The four real tags, 61 that no entry flags, the end: 66 tags, each
         // of which every entry would be read against.
         std::string& h = l.fragment.header;
         // Cuts the header back to its first 192 bytes to drop the old TAGX section. The new one
         // states its true length, 12 + 4 * 66 = 276, so the number of tags is what is wrong with
         // it and not its size.
         h.resize(192);
         h += "TAGX" + Be32(12 + 4 * 66) + Be32(1);
         h += std::string("\x02\x01\x01\x00\x03\x01\x02\x00\x04\x01\x04\x00\x06\x02\x08\x00", 16);
         for (int i = 0; i < 61; ++i) h += std::string("\x07\x01\x00\x00", 4);
         h += std::string("\x00\x00\x00\x01", 4);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, Kf8BrokenIndex, testing::ValuesIn(kBrokenCases),
                         [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

}  // namespace
