// The host's options: names and values as the C interface takes them, and
// the table's parsing of words and counts.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <set>
#include <string>

#include "interface/option_table.h"
#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"

namespace {

// Each case is run against a real service through the C interface, once before a book is open and
// once after. The two calls must give the same code. Further down, a private table is passed
// straight to the name lookup, so the parsing rules are tested apart from the options the library
// offers.
struct SetCase {
    const char* what;
    const char* name;
    const char* value;
    int rc;
};

// GoogleTest uses this to print a failing case by its label. Without it the log would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const SetCase& c) { return os << c.what; }

class SetOptionTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetOptionTest, GivesItsCode) {
    const SetCase& c = GetParam();
    MobiService* svc = CreateMobiService();
    ASSERT_NE(svc, nullptr);
    // No book has been opened yet, so the name and value must be judged without one.
    EXPECT_EQ(MobiServiceSetOption(svc, c.name, c.value), c.rc) << "without a book";
    testbook::TempDir dir;
    testbook::WriteFile(dir / "book.mobi", testbook::PlainTextBook("<html><body>x</body></html>"));
    ASSERT_EQ(svc->Init(svc->data, (dir / "book.mobi").c_str()), MOBI_OK);
    // The same option is set a second time on the same service, so neither the earlier call nor
    // the open book may change the code.
    EXPECT_EQ(MobiServiceSetOption(svc, c.name, c.value), c.rc) << "with a book open";
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
}

// Every bad name comes with mobi6, a valid value for part, so only the name can cause the refusal.
// The values for threads sit on both sides of the limits: 1 and 64 pass, 0 and 65 do not. The
// labels become test names, so each must be unique in the suite and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, SetOptionTest,
    ::testing::Values(SetCase{"part_mobi6", "part", "mobi6", MOBI_OK},
                      SetCase{"part_kf8", "part", "kf8", MOBI_OK},
                      SetCase{"part_upper_case", "part", "MOBI6", MOBI_ERR_OPTION_VALUE},
                      SetCase{"part_trailing_space", "part", "mobi6 ", MOBI_ERR_OPTION_VALUE},
                      SetCase{"part_empty", "part", "", MOBI_ERR_OPTION_VALUE},
                      SetCase{"part_null_value", "part", nullptr, MOBI_ERR_OPTION_VALUE},
                      SetCase{"threads_one", "threads", "1", MOBI_OK},
                      SetCase{"threads_most", "threads", "64", MOBI_OK},
                      SetCase{"threads_zero", "threads", "0", MOBI_ERR_OPTION_VALUE},
                      SetCase{"threads_past_the_most", "threads", "65", MOBI_ERR_OPTION_VALUE},
                      SetCase{"threads_signed", "threads", "+4", MOBI_ERR_OPTION_VALUE},
                      SetCase{"threads_word", "threads", "all", MOBI_ERR_OPTION_VALUE},
                      SetCase{"name_upper_case", "Part", "mobi6", MOBI_ERR_UNKNOWN_OPTION},
                      SetCase{"name_prefix", "par", "mobi6", MOBI_ERR_UNKNOWN_OPTION},
                      SetCase{"name_longer", "parts", "mobi6", MOBI_ERR_UNKNOWN_OPTION},
                      SetCase{"name_empty", "", "mobi6", MOBI_ERR_UNKNOWN_OPTION},
                      SetCase{"name_null", nullptr, "mobi6", MOBI_ERR_UNKNOWN_OPTION}),
    [](const ::testing::TestParamInfo<SetCase>& info) { return std::string(info.param.what); });

TEST(SetOption, NeedsATableAndItsCell) {
    EXPECT_EQ(MobiServiceSetOption(nullptr, "part", "mobi6"), MOBI_ERR_STATE);
    MobiService cellless;
    // Zeroing the table leaves its function pointers null. The call must notice this and return a
    // state error instead of jumping through a null pointer.
    memset(&cellless, 0, sizeof cellless);
    EXPECT_EQ(MobiServiceSetOption(&cellless, "part", "mobi6"), MOBI_ERR_STATE);
}

TEST(SetOption, EveryCodeHasItsOwnText) {
    // The set merges equal texts, so two codes sharing one text would leave fewer than four
    // entries.
    std::set<std::string> texts;
    for (int code : {MOBI_OK, MOBI_ERR_STATE, MOBI_ERR_UNKNOWN_OPTION, MOBI_ERR_OPTION_VALUE}) {
        const std::string text = MobiResultText(MOBI_OP_SET_OPTION, code);
        // The size check alone would miss a single code falling back to the default text, because
        // that text would still be distinct from the other three.
        EXPECT_NE(text, "unknown result code") << code;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 4u);
    // A code outside the four above gets the fallback text for this operation.
    EXPECT_STREQ(MobiResultText(MOBI_OP_SET_OPTION, MOBI_ERR_ENCODING), "unknown result code");
}

