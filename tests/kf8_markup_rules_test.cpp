// The markup promises of the newer format's document, as the fuzz target
// checks them: the check itself finds each kind of break, the fuzzer's
// seeds are well-formed (so the check applies to them) and keep every
// promise, and every input the target once broke on is replayed by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/book_writer.h"
#include "support/found_inputs.h"
#include "support/kf8_markup_rules.h"
#include "support/run_tool.h"

namespace {

testbook::Kf8MarkupInput InputOf(const std::string& bytes) {
    return testbook::SplitKf8MarkupInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

const char kPart[] =
    "<html><head><style>p{}</style></head><body><p id=\"a\" class=\"c\"><a href=\"#a\">x</a></p></body></html>";

struct BreakCase {
    const char* name;
    std::string html;     // a document the builder might have written for kPart
    const char* reason;   // the start of what the check says; empty when it holds
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class Kf8MarkupCheck : public testing::TestWithParam<BreakCase> {};

TEST_P(Kf8MarkupCheck, FindsEachKindOfBreak) {
    testbook::Kf8MarkupInput input;
    input.parts = {kPart};
    ASSERT_TRUE(testbook::PartsWellFormed(input));
    const std::string broken = testbook::BrokenMarkupPromise(input, GetParam().html);
    const std::string reason = GetParam().reason;
    if (reason.empty()) {
        EXPECT_EQ(broken, "");
    } else {
        EXPECT_EQ(broken.compare(0, reason.size(), reason), 0) << broken;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Kf8MarkupCheck,
    testing::Values(
        BreakCase{"Kept", "<html><head><style type=\"text/css\">p{}</style></head><body><div><a id=\"k\"></a>"
                          "<p id=\"a\" class=\"c\" data-x=\"1\"><a href=\"#k\">x</a></p></div></body></html>", ""},
        BreakCase{"StyleTextInACdataSectionOfTheBody",
                  "<html><body><div><![CDATA[<style></style>]]><p id=\"a\" class=\"c\">x</p></div></body></html>", ""},
        BreakCase{"NotWellFormed", "<html><body><div><p id=\"a\" class=\"c\">x</div></p></body></html>",
                  "not well-formed"},
        BreakCase{"AttributeMade", "<html><body><div><p id=\"a\" onclick=\"c\">x</p></div></body></html>",
                  "attribute onclick made"},
        BreakCase{"LinkToNoId", "<html><body><div><p id=\"a\"><a href=\"#b\">x</a></p></div></body></html>",
                  "#b names no id"},
        BreakCase{"StyleClosedInside", "<html><head><style><![CDATA[</style>]]></style></head><body/></html>",
                  "\"</style\" inside"}),
    [](const testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

TEST(Kf8MarkupCheck, PartsThatAreNotWellFormedPromiseNothing) {
    testbook::Kf8MarkupInput input;
    input.parts = {"<html><body><p>open</body></html>"};
    EXPECT_FALSE(testbook::PartsWellFormed(input));
    EXPECT_EQ(testbook::BrokenMarkupPromise(input, "<p onclick='x'>"), "");
}

TEST(Kf8MarkupCheck, SeedsAreWellFormedAndKeepEveryPromise) {
    testbook::TempDir seeds;
    const testbook::ToolRun made = testbook::RunTool(FUZZ_SEED_BOOKS_PATH, {seeds.path(), "kf8_document"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::vector<std::string> files = testbook::InputFilesIn(seeds.path());
    ASSERT_FALSE(files.empty()) << made.out;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const testbook::Kf8MarkupInput input = InputOf(testbook::ReadFile(f));
        EXPECT_TRUE(testbook::PartsWellFormed(input));
        EXPECT_EQ(testbook::CheckKf8Markup(input), "");
    }
}

// Inputs the fuzz target broke on, kept small and replayed by name, each
// a case of its own.
const char kFoundInputs[] = "kf8_document_regressions";

TEST(Kf8MarkupCheck, FoundInputsAreKept) {
    EXPECT_FALSE(testbook::FoundInputNames(kFoundInputs).empty())
        << "no inputs in " << testbook::FoundInputsDir(kFoundInputs);
}

class Kf8MarkupFoundInput : public testing::TestWithParam<std::string> {};

TEST_P(Kf8MarkupFoundInput, KeepsEveryPromise) {
    const std::string file = testbook::FoundInputsDir(kFoundInputs) + "/" + GetParam();
    EXPECT_EQ(testbook::CheckKf8Markup(InputOf(testbook::ReadFile(file))), "");
}

INSTANTIATE_TEST_SUITE_P(FoundInputs, Kf8MarkupFoundInput,
                         testing::ValuesIn(testbook::FoundInputNames(kFoundInputs)),
                         testbook::FoundInputCaseNamer());

}  // namespace
