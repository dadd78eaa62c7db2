// Converts every input as a book through the C interface, the way a host
// does, and checks the rules that hold for any bytes: the calls return, a
// missing output folder gives code 5 and is not created, and nothing but the
// HTML file and <name>_files/image_N.ext appears in the output folder, while
// what was there before stays. Crashes, leaks, hangs and memory blow-ups are
// the sanitizers' and libFuzzer's to report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mobihtml/mobi_service.h"
#include "support/output_rules.h"

namespace {

std::string g_root;     // private folder of this process
std::string g_book;     // the input, written as a file
std::string g_out;      // the output folder
std::map<std::string, std::string> g_before;  // the output folder before each conversion

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
    fprintf(stderr, "convert_fuzzer: %s %s\n", what, detail.c_str());
    abort();
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void RemoveTree(const std::string& path) { nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

void RemoveRoot() {
    if (!g_root.empty()) RemoveTree(g_root);
}

// Leaves only what was there before the conversion.
void CleanOutputFolder() {
    DIR* d = opendir(g_out.c_str());
    if (d == nullptr) Fail("cannot list", g_out);
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && g_before.count(name) == 0) RemoveTree(g_out + "/" + name);
    }
    closedir(d);
}

void ReadString(char* s) {
    if (s == nullptr) return;
    volatile size_t n = strlen(s);  // touches every byte up to the terminator
    (void)n;
    free(s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/mobihtml-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) Fail("mkdtemp failed");
    g_root = pattern;
    g_book = g_root + "/book.mobi";
    g_out = g_root + "/out";
    if (mkdir(g_out.c_str(), 0777) != 0) Fail("mkdir failed");
    // A file the conversion must leave alone.
    FILE* keep = fopen((g_out + "/keep.txt").c_str(), "wb");
    if (keep == nullptr) Fail("cannot create keep.txt");
    fputs("left alone", keep);
    fclose(keep);
    g_before = hostile::Snapshot(g_out);
    atexit(RemoveRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(g_book.c_str(), "wb");
    if (f == nullptr) Fail("cannot write the book");
    if (size > 0 && fwrite(data, 1, size, f) != size) Fail("short write of the book");
    fclose(f);

    MobiService* svc = CreateMobiService();
    if (svc == nullptr) Fail("CreateMobiService returned null");
    const int initRc = svc->Init(svc->data, g_book.c_str());
    if (initRc != MOBI_OK && initRc != MOBI_ERR_NOT_MOBI && initRc != MOBI_ERR_STATE && initRc != MOBI_ERR_INTERNAL)
        Fail("unexpected Init result", std::to_string(initRc));

    if (initRc == MOBI_OK) {
        // A folder that does not exist is refused before the book is read.
        const std::string missing = g_root + "/missing";
        const int rc5 = svc->MobiToHtml(svc->data, (missing + "/book.html").c_str());
        if (rc5 != MOBI_ERR_NO_FOLDER) Fail("missing folder gave", std::to_string(rc5));
        if (Exists(missing)) Fail("the missing output folder was created");

        const std::string html = g_out + "/book.html";
        const int rc = svc->MobiToHtml(svc->data, html.c_str());
        if (rc < 0 || rc > MOBI_ERR_BAD_INDEX || rc == MOBI_ERR_STATE || rc == MOBI_ERR_NOT_MOBI ||
            rc == MOBI_ERR_NO_FOLDER)
            Fail("unexpected MobiToHtml result", std::to_string(rc));
        if (rc == MOBI_OK && !Exists(html)) Fail("success without an HTML file");
        // A book cut short is refused before anything is written.
        if (rc == MOBI_ERR_TRUNCATED && Exists(html)) Fail("a cut book left an HTML file");
    }
    // The getters, whatever happened, twice each.
    for (int round = 0; round < 2; ++round) {
        ReadString(svc->GetTitle(svc->data));
        ReadString(svc->GetAuthor(svc->data));
        ReadString(svc->GetCoverImageName(svc->data));
    }
    svc->ClearUp(svc->data);
    svc->ClearUp(svc->data);
    FreeMobiService(svc);

    const std::string broken = hostile::OutputRuleViolation(g_out, "book", g_before);
    if (!broken.empty()) Fail("output rule broken:", broken);
    // Nothing appears beside the output folder either.
    DIR* root = opendir(g_root.c_str());
    if (root == nullptr) Fail("cannot list", g_root);
    while (dirent* e = readdir(root)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != "book.mobi" && name != "out") Fail("created beside the output:", name);
    }
    closedir(root);
    CleanOutputFolder();
    return 0;
}
