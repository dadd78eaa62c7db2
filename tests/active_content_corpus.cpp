// active_content_corpus FOLDER...: converts every book of each folder twice,
// with the default (active-content=block) and with active-content=keep,
// through the C interface, and holds that both give the same result code
// and the same picture files, and that each page differs from its keep page
// only by what the protection adds (support/page_protection.h). A folder
// that is missing or holds no book fails the run.
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/html_checks.h"
#include "support/page_protection.h"

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Notes in a folder of books are not books.
bool IsNote(const std::string& name) {
    return name.size() > 3 && (name.compare(name.size() - 3, 3, ".md") == 0 || name.compare(name.size() - 4, 4, ".txt") == 0 ||
                               name.compare(name.size() - 5, 5, ".json") == 0);
}

// One book: false, with the reason printed, when the relation fails.
bool CheckBook(const std::string& book, const std::string& name) {
    // The same page name both ways: the page names its picture folder.
    testbook::TempDir dir;
    const std::string blockDir = dir / "block", keepDir = dir / "keep";
    if (mkdir(blockDir.c_str(), 0777) != 0 || mkdir(keepDir.c_str(), 0777) != 0) {
        printf("FAILED  %s: cannot make the output folders\n", name.c_str());
        return false;
    }
    const int block = testbook::ConvertBook(book, blockDir + "/book.html", "block");
    const int keep = testbook::ConvertBook(book, keepDir + "/book.html", "keep");
    if (block != keep) {
        printf("FAILED  %s: code %d by default, %d with keep\n", name.c_str(), block, keep);
        return false;
    }
    std::vector<std::string> blockPictures = testbook::ListFolder(blockDir + "/book_files");
    const std::vector<std::string> keepPictures = testbook::ListFolder(keepDir + "/book_files");
    if (blockPictures != keepPictures) {
        printf("FAILED  %s: %zu picture files by default, %zu with keep\n", name.c_str(), blockPictures.size(),
               keepPictures.size());
        return false;
    }
    for (const std::string& p : blockPictures) {
        if (testbook::ReadFile(blockDir + "/book_files/" + p) != testbook::ReadFile(keepDir + "/book_files/" + p)) {
            printf("FAILED  %s: picture %s differs\n", name.c_str(), p.c_str());
            return false;
        }
    }
    if (block != MOBI_OK && block != MOBI_ERR_SHORT_WRITE) {
        // A refused conversion writes the same prologue, or nothing, both ways.
        const bool same = testbook::Exists(blockDir + "/book.html") == testbook::Exists(keepDir + "/book.html") &&
                          (!testbook::Exists(keepDir + "/book.html") ||
                           testbook::ReadFile(blockDir + "/book.html") == testbook::ReadFile(keepDir + "/book.html"));
        if (!same) printf("FAILED  %s: the refused conversions wrote different files\n", name.c_str());
        else printf("ok      %s: code %d both ways\n", name.c_str(), block);
        return same;
    }
    std::string why;
    if (!testbook::OnlyProtectionDiffers(testbook::ReadFile(keepDir + "/book.html"), testbook::ReadFile(blockDir + "/book.html"), why)) {
        printf("FAILED  %s: %s\n", name.c_str(), why.c_str());
        return false;
    }
    printf("ok      %s: the page differs from its keep page only by the protection\n", name.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: active_content_corpus FOLDER...\n");
        return 2;
    }
    int failed = 0;
    for (int a = 1; a < argc; ++a) {
        const std::string folder = argv[a];
        size_t books = 0;
        for (const std::string& name : testbook::ListFolder(folder)) {
            const std::string path = folder + "/" + name;
            if (!IsRegularFile(path) || IsNote(name)) continue;
            ++books;
            if (!CheckBook(path, name)) ++failed;
        }
        if (books == 0) {
            printf("FAILED  %s: no books there\n", folder.c_str());
            ++failed;
        }
    }
    printf("active content corpus: %s\n", failed == 0 ? "every page as its keep page but for the protection" : "failures above");
    return failed == 0 ? 0 : 1;
}
