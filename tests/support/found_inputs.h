// Inputs found by fuzzing, kept as small files in a folder of tests/ beside
// a README.md that tells where they came from, and replayed by name: each
// file is a case of its own, named after the file.
//
//   INSTANTIATE_TEST_SUITE_P(FoundInputs, SomeTest,
//                            testing::ValuesIn(testbook::FoundInputNames("some_regressions")),
//                            testbook::FoundInputCaseNamer());
//
// A suite whose folder is missing or holds no input has no case, which the
// test framework reports as a failure; callers also assert the list is not
// empty, with the folder in the message.
#pragma once

#include <string>
#include <vector>

namespace testbook {

// The files of a folder but dot files and README.md, as full paths, sorted:
// a folder of found inputs, or one the fuzzers' seed books were written to.
// None when the folder cannot be read.
std::vector<std::string> InputFilesIn(const std::string& dir);

// The folder tests/<folder>, and the file names of the inputs kept in it.
std::string FoundInputsDir(const std::string& folder);
std::vector<std::string> FoundInputNames(const std::string& folder);

// A found input's file name as a test's name: "aid-with-quotes" gives
// "AidWithQuotes" (test names take letters, digits and '_' only).
std::string FoundInputCaseName(const std::string& fileName);

// The name generator for a suite over FoundInputNames.
struct FoundInputCaseNamer {
    template <class ParamInfo>
    std::string operator()(const ParamInfo& info) const {
        return FoundInputCaseName(info.param);
    }
};

}  // namespace testbook