TEST(SetOption, TableRowsAreWellFormed) {
    std::set<std::string> names;
    for (size_t r = 0; r < kOptionCount; ++r) {
        const OptionRow& row = kOptionTable[r];
        ASSERT_NE(row.name, nullptr);
        // The insert reports false when the name is already in the set, which catches two rows
        // with the same name.
        EXPECT_TRUE(names.insert(row.name).second) << "twice: " << row.name;
        // A null first word marks a count row. Only such rows are held to an ordered range; a word
        // row can leave both bounds at 0, as the first test row below does.
        if (row.words[0] == nullptr) {
            EXPECT_LE(row.least, row.most) << row.name;
        }
        // Every word the row names is accepted through the C interface.
        for (const char* word : row.words) {
            // A null ends the list of words early. For a count row it is the first entry, so the
            // loop stops before creating a service.
            if (word == nullptr) break;
            // Each word gets a new service, so a value set earlier cannot affect the result.
            MobiService* svc = CreateMobiService();
            ASSERT_NE(svc, nullptr);
            EXPECT_EQ(MobiServiceSetOption(svc, row.name, word), MOBI_OK) << row.name << "=" << word;
            FreeMobiService(svc);
        }
    }
}

// A table of its own, with a word option and a count option, so both kinds
// of row are held whatever the library's options are.

const OptionRow kTestRows[] = {
    {"part", {"mobi6", "kf8", "third"}, 0, 0, &ConversionOptions::part},
    {"count", {nullptr}, 1, 16, &ConversionOptions::part},
};

// The label, the input pair and the expected code, plus the value the field must hold after the
// call.
struct ParseCase {
    const char* what;
    const char* name;
    const char* value;
    int rc;
    int stored;  // the field afterwards; it starts at 5
};

std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << c.what; }

class OptionTableTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OptionTableTest, StoresOrLeavesTheField) {
    const ParseCase& c = GetParam();
    ConversionOptions options;
    // No accepted case stores 5, so finding 5 afterwards shows that the call left the field alone.
    options.part = 5;
    // The 2 is the number of rows in the test table and must change with it. Both rows point at
    // the same field, so one check serves words and counts alike.
    EXPECT_EQ(SetOptionByName(kTestRows, 2, options, c.name, c.value), c.rc);
    EXPECT_EQ(options.part, c.stored);
}

// A word stores its position in the row: kf8 is second in the list and stores 1. A count stores
// its number, so 007 gives 7. The twenty-digit case is too large even for 64 bits, so it must be
// refused rather than wrapped into the range 1 to 16.
INSTANTIATE_TEST_SUITE_P(
    Rows, OptionTableTest,
    ::testing::Values(ParseCase{"first_word", "part", "mobi6", MOBI_OK, 0},
                      ParseCase{"second_word", "part", "kf8", MOBI_OK, 1},
                      ParseCase{"third_word", "part", "third", MOBI_OK, 2},
                      ParseCase{"word_prefix", "part", "kf", MOBI_ERR_OPTION_VALUE, 5},
                      ParseCase{"word_longer", "part", "kf88", MOBI_ERR_OPTION_VALUE, 5},
                      ParseCase{"count_least", "count", "1", MOBI_OK, 1},
                      ParseCase{"count_most", "count", "16", MOBI_OK, 16},
                      ParseCase{"count_leading_zeros", "count", "007", MOBI_OK, 7},
                      ParseCase{"count_below", "count", "0", MOBI_ERR_OPTION_VALUE, 5},
                      ParseCase{"count_above", "count", "17", MOBI_ERR_OPTION_VALUE, 5},
                      ParseCase{"count_far_above", "count", "99999999999999999999", MOBI_ERR_OPTION_VALUE, 5},
                      ParseCase{"count_negative", "count", "-1", MOBI_ERR_OPTION_VALUE, 5},
                      ParseCase{"count_plus", "count", "+2", MOBI_ERR_OPTION_VALUE, 5},
                      ParseCase{"count_space", "count", " 2", MOBI_ERR_OPTION_VALUE, 5},
                      ParseCase{"count_trailing", "count", "2x", MOBI_ERR_OPTION_VALUE, 5},
                      ParseCase{"count_empty", "count", "", MOBI_ERR_OPTION_VALUE, 5},
                      ParseCase{"count_word", "count", "kf8", MOBI_ERR_OPTION_VALUE, 5},
                      ParseCase{"unknown_name", "other", "1", MOBI_ERR_UNKNOWN_OPTION, 5}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.what); });

TEST(OptionTable, CountUpToTheLargestInt) {
    const OptionRow rows[] = {{"n", {nullptr}, 0, INT_MAX, &ConversionOptions::part}};
    ConversionOptions options;
    const std::string most = std::to_string(INT_MAX);
    EXPECT_EQ(SetOptionByName(rows, 1, options, "n", most.c_str()), MOBI_OK);
    EXPECT_EQ(options.part, INT_MAX);
    // Widening to long long comes before the addition, because adding 1 to INT_MAX as an int is
    // undefined. With a 32-bit int the text is 2147483648.
    const std::string over = std::to_string(static_cast<long long>(INT_MAX) + 1);
    EXPECT_EQ(SetOptionByName(rows, 1, options, "n", over.c_str()), MOBI_ERR_OPTION_VALUE);
    // The field still holds the value from the accepted call, so the refused one did not overwrite
    // it.
    EXPECT_EQ(options.part, INT_MAX);
}

}  // namespace
