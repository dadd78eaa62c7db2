// Text records read in few calls: stored records as one run joined in
// place, compressed ones through a window of the file. The run of the
// records, the join held to the record-by-record form, and whole books
// expanded to the text of their records.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "conversion/book_file.h"
#include "decompress/book_text.h"
#include "decompress/text_expansion.h"
#include "decompress/trailing_entries.h"
#include "mobihtml/mobi_service.h"
#include "pdb/record0.h"
#include "platform/text_block.h"
#include "platform/thread_crew.h"
#include "support/book_writer.h"
#include "support/large_books.h"
#include "support/plain_forms.h"
#include "support/text_layout.h"

namespace {

// Records laid out from the run's first byte: each is its bytes, then a
// gap of `gapAfter` bytes ('#') before the next.
struct Piece {
    std::string bytes;
    size_t gapAfter = 0;
};

// The pieces laid out as a run from the file offset `begin`, with their
// records' places.
struct LaidOutRun {
    std::string bytes;
    std::vector<RecordPlace> records;
};

LaidOutRun LayOutRun(const std::vector<Piece>& pieces, uint64_t begin) {
    LaidOutRun run;
    for (const Piece& p : pieces) {
        run.records.push_back({begin + run.bytes.size(), p.bytes.size()});
        run.bytes += p.bytes;
        run.bytes.append(p.gapAfter, '#');
    }
    return run;
}

// Checks that a join taken in steps as the run's bytes come (as the threads
// read it: 1, 3 and 5 bytes more each time, then the whole) gives `want`;
// step(text, have, whole, join) takes one step over a copy of `run`.
template <class Step>
void ExpectSteppedJoin(const std::string& run, size_t got, const std::string& want, Step step) {
    for (size_t by : {size_t{1}, size_t{3}, size_t{5}}) {
        std::string stepped = run;
        RunJoin join;
        for (size_t have = 0; have < got; have += by) step(&stepped[0], have, false, join);
        step(&stepped[0], got, true, join);
        stepped.resize(join.size);
        EXPECT_EQ(stepped, want) << "steps of " << by;
    }
}

struct JoinCase {
    const char* name;
    std::vector<Piece> pieces;
    size_t cap;
    size_t cutTo;  // bytes of the run that the read found (SIZE_MAX: all)
    std::string want;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class JoinStoredRunTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinStoredRunTest, EqualsRecordByRecord) {
    const JoinCase& c = GetParam();
    const uint64_t begin = 1000;  // the run's offset in the file
    const LaidOutRun laid = LayOutRun(c.pieces, begin);
    const std::string& run = laid.bytes;
    const std::vector<RecordPlace>& records = laid.records;
    const RecordRun where = RunOfRecords(records);
    ASSERT_TRUE(where.inOrder);
    ASSERT_EQ(where.begin, begin);
    const size_t got = c.cutTo < run.size() ? c.cutTo : run.size();

    const std::string plain = testbook::JoinStoredRunPlain(run.data(), got, begin, records, c.cap);
    EXPECT_EQ(plain, c.want);
    std::string inPlace = run;
    inPlace.resize(JoinStoredRun(&inPlace[0], got, begin, records, c.cap));
    EXPECT_EQ(inPlace, c.want);
    ExpectSteppedJoin(run, got, c.want, [&](char* text, size_t have, bool whole, RunJoin& join) {
        JoinStoredRun(text, have, whole, begin, records, c.cap, join);
    });
}

INSTANTIATE_TEST_SUITE_P(
    StoredText, JoinStoredRunTest,
    ::testing::Values(
        JoinCase{"WholeRecords", {{"abcd"}, {"efgh"}, {"ij"}}, 4, SIZE_MAX, "abcdefghij"},
        // One trailing zero is padding; a second one before it is text.
        JoinCase{"TrailingZeroDropped", {{std::string("ab\0", 3)}, {std::string("c\0\0", 3)}}, 4, SIZE_MAX,
                 std::string("abc\0", 4)},
        // Bytes past a record's size (trailing entries) stay out, and a
        // zero among them is not the padding.
        JoinCase{"LongerThanTheRecordSize", {{"abcdXY"}, {std::string("efg\0Z", 5)}}, 4, SIZE_MAX,
                 std::string("abcdefg", 7)},
        JoinCase{"EmptyRecordsHoldNothing", {{"ab"}, {""}, {"cd"}, {""}}, 4, SIZE_MAX, "abcd"},
        JoinCase{"GapsBetweenRecords", {{"ab", 3}, {"cd", 1}, {"ef"}}, 4, SIZE_MAX, "abcdef"},
        // A file that ends early: the cut record gives what is there.
        JoinCase{"ReadEndsInsideARecord", {{"abcd"}, {"efgh"}, {"ijkl"}}, 4, 6, "abcdef"},
        JoinCase{"ReadEndsBeforeARecord", {{"abcd", 2}, {"efgh"}}, 4, 5, "abcd"},
        JoinCase{"ReadEndsAtAZero", {{"abcd"}, {std::string("e\0gh", 4)}}, 4, 6, "abcde"},
        JoinCase{"ZeroRecordSize", {{"abcd"}, {"efgh"}}, 0, SIZE_MAX, ""}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

// The newer format's stored records, each less its trailing entries,
// joined in place: the same records as above, the entries sized from each
// record's own end (the run's end, where the file ends inside a record).
struct EntriesCase {
    const char* name;
    std::vector<Piece> pieces;
    size_t cap;
    uint32_t extraFlags;
    size_t cutTo;  // bytes of the run that the read found (SIZE_MAX: all)
    std::string want;
};

void PrintTo(const EntriesCase& c, std::ostream* os) { *os << c.name; }

class JoinLessEntriesTest : public ::testing::TestWithParam<EntriesCase> {};

TEST_P(JoinLessEntriesTest, EqualsRecordByRecord) {
    const EntriesCase& c = GetParam();
    const uint64_t begin = 1000;
    const LaidOutRun laid = LayOutRun(c.pieces, begin);
    const std::string& run = laid.bytes;
    const std::vector<RecordPlace>& records = laid.records;
    ASSERT_TRUE(RunOfRecords(records).inOrder);
    const size_t got = c.cutTo < run.size() ? c.cutTo : run.size();

    EXPECT_EQ(testbook::JoinRecordsLessEntriesPlain(run.data(), got, begin, records, c.cap, c.extraFlags), c.want);
    std::string inPlace = run;
    inPlace.resize(JoinRecordsLessEntries(&inPlace[0], got, begin, records, c.cap, c.extraFlags));
    EXPECT_EQ(inPlace, c.want);
    ExpectSteppedJoin(run, got, c.want, [&](char* text, size_t have, bool whole, RunJoin& join) {
        JoinRecordsLessEntries(text, have, whole, begin, records, c.cap, c.extraFlags, join);
    });
}

INSTANTIATE_TEST_SUITE_P(
    StoredText, JoinLessEntriesTest,
    ::testing::Values(
        // No entries: the whole record, a trailing zero included.
        EntriesCase{"NoEntries", {{std::string("ab\0", 3)}, {"cd"}}, 8, 0, SIZE_MAX, std::string("ab\0cd", 5)},
        // The multibyte entry: its last byte's low bits count the bytes of
        // a character carried before it.
        EntriesCase{"MultibyteEntry", {{std::string("ab\0", 3)}, {"cdX\x01"}}, 8, 1, SIZE_MAX, "abcd"},
        // A sized entry (bit 1), its size in its last byte.
        EntriesCase{"SizedEntry", {{"abczz\x83"}, {"d\x81"}}, 8, 2, SIZE_MAX, "abcd"},
        // The sized entry goes first, the multibyte one then from its start.
        EntriesCase{"BothEntries", {{std::string("abc\0z\x82", 6)}, {std::string("de\x01q\x82", 5)}}, 8, 3, SIZE_MAX,
                    "abcd"},
        EntriesCase{"EntriesLongerThanTheRecord", {{"a\x85"}, {"bc\x81"}}, 8, 2, SIZE_MAX, "bc"},
        EntriesCase{"TextPastTheRecordSize", {{std::string("abcd\0", 5)}, {std::string("ef\0", 3)}}, 2, 1, SIZE_MAX,
                    "abef"},
        EntriesCase{"GapsAndEmptyRecords", {{std::string("ab\0", 3), 2}, {""}, {std::string("cd\0", 3), 1}}, 8, 1,
                    SIZE_MAX, "abcd"},
        // The file ends inside the second record: its entries are read
        // from what is there ('d' counts as a one-byte entry).
        EntriesCase{"ReadEndsInsideARecord", {{std::string("ab\0", 3)}, {std::string("cd\0", 3)}}, 8, 1, 5, "abc"},
        EntriesCase{"ReadEndsBeforeARecord", {{std::string("ab\0", 3), 4}, {"cd\0"}}, 8, 1, 5, "ab"}),
    [](const ::testing::TestParamInfo<EntriesCase>& info) { return std::string(info.param.name); });

struct RunCase {
    const char* name;
    std::vector<RecordPlace> records;
    bool inOrder;
    uint64_t begin;
    uint64_t size;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunOfRecordsTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunOfRecordsTest, FindsTheRun) {
    const RunCase& c = GetParam();
    const RecordRun run = RunOfRecords(c.records);
    EXPECT_EQ(run.inOrder, c.inOrder);
    if (c.inOrder) {
        EXPECT_EQ(run.begin, c.begin);
        EXPECT_EQ(run.size, c.size);
    }
}

INSTANTIATE_TEST_SUITE_P(
    StoredText, RunOfRecordsTest,
    ::testing::Values(
        RunCase{"BackToBack", {{100, 10}, {110, 10}, {120, 5}}, true, 100, 25},
        RunCase{"WithGaps", {{100, 10}, {200, 10}}, true, 100, 110},
        // Empty records are no part of the run, wherever they point.
        RunCase{"EmptyRecordsSkipped", {{0, 0}, {100, 10}, {5, 0}, {110, 10}, {999, 0}}, true, 100, 20},
        RunCase{"Overlapping", {{100, 10}, {105, 10}}, false, 0, 0},
        RunCase{"Descending", {{200, 10}, {100, 10}}, false, 0, 0},
        RunCase{"NothingStored", {{100, 0}, {200, 0}}, false, 0, 0},
        RunCase{"NoRecords", {}, false, 0, 0},
        RunCase{"EndPastSixtyFourBits", {{100, 10}, {UINT64_MAX - 5, 10}}, false, 0, 0}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// The text of a book expanded by the text assembly over the book file: the
// records read as one run (stored) or through a window (compressed); the
// portable build reads them one by one. Both must give the text each case
// states.
struct Expanded {
    int code = -1;
    std::string text;
    int alongside = 0;  // on threads: the times what goes alongside ran
};

// The conversion assembles the older format's text in a text block, whose
// growth is not filled: into a block whose room holds stale bytes, on one
// thread and on three, the assembly must give the string's code and text,
// none of the stale bytes in it.
Expanded Expand(const std::string& path, bool withoutStoredTrailingEntries = false, uint32_t kf8ExtraFlags = 0) {
    Expanded out;
    BookFile book;
    EXPECT_TRUE(book.Open(path.c_str()));
    BookTextLayout layout = testbook::LayoutOf(book);
    EXPECT_EQ(layout.code, MOBI_OK);
    layout.withoutStoredTrailingEntries = withoutStoredTrailingEntries;
    layout.kf8ExtraFlags = kf8ExtraFlags;
    out.code = ExpandTextRecords(book, layout, nullptr, out.text);
    for (unsigned threads : {1u, 3u}) {
        layout.threads = threads;
        // On threads, the stored run is read by a crew already running, as
        // the conversion's is, with something alongside.
        ThreadCrew crew(threads - 1);
        int alongside = 0;
        layout.crew = threads > 1 ? &crew : nullptr;
        layout.alongside = threads > 1 ? std::function<void()>([&alongside] { ++alongside; }) : nullptr;
        TextBlock block;
        const size_t room = TextRoom(layout.textRecordCount, layout.textRecordSize, book.Size());
        block.resize(room);
        memset(block.data(), '~', block.size());
        block.clear();
        const int code = ExpandTextRecords(book, layout, nullptr, block);
        EXPECT_EQ(code, out.code) << threads << " threads";
        EXPECT_EQ(std::string(block.data(), block.size()), out.text) << threads << " threads";
        if (threads > 1) {
            out.alongside = alongside;
            std::string onThreads;
            EXPECT_EQ(ExpandTextRecords(book, layout, nullptr, onThreads), out.code);
            EXPECT_EQ(onThreads, out.text) << threads << " threads, string";
        }
    }
    return out;
}

TEST(TextBlock, KeepsItsTextWhileItGrows) {
    TextBlock block;
    block.reserve(0);
    ASSERT_NE(block.data(), nullptr);
    EXPECT_EQ(block.size(), 0u);
    block.resize(3);
    memcpy(block.data(), "abc", 3);
    block.reserve(1 << 20);  // moved to a larger block
    EXPECT_GE(block.capacity(), size_t{1} << 20);
    block.resize((1 << 20) + 5);  // past its room: the room grows
    EXPECT_GE(block.capacity(), (size_t{1} << 20) + 5);
    block.resize(3);
    EXPECT_EQ(std::string(block.data(), block.size()), "abc");
    size_t room = 0;
    const std::unique_ptr<char, void (*)(void*)> given = block.Release(room);
    EXPECT_EQ(std::string(given.get(), 3), "abc");
    EXPECT_GE(room, (size_t{1} << 20) + 5);
    EXPECT_EQ(block.size(), 0u);
    EXPECT_EQ(block.capacity(), 0u);
}

struct BookCase {
    const char* name;
    std::vector<std::string> records;
    uint32_t extraFlags;
    std::string want;
};

void PrintTo(const BookCase& c, std::ostream* os) { *os << c.name; }

// A book of stored 8-byte text records in `dir`, record 0's extra-data
// flags `extraFlags`; its path.
std::string WriteStoredBook(const testbook::TempDir& dir, const std::vector<std::string>& records,
                            uint32_t extraFlags) {
    testbook::Record0 r0;
    r0.compression = 1;
    r0.textRecordSize = 8;
    r0.textRecordCount = static_cast<uint16_t>(records.size());
    r0.extraFlags = extraFlags;
    const std::string path = dir / "book.mobi";
    testbook::WriteFile(path, testbook::BuildBook(r0, records, {}));
    return path;
}

class StoredBookTest : public ::testing::TestWithParam<BookCase> {
protected:
    testbook::TempDir dir;
};

TEST_P(StoredBookTest, RunGivesTheRecordsText) {
    const BookCase& c = GetParam();
    const Expanded got = Expand(WriteStoredBook(dir, c.records, c.extraFlags));
    EXPECT_EQ(got.code, MOBI_OK);
    EXPECT_EQ(got.text, c.want);
#ifdef MOBIHTML_PORTABLE
    // The plain form reads the records one by one, with nothing beside it.
    EXPECT_EQ(got.alongside, 0);
#else
    // The records lie in order: read as one run, beside what goes alongside.
    EXPECT_EQ(got.alongside, 1);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    StoredText, StoredBookTest,
    ::testing::Values(
        BookCase{"FullRecords", {"<html><b", ">bold</b", "></html>"}, 0, "<html><b>bold</b></html>"},
        BookCase{"PaddedRecords", {std::string("<p>one\0", 7), std::string("</p>\0", 5)}, 0, "<p>one</p>"},
        // A trailing entry past the record size: the record is longer than
        // the text it holds.
        BookCase{"RecordsWithTrailingEntries", {"<p>text.\x01", "</p>\x01"}, 1, "<p>text.</p>\x01"},
        BookCase{"AnEmptyRecordBetween", {"<p>a", "", "</p>"}, 0, "<p>a</p>"}),
    [](const ::testing::TestParamInfo<BookCase>& info) { return std::string(info.param.name); });

// The newer format's stored books: every record less the entries its
// extra-data flags name, as one run or record by record, on one thread or
// three, into a string or a block.
class StoredLessEntriesBookTest : public ::testing::TestWithParam<BookCase> {
protected:
    testbook::TempDir dir;
};

TEST_P(StoredLessEntriesBookTest, RunGivesTheRecordsText) {
    const BookCase& c = GetParam();
    // The newer format's flags are its own header's, not record 0's.
    const Expanded got = Expand(WriteStoredBook(dir, c.records, 0), true, c.extraFlags);
    EXPECT_EQ(got.code, MOBI_OK);
    EXPECT_EQ(got.text, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    StoredText, StoredLessEntriesBookTest,
    ::testing::Values(
        BookCase{"WithoutEntries", {std::string("<p>one\0", 7), "</p>"}, 0, std::string("<p>one\0</p>", 11)},
        BookCase{"MultibyteEntries", {std::string("<p>text.\0", 9), "</p>\x01"}, 1, "<p>text.</p"},
        BookCase{"SizedEntries", {"<p>t\x81", "ext</p>zz\x83"}, 2, "<p>text</p>"},
        BookCase{"RecordOfEntriesOnly", {"<p>\x81", "x\x84", "</p>\x81"}, 2, "<p></p>"},
        BookCase{"AnEmptyRecordBetween", {std::string("<p>a\0", 5), "", std::string("</p>\0", 5)}, 1, "<p>a</p>"}),
    [](const ::testing::TestParamInfo<BookCase>& info) { return std::string(info.param.name); });

// The text's up-front bound counts the converted part's own records: a
// newer part whose records are mostly empty is expanded, however many
// full records the older part before it holds (which, counted, would pass
// the limit: 4200 records of a 65535-byte record size).
TEST(ExpandedText, TheBoundCountsTheConvertedPartsRecords) {
    testbook::TempDir dir;
    testbook::Record0 r0;
    r0.compression = 2;
    r0.textRecordSize = 65535;
    const size_t count = 4200;
    r0.textRecordCount = static_cast<uint16_t>(count);
    std::vector<std::string> records(count, "a");  // the older part's text: full in the bound
    records.push_back("part record 0");
    const uint64_t partBase = records.size();
    std::vector<std::string> part(count, "");
    part.front() = "<p>";
    part.back() = "</p>";
    records.insert(records.end(), part.begin(), part.end());
    const std::string path = dir / "book.mobi";
    testbook::WriteFile(path, testbook::BuildBook(r0, records));
    BookFile book;
    ASSERT_TRUE(book.Open(path.c_str()));
    ASSERT_GT(uint64_t{count} * r0.textRecordSize, TextLimit(book.Size()));
    BookTextLayout layout = testbook::LayoutOf(book);
    ASSERT_EQ(layout.code, MOBI_OK);
    layout.partBase = partBase;
    for (unsigned threads : {1u, 3u}) {
        layout.threads = threads;
        std::string text;
        EXPECT_EQ(ExpandTextRecords(book, layout, nullptr, text), MOBI_OK) << threads << " threads";
        EXPECT_EQ(text, "<p></p>") << threads << " threads";
        TextBlock block;
        EXPECT_EQ(ExpandTextRecords(book, layout, nullptr, block), MOBI_OK) << threads << " threads";
        EXPECT_EQ(std::string(block.data(), block.size()), "<p></p>") << threads << " threads";
    }
}

TEST(StoredRun, ManyShortRecordsOfALargeRecordSize) {
    // Stated room for far more text than the file holds: the run takes
    // what the records hold, as reading them one by one does.
    testbook::TempDir dir;
    testbook::Record0 r0;
    r0.compression = 1;
    r0.textRecordSize = 65535;
    std::vector<std::string> records;
    std::string want;
    for (int i = 0; i < 4500; ++i) {
        records.push_back(std::string(1, static_cast<char>('a' + i % 26)) + std::string(1, '\0'));
        want += static_cast<char>('a' + i % 26);
    }
    r0.textRecordCount = static_cast<uint16_t>(records.size());
    const std::string path = dir / "book.mobi";
    testbook::WriteFile(path, testbook::BuildBook(r0, records));
    const Expanded got = Expand(path);
    EXPECT_EQ(got.code, MOBI_OK);
    EXPECT_EQ(got.text, want);
}

// A compressed book's records come from a window of the file read for many
// records at once: each record's own bytes, as read one by one.
struct CompressedCase {
    const char* name;
    std::vector<std::string> records;  // PalmDOC bytes
    std::string want;
};

void PrintTo(const CompressedCase& c, std::ostream* os) { *os << c.name; }

class CompressedBookTest : public ::testing::TestWithParam<CompressedCase> {
protected:
    testbook::TempDir dir;
};

TEST_P(CompressedBookTest, WindowGivesTheRecordsText) {
    const CompressedCase& c = GetParam();
    testbook::Record0 r0;
    r0.compression = 2;
    r0.textRecordCount = static_cast<uint16_t>(c.records.size());
    const std::string path = dir / "book.mobi";
    testbook::WriteFile(path, testbook::BuildBook(r0, c.records));
    const Expanded got = Expand(path);
    EXPECT_EQ(got.code, MOBI_OK);
    EXPECT_EQ(got.text, c.want);
}

// PalmDOC bytes 0x09..0x7F stand for themselves, so plain ASCII is a valid
// record; one longer than the read window still goes to the decoder whole,
// which stops at a record's size.
const std::string kLongRecord(300 << 10, 'a');
const std::string kRecordOfText = "<p>" + std::string(4000, 'b') + "</p>";

INSTANTIATE_TEST_SUITE_P(
    CompressedText, CompressedBookTest,
    ::testing::Values(
        CompressedCase{"SmallRecords", {"<html>", "<b>x</b>", "</html>"}, "<html><b>x</b></html>"},
        CompressedCase{"RecordLongerThanTheWindow", {"<p>", kLongRecord, "</p>"},
                       "<p>" + std::string(4096, 'a') + "</p>"},
        // Enough records to fill the window several times over.
        CompressedCase{"ManyWindows", std::vector<std::string>(200, kRecordOfText), [] {
                           std::string s;
                           for (int i = 0; i < 200; ++i) s += kRecordOfText;
                           return s;
                       }()}),
    [](const ::testing::TestParamInfo<CompressedCase>& info) { return std::string(info.param.name); });

// The stored text joined record by record from the book file's table, the
// form the run must equal.
std::string StoredTextOneByOne(const std::string& path) {
    BookFile book;
    EXPECT_TRUE(book.Open(path.c_str()));
    const std::string r0 = book.Bytes(0);
    const Record0Result fields = ParseRecord0(ByteView(r0.data(), r0.size()), book.RecordCount());
    std::string text;
    for (uint64_t k = 1; k <= fields.textRecordCount; ++k) {
        const std::string record = book.Bytes(k, fields.textRecordSize);
        text.append(record, 0, StoredRecordLength(ByteView(record.data(), record.size()), fields.textRecordSize));
    }
    return text;
}

TEST(StoredRun, SampleStoredBooksGiveTheirRecordsText) {
    // Every fixture book and the large books; the uncompressed ones are checked.
    const auto endsWith = [](const std::string& name, const std::string& end) {
        return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    int stored = 0;
    testbook::TempDir large;
    testbook::WriteLargeBooks(large.path());
    for (const std::string& folder : {testbook::BooksDir(), large.path(), testbook::Kf8BooksDir()}) {
        DIR* d = opendir(folder.c_str());
        ASSERT_NE(d, nullptr) << folder;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (!endsWith(name, ".mobi") && !endsWith(name, ".azw3")) continue;
            const std::string path = folder + "/" + name;
            BookFile probe;
            ASSERT_TRUE(probe.Open(path.c_str())) << name;
            const BookTextLayout layout = testbook::LayoutOf(probe);
            ASSERT_EQ(layout.code, MOBI_OK) << name;
            if (layout.compression != kCompressionNone) continue;
            ++stored;
            const Expanded got = Expand(path);
            EXPECT_EQ(got.code, MOBI_OK) << name;
            EXPECT_EQ(got.text, StoredTextOneByOne(path)) << name;
        }
        closedir(d);
    }
    EXPECT_GT(stored, 0) << "no stored book among the samples";
}

}  // namespace
