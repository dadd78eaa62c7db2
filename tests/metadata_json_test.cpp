// The metadata object: JSON strings (escapes, invalid UTF-8 replaced as
// browsers do), record 0's items with their EXTH walk, and the table of
// contents read from an NCX index in book order.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "conversion/metadata_json.h"
#include "kf8/ncx_index.h"
#include "pdb/book_items.h"
#include "platform/json_text.h"
#include "support/book_writer.h"
#include "support/json_lite.h"
#include "support/kf8_writer.h"

namespace {

ByteView View(const std::string& s) { return ByteView(s.data(), s.size()); }

// AppendJsonString adds to what the string already holds, so each call starts from an empty one
// and the result is the literal alone, quotes included.
std::string JsonOf(const std::string& bytes) {
    std::string out;
    AppendJsonString(out, View(bytes));
    return out;
}

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

struct StringCase {
    const char* what;
    std::string in;
    std::string json;
};

std::ostream& operator<<(std::ostream& os, const StringCase& c) { return os << c.what; }

class JsonStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTest, EscapesAndRepairs) {
    const StringCase& c = GetParam();
    const std::string json = JsonOf(c.in);
    EXPECT_EQ(json, c.json);
    // What is written reads back as one JSON string.
    EXPECT_NO_THROW(testbook::ParseJson(json)) << json;
}

