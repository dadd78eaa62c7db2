// Inputs that once broke the converter, kept small under tests/fuzz_regressions/,
// and the fuzzer's seed books, so that the replay always checks something.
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

#include <dirent.h>
#include <sys/stat.h>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/output_rules.h"
#include "support/run_tool.h"

namespace {

// The books in a folder, sorted; README.md is not one.
std::vector<std::string> InputsIn(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name[0] != '.' && name != "README.md") files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

void ReadAndFree(char* s) {
    if (s != nullptr) {
        EXPECT_LT(strlen(s), size_t{1} << 32);
        free(s);
    }
}

TEST(FuzzRegressions, EachInputEndsWithACodeAndKeepsTheRules) {
    std::vector<std::string> inputs = InputsIn(std::string(MOBIHTML_TESTS_DIR) + "/fuzz_regressions");
    testbook::TempDir seeds;
    const testbook::ToolRun made = testbook::RunTool(FUZZ_SEED_BOOKS_PATH, {seeds.path()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::vector<std::string> seedBooks = InputsIn(seeds.path());
    ASSERT_FALSE(seedBooks.empty()) << made.out;
    inputs.insert(inputs.end(), seedBooks.begin(), seedBooks.end());
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        testbook::TempDir dir;
        const std::string out = dir / "out";
        mkdir(out.c_str(), 0777);
        testbook::WriteFile(out + "/keep.txt", "left alone");
        const std::map<std::string, std::string> before = hostile::Snapshot(out);

        MobiService* svc = CreateMobiService();
        ASSERT_NE(svc, nullptr);
        const int initRc = svc->Init(svc->data, input.c_str());
        EXPECT_TRUE(initRc == MOBI_OK || initRc == MOBI_ERR_NOT_MOBI) << initRc;
        if (initRc == MOBI_OK) {
            const int rc = svc->MobiToHtml(svc->data, (out + "/book.html").c_str());
            EXPECT_TRUE(rc == MOBI_OK || (rc >= MOBI_ERR_ENCODING && rc <= MOBI_ERR_BAD_INDEX)) << rc;
        }
        ReadAndFree(svc->GetTitle(svc->data));
        ReadAndFree(svc->GetAuthor(svc->data));
        ReadAndFree(svc->GetCoverImageName(svc->data));
        svc->ClearUp(svc->data);
        FreeMobiService(svc);
        EXPECT_EQ(hostile::OutputRuleViolation(out, "book", before), "");
    }
}

}  // namespace
