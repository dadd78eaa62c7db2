/*
 * Wraps a few POSIX path calls in C-style functions that report by return value, except that
 * running out of memory throws.
 */
#include "platform/zk_tool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

char* ZKGetRunDirectory(const char* path) {
    std::string p = path != nullptr ? path : "";
    const size_t slash = p.find_last_of('/');
    std::string dir;
    if (slash == std::string::npos) {
        dir = ".";
    } else {
        // "a//b" names a in "a//"; strip the whole run of slashes, but keep
        // the root itself.
        size_t end = slash;
        while (end > 0 && p[end - 1] == '/') --end;
        // For "/a" the run of slashes reaches index 0, so end is 0 and the root is given; "a//b"
        // leaves end at 1 and gives "a".
        dir = end == 0 ? "/" : p.substr(0, end);
    }
    char* result = strdup(dir.c_str());
    if (result == nullptr) throw std::bad_alloc();
    return result;
}

int ZKIsFileOrDirExists(const char* path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 ? 1 : 0;
}

int ZKMkdir(const char* path) {
    if (path == nullptr) return -1;
    if (mkdir(path, 0777) == 0 || errno == EEXIST) return 0;
    return -1;
}