// The number of replacements is the point of the invalid cases. A cut sequence that was valid so
// far becomes one: E2 82 before z. Where the second byte is already impossible, each byte gets its
// own: E0 80 AF gives three, because 80 may not follow E0, and F4 90 80 80 gives four, because it
// would lie past U+10FFFF. A good character right after a cut one is kept, as C3 A9 after E2.
INSTANTIATE_TEST_SUITE_P(
    Strings, JsonStringTest,
    ::testing::Values(
        StringCase{"empty", "", "\"\""},
        StringCase{"plain", "Test Corpus", "\"Test Corpus\""},
        StringCase{"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        StringCase{"named_controls", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        StringCase{"other_controls", std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        StringCase{"delete_and_slash_stay", "\x7f/", "\"\x7f/\""},
        StringCase{"two_byte", "Caf\xC3\xA9", "\"Caf\xC3\xA9\""},
        StringCase{"three_byte", "\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
        StringCase{"four_byte", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        StringCase{"line_separator_stays", "\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
        StringCase{"stray_continuation", "a\x80z", "\"a" + kFffd + "z\""},
        StringCase{"lead_at_end", "a\xC3", "\"a" + kFffd + "\""},
        StringCase{"lead_before_ascii", "\xC3(", "\"" + kFffd + "(\""},
        StringCase{"overlong_two_byte", "\xC0\xAF", "\"" + kFffd + kFffd + "\""},
        StringCase{"overlong_three_byte", "\xE0\x80\xAF", "\"" + kFffd + kFffd + kFffd + "\""},
        StringCase{"surrogate", "\xED\xA0\x80", "\"" + kFffd + kFffd + kFffd + "\""},
        StringCase{"cut_three_byte_is_one", "\xE2\x82z", "\"" + kFffd + "z\""},
        StringCase{"cut_four_byte_is_one", "\xF0\x9F\x98", "\"" + kFffd + "\""},
        StringCase{"past_the_last_code_point", "\xF4\x90\x80\x80", "\"" + kFffd + kFffd + kFffd + kFffd + "\""},
        StringCase{"highest_code_point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
        StringCase{"no_lead_byte", "\xF5\xFF", "\"" + kFffd + kFffd + "\""},
        StringCase{"cut_lead_then_lead", "\xE2\xC3\xA9", "\"" + kFffd + "\xC3\xA9\""}),
    [](const ::testing::TestParamInfo<StringCase>& info) { return std::string(info.param.what); });

// Every one- and two-byte input gives valid UTF-8 inside one JSON string.
TEST(JsonString, EveryShortInputReadsBack) {
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // The braces make a string of exactly these two bytes, so pairs with a zero byte are
            // tested too.
            const std::string in{static_cast<char>(a), static_cast<char>(b)};
            const std::string json = JsonOf(in);
            testbook::Json parsed;
            ASSERT_NO_THROW(parsed = testbook::ParseJson(json)) << a << " " << b;
            ASSERT_EQ(parsed.kind, testbook::Json::Kind::String);
        }
    }
}

// The third member stays empty for ordinary records. Tests that need a false record length write
// the ExthRecord out themselves, with 0u or 0x7FFFFFF0u there.
testbook::ExthRecord Exth(uint32_t type, const std::string& data) { return testbook::ExthRecord{type, data, {}}; }

struct ItemsCase {
    const char* what;
    testbook::Record0 r0;
    std::string json;
};

std::ostream& operator<<(std::ostream& os, const ItemsCase& c) { return os << c.what; }

// All other fields keep Record0's defaults, among them the full name "Test Book" that the expected
// titles show when no item 503 is given. The encoding is a code page number: 65001 is UTF-8, 1252
// is Windows-1252.
testbook::Record0 WithExth(std::vector<testbook::ExthRecord> exth, uint32_t encoding = 65001) {
    testbook::Record0 r0;
    r0.exth = std::move(exth);
    r0.textEncoding = encoding;
    return r0;
}

std::vector<ItemsCase> ItemsCases() {
    std::vector<ItemsCase> cases;
    cases.push_back({"no_exth", WithExth({}), R"({"title":"Test Book","format":"mobi6"})"});
    cases.push_back({"one_author", WithExth({Exth(100, "Ann Author")}),
                     R"({"title":"Test Book","authors":["Ann Author"],"format":"mobi6"})"});
    // Authors and subjects are interleaved here: each list keeps the book's order, while the order
    // of the keys is fixed.
    cases.push_back({"several_authors_and_subjects_in_book_order",
                     WithExth({Exth(105, "Zoology"), Exth(100, "Doe, John"), Exth(105, "Art"),
                               Exth(100, "Roe, Jane")}),
                     R"({"title":"Test Book","authors":["Doe, John","Roe, Jane"],"subjects":["Zoology","Art"],"format":"mobi6"})"});
    // The items are stored in a different order from the keys, so the output cannot just follow
    // the walk. Item 503 replaces the full name as title, and item 201 adds no cover, which is
    // taken from the source's own cover field.
    cases.push_back({"every_item_in_key_order",
                     WithExth({Exth(524, "en"), Exth(113, "B00X"), Exth(112, "src"), Exth(109, "PD"),
                               Exth(108, "Ed"), Exth(106, "2024-01-01"), Exth(104, "978"), Exth(103, "About"),
                               Exth(101, "Press"), Exth(503, "Long Title"), Exth(201, std::string("\0\0\0\0", 4))}),
                     R"({"title":"Long Title","publisher":"Press","description":"About","isbn":"978",)"
                     R"("date":"2024-01-01","contributors":["Ed"],"rights":"PD","source":"src","asin":"B00X",)"
                     R"("language":"en","format":"mobi6"})"});
    cases.push_back({"single_items_take_the_first",
                     WithExth({Exth(101, "First"), Exth(503, "T1"), Exth(101, "Second"), Exth(503, "T2")}),
                     R"({"title":"T1","publisher":"First","format":"mobi6"})"});
    // Bytes 80, 96, 93 and 94 are the euro sign, the en dash and the curly quotes in Windows-1252.
    // Byte 81 has no character there and comes out as U+0081, not as a replacement character.
    cases.push_back({"windows_1252_converted", WithExth({Exth(101, "Caf\xE9 \x80\x96\x81"), Exth(503, "\x93q\x94")}, 1252),
                     "{\"title\":\"\xE2\x80\x9Cq\xE2\x80\x9D\",\"publisher\":\"Caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\x93\xC2\x81\",\"format\":\"mobi6\"}"});
    cases.push_back({"utf8_kept", WithExth({Exth(100, "M\xC3\xBCller, J\xC3\xBCrgen")}),
                     "{\"title\":\"Test Book\",\"authors\":[\"M\xC3\xBCller, J\xC3\xBCrgen\"],\"format\":\"mobi6\"}"});
    cases.push_back({"invalid_utf8_replaced", WithExth({Exth(101, "a\xC3z\xFF")}),
                     "{\"title\":\"Test Book\",\"publisher\":\"a" + kFffd + "z" + kFffd + "\",\"format\":\"mobi6\"}"});
    cases.push_back({"quotes_and_controls", WithExth({Exth(103, "say \"hi\"\\\n\t" + std::string("\0\x1b", 2))}),
                     R"({"title":"Test Book","description":"say \"hi\"\\\n\t\u0000\u001b","format":"mobi6"})"});
    {
        // The author is still passed to the writer, so its absence from the JSON shows that the
        // flag alone keeps the items from being read.
        testbook::Record0 r0 = WithExth({Exth(100, "Hidden")});
        r0.exthFlags = 0;
        cases.push_back({"exth_flag_unset", r0, R"({"title":"Test Book","format":"mobi6"})"});
    }
    {
        testbook::Record0 r0 = WithExth({Exth(100, "Hidden")});
        r0.exthMagic = "EXTX";
        cases.push_back({"exth_magic_wrong", r0, R"({"title":"Test Book","format":"mobi6"})"});
    }
    {
        // An empty full name leaves the title key out instead of writing an empty string.
        testbook::Record0 r0 = WithExth({Exth(100, "A")});
        r0.title = "";
        cases.push_back({"no_full_name_no_title", r0, R"({"authors":["A"],"format":"mobi6"})"});
    }
    {
        // Records of 8 bytes or less carry nothing; the walk goes on behind
        // their length field.
        testbook::Record0 r0 = WithExth({testbook::ExthRecord{100, "", 0u}, Exth(100, "After")});
        cases.push_back({"empty_record_then_author", r0, R"({"title":"Test Book","authors":["After"],"format":"mobi6"})"});
    }
    {
        // The count promises far more records than there are, so the walk has to stop where the
        // records end and still keep the author it found.
        testbook::Record0 r0 = WithExth({Exth(100, "One")});
        r0.exthCount = 1000000;
        cases.push_back({"count_past_the_records", r0, R"({"title":"Test Book","authors":["One"],"format":"mobi6"})"});
    }
    return cases;
}

class MetadataItemsTest : public ::testing::TestWithParam<ItemsCase> {};

TEST_P(MetadataItemsTest, ObjectHoldsTheBooksItems) {
    const ItemsCase& c = GetParam();
    // The bytes need a name of their own: source holds only a view of them, which must stay valid
    // until MetadataJson returns.
    const std::string r0 = testbook::BuildRecord0(c.r0);
    MetadataSource source;
    source.record0 = View(r0);
    const std::string json = MetadataJson(source);
    EXPECT_EQ(json, c.json);
    EXPECT_NO_THROW(testbook::ParseJson(json)) << json;
}

INSTANTIATE_TEST_SUITE_P(Records, MetadataItemsTest, ::testing::ValuesIn(ItemsCases()),
                         [](const ::testing::TestParamInfo<ItemsCase>& info) { return std::string(info.param.what); });

TEST(MetadataJson, FormatCoverAndToc) {
    // The book is Windows-1252 so that the two contents entries below differ: the label marked
    // true is taken as UTF-8 already, while the one marked false is converted, its E9 becoming C3
    // A9.
    const std::string r0 = testbook::BuildRecord0(WithExth({}, 1252));
    MetadataSource source;
    source.record0 = View(r0);
    source.format = "hybrid";
    source.cover = "book_files/image_3.jpg";
    source.hasToc = true;
    source.toc.push_back(TocItem{"Chapter \"1\"", true, "#filepos668", 1});
    source.toc.push_back(TocItem{"Caf\xE9", false, "#aid-7", 2});
    EXPECT_EQ(MetadataJson(source),
              "{\"title\":\"Test Book\",\"format\":\"hybrid\",\"cover\":\"book_files/image_3.jpg\",\"toc\":["
              "{\"label\":\"Chapter \\\"1\\\"\",\"href\":\"#filepos668\",\"level\":1},"
              "{\"label\":\"Caf\xC3\xA9\",\"href\":\"#aid-7\",\"level\":2}]}");
    // With hasToc still set, an empty list is written as "toc":[]. The cases that never set hasToc
    // have no toc key at all.
    source.toc.clear();
    EXPECT_EQ(MetadataJson(source),
              "{\"title\":\"Test Book\",\"format\":\"hybrid\",\"cover\":\"book_files/image_3.jpg\",\"toc\":[]}");
}

TEST(MetadataJson, RecordZeroWithoutMobiHeaderHasOnlyTheFormat) {
    // The inputs are an empty record, one of 15 bytes and one long enough but without the header's
    // magic. The format still appears because it comes from the source, whose default is mobi6.
    for (const std::string& r0 : {std::string(), std::string(15, 'x'), std::string(300, '\xff')}) {
        MetadataSource source;
        source.record0 = View(r0);
        EXPECT_EQ(MetadataJson(source), R"({"format":"mobi6"})") << r0.size();
    }
}

TEST(BookItems, RecordRunningPastRecordZeroIsCutAndEndsTheWalk) {
    // The first record claims far more bytes than record 0 has, so its data swallows the author
    // record behind it and "Never" must not become an item of its own.
    testbook::Record0 r0 = WithExth({testbook::ExthRecord{101, "Press", 0x7FFFFFF0u}, Exth(100, "Never")});
    r0.title = "";
    const std::string bytes = testbook::BuildRecord0(r0);
    const BookItems items = ReadBookItems(View(bytes));
    ASSERT_TRUE(items.hasExth);
    ASSERT_EQ(items.exth.size(), 1u);
    EXPECT_EQ(items.exth[0].type, 101u);
    // Cut at record 0's end: the bytes after the record's header, to the end.
    EXPECT_EQ(static_cast<size_t>(items.exth[0].data.data + items.exth[0].data.size - View(bytes).data), bytes.size());
}


struct NcxSpec {
    std::string label;
    int depth;   // -1: no depth tag
    int parent;  // -1: no parent tag
    uint64_t position;
};

// The views in cncx point into the strings of records, so the two must live together, and records
// must not be changed once the views are taken.
struct BuiltNcx {
    testbook::IndexRecords records;
    Index index;
    std::vector<ByteView> cncx;
    NcxTable table;
};

// Fills its argument instead of returning a value because ASSERT_EQ needs a void function. That
// assertion ends only this helper, not the calling test, and leaves the table empty. Pass a fresh
// BuiltNcx, since the cncx views are appended without clearing older ones.
void BuildNcx(const std::vector<NcxSpec>& specs, BuiltNcx& out, uint32_t encoding = 65001) {
    std::vector<std::string> labels;
    for (const NcxSpec& s : specs) labels.push_back(s.label);
    std::vector<uint64_t> offsets;
    const std::string cncx = testbook::BuildCncx(labels, offsets);
    std::vector<testbook::IndexEntrySpec> entries;
    for (size_t k = 0; k < specs.size(); ++k) {
        testbook::IndexEntrySpec e;
        const char* hex = "0123456789ABCDEF";
        // Keys are two hex digits, so they rise with k: entry 10 is "0A" and entry 26 is "1A".
        // From 256 entries on they would repeat.
        e.key = {hex[(k >> 4) & 0xF], hex[k & 0xF]};
        e.tags.push_back({1, {specs[k].position}});
        e.tags.push_back({3, {offsets[k]}});
        // A value of -1 means the tag is left out; cast to unsigned it would be stored as a huge
        // depth. The parent below is handled in the same way.
        if (specs[k].depth >= 0) e.tags.push_back({4, {static_cast<uint64_t>(specs[k].depth)}});
        // One tag with two values, the fid and the offset: entry 1 stores 1 and 10, which the
        // position test reads back.
        e.tags.push_back({6, {k, 10 * k}});
        if (specs[k].parent >= 0) e.tags.push_back({21, {static_cast<uint64_t>(specs[k].parent)}});
        entries.push_back(e);
    }
    out.records = testbook::BuildIndex(testbook::NcxTagx(), entries, {cncx}, 3);
    // Overwrites the four encoding bytes at offset 28 without changing the header's length. It
    // must happen before the views below are taken and read, since ReadNcx learns from this header
    // whether labels are UTF-8.
    out.records.header.replace(28, 4, testbook::Be32(encoding));
    std::vector<ByteView> data;
    for (const std::string& d : out.records.data) data.push_back(View(d));
    out.index = ParseIndex(View(out.records.header), data);
    ASSERT_EQ(out.index.code, MOBI_OK);
    for (const std::string& c : out.records.cncx) out.cncx.push_back(View(c));
    out.table = ReadNcx(View(out.records.header), out.index, out.cncx);
}

// Writes entries as level:label with a space between them, so one string comparison checks order,
// nesting and labels together. Levels start at 1, so a stored depth of 0 shows as 1.
std::string Outline(const NcxTable& table) {
    std::string s;
    for (const NcxEntry& e : table.entries) {
        if (!s.empty()) s += ' ';
        s += std::to_string(e.level) + ":" + e.label;
    }
    return s;
}

struct OutlineCase {
    const char* what;
    std::vector<NcxSpec> specs;
    std::string outline;
};

std::ostream& operator<<(std::ostream& os, const OutlineCase& c) { return os << c.what; }

class NcxOrderTest : public ::testing::TestWithParam<OutlineCase> {};

TEST_P(NcxOrderTest, EntriesComeInBookOrder) {
    BuiltNcx ncx;
    BuildNcx(GetParam().specs, ncx);
    EXPECT_EQ(Outline(ncx.table), GetParam().outline);
}

// Parents are given as positions in the list. In the second case 1.2.1 names entry 3, which is
// 1.2, and so comes right after it, before Part 2, though it is stored last. In the loop case B
// names C and C names B, so neither is reached from a top entry and only A remains. An entry
// naming itself or a missing parent is kept as a top entry.
INSTANTIATE_TEST_SUITE_P(
    Indexes, NcxOrderTest,
    ::testing::Values(
        OutlineCase{"flat", {{"A", 0, -1, 10}, {"B", 0, -1, 20}, {"C", 0, -1, 30}}, "1:A 1:B 1:C"},
        // Parents first, each level after the one above, as producers store it.
        OutlineCase{"children_stored_after_every_parent",
                    {{"Part 1", 0, -1, 0}, {"Part 2", 0, -1, 50}, {"1.1", 1, 0, 5}, {"1.2", 1, 0, 9},
                     {"2.1", 1, 1, 55}, {"1.2.1", 2, 3, 10}},
                    "1:Part 1 2:1.1 2:1.2 3:1.2.1 1:Part 2 2:2.1"},
        OutlineCase{"level_from_nesting_without_depth",
                    {{"Top", -1, -1, 0}, {"Sub", -1, 0, 5}, {"Subsub", -1, 1, 9}}, "1:Top 2:Sub 3:Subsub"},
        OutlineCase{"parent_out_of_range_is_top", {{"A", 0, -1, 0}, {"B", 0, 99, 5}}, "1:A 1:B"},
        OutlineCase{"own_parent_is_top", {{"A", 0, 0, 0}}, "1:A"},
        OutlineCase{"loop_of_parents_left_out", {{"A", 0, -1, 0}, {"B", 1, 2, 5}, {"C", 1, 1, 9}}, "1:A"}),
    [](const ::testing::TestParamInfo<OutlineCase>& info) { return std::string(info.param.what); });

TEST(Ncx, EntriesCarryPositionPlaceAndLabelEncoding) {
    BuiltNcx utf8, cp1252;
    // Byte E9 alone is not valid UTF-8, yet labelsUtf8 is true: it follows the encoding in the
    // header, not the label's bytes.
    BuildNcx({{"Intro", 0, -1, 216}, {"Caf\xE9", 0, -1, 668}}, utf8);
    // Must stop the test on failure, because the next lines index the second entry.
    ASSERT_EQ(utf8.table.entries.size(), 2u);
    EXPECT_TRUE(utf8.table.labelsUtf8);
    const NcxEntry& second = utf8.table.entries[1];
    EXPECT_TRUE(second.hasPosition);
    EXPECT_EQ(second.position, 668u);
    EXPECT_TRUE(second.hasFidOff);
    EXPECT_EQ(second.fid, 1u);
    EXPECT_EQ(second.off, 10u);
    BuildNcx({{"Caf\xE9", 0, -1, 1}}, cp1252, 1252);
    EXPECT_FALSE(cp1252.table.labelsUtf8);
}

TEST(Ncx, UnusableIndexGivesNoEntries) {
    Index broken;
    broken.code = MOBI_ERR_BAD_INDEX;
    // The first index carries an error code, the second is a default one without entries; both
    // give an empty table instead of a failure.
    EXPECT_TRUE(ReadNcx(ByteView(), broken, {}).entries.empty());
    EXPECT_TRUE(ReadNcx(ByteView(), Index(), {}).entries.empty());
}

}  // namespace
