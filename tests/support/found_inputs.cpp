/*
 * Lists the input files of a folder and turns their names into test case names. FoundInputNames
 * gets full paths from InputFilesIn and cuts the folder off again, which keeps their sorted order.
 */
#include "support/found_inputs.h"

#include <algorithm>
#include <cctype>

#include <dirent.h>

namespace testbook {

std::vector<std::string> InputFilesIn(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // The dot test also drops the "." and ".." entries that readdir returns.
            if (name[0] != '.' && name != "README.md") files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string FoundInputsDir(const std::string& folder) { return std::string(MOBIHTML_TESTS_DIR) + "/" + folder; }

std::vector<std::string> FoundInputNames(const std::string& folder) {
    const std::string dir = FoundInputsDir(folder);
    std::vector<std::string> names = InputFilesIn(dir);
    // The extra 1 takes away the slash.
    for (std::string& name : names) name.erase(0, dir.size() + 1);
    return names;
}

std::string FoundInputCaseName(const std::string& fileName) {
    std::string name;
    bool wordStart = true;
    for (const char c : fileName) {
        // isalnum and toupper are undefined for negative values, which a plain char may hold.
        // Separators vanish, so "a-b" and "a_b" both give "AB"; files in one folder must differ in
        // more than that.
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u)) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(u)) : c;
        wordStart = false;
    }
    return name;
}

}  // namespace testbook
