// Inputs that once broke the converter, kept small under tests/fuzz_regressions/
// and replayed by name, and the fuzzer's seed books.
// Each runs through the host's calling order and must end with a code,
// leave only the HTML file and its pictures, and (under the sanitizers)
// touch no memory it should not and leak nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/found_inputs.h"
#include "support/output_rules.h"
#include "support/run_tool.h"

namespace {

const char kRegressions[] = "fuzz_regressions";
const std::string kRegressionsDir = testbook::FoundInputsDir(kRegressions);

// The kept inputs by name, each named for what it exercises. None has been
// kept so far: the fuzz runs found nothing that the suite's own books do
// not already hold.
const std::vector<std::string> kKeptInputs = {};

// Title and author are the book's own bytes, so never longer than the
// book; NULL where the book has none.
void ExpectBookBytes(char* s, size_t bookSize, const char* what) {
    if (s != nullptr) {
        EXPECT_LE(strlen(s), bookSize) << what;
        free(s);
    }
}

// After a conversion that wrote the HTML file, a cover names a picture in
// its folder; without one there is none to name.
void ExpectCoverWritten(char* cover, const std::string& out, bool converted) {
    if (cover == nullptr) return;
    const std::string name = cover;
    free(cover);
    EXPECT_TRUE(converted) << "a cover named without a conversion: " << name;
    EXPECT_EQ(name.compare(0, 11, "book_files/"), 0) << name;
    EXPECT_TRUE(testbook::Exists(out + "/" + name)) << name;
}

TEST(FuzzRegressions, TheFolderHoldsTheNamedInputs) {
    std::vector<std::string> named;
    for (const std::string& name : kKeptInputs) named.push_back(kRegressionsDir + "/" + name);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(testbook::InputFilesIn(kRegressionsDir), named);
    EXPECT_TRUE(testbook::Exists(kRegressionsDir + "/README.md"));
}

// Runs one book through the host's calling order.
void ExpectEndsWithACodeAndKeepsTheRules(const std::string& input) {
    testbook::TempDir dir;
    const std::string out = dir / "out";
    mkdir(out.c_str(), 0777);
    testbook::WriteFile(out + "/keep.txt", "left alone");
    const std::map<std::string, std::string> before = hostile::Snapshot(out);

    MobiService* svc = CreateMobiService();
    ASSERT_NE(svc, nullptr);
    const size_t bookSize = testbook::ReadFile(input).size();
    const int initRc = svc->Init(svc->data, input.c_str());
    EXPECT_TRUE(initRc == MOBI_OK || initRc == MOBI_ERR_NOT_MOBI) << initRc;
    bool converted = false;
    if (initRc == MOBI_OK) {
        const int rc = svc->MobiToHtml(svc->data, (out + "/book.html").c_str());
        EXPECT_TRUE(rc == MOBI_OK || (rc >= MOBI_ERR_ENCODING && rc <= MOBI_ERR_BAD_INDEX)) << rc;
        converted = rc == MOBI_OK;
    }
    ExpectBookBytes(svc->GetTitle(svc->data), bookSize, "title");
    ExpectBookBytes(svc->GetAuthor(svc->data), bookSize, "author");
    ExpectCoverWritten(svc->GetCoverImageName(svc->data), out, converted);
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
    EXPECT_EQ(hostile::OutputRuleViolation(out, "book", before), "");
}

// Each kept input is a case of its own, by its name.
class FuzzRegressionInput : public testing::TestWithParam<std::string> {};

TEST_P(FuzzRegressionInput, EndsWithACodeAndKeepsTheRules) {
    ExpectEndsWithACodeAndKeepsTheRules(kRegressionsDir + "/" + GetParam());
}

INSTANTIATE_TEST_SUITE_P(FoundInputs, FuzzRegressionInput, testing::ValuesIn(kKeptInputs),
                         testbook::FoundInputCaseNamer());
// None is kept yet; TheFolderHoldsTheNamedInputs holds the folder to the list.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegressionInput);

TEST(FuzzRegressions, EachSeedBookEndsWithACodeAndKeepsTheRules) {
    testbook::TempDir seeds;
    const testbook::ToolRun made = testbook::RunTool(FUZZ_SEED_BOOKS_PATH, {seeds.path()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::vector<std::string> seedBooks = testbook::InputFilesIn(seeds.path());
    ASSERT_FALSE(seedBooks.empty()) << made.out;
    for (const std::string& input : seedBooks) {
        SCOPED_TRACE(input);
        ExpectEndsWithACodeAndKeepsTheRules(input);
    }
}

}  // namespace
