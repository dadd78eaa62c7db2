/*
 * Holds a file's bytes either as a private read-only mapping or as a heap copy; a non-null mapped
 * pointer tells which one is in use.
 */
#include "html/file_content.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ReadAll(int fd, std::string& out) {
    char block[64 * 1024];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got == 0) return true;
        if (got < 0) return false;
        out.append(block, static_cast<size_t>(got));
    }
}

}  // namespace

FileContent::~FileContent() { Release(); }

bool FileContent::Load(const char* path) {
    Release();
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // mmap refuses a length of zero and a pipe reports no usable size, so these, like a failed
    // mapping, are read until end of file.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const size_t size = static_cast<size_t>(st.st_size);
        void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (p != MAP_FAILED) {
            // The mapping stays valid after its descriptor is closed.
            close(fd);
            mapped = static_cast<const char*>(p);
            mappedSize = size;
            return true;
        }
    }
    const bool complete = ReadAll(fd, copy);
    close(fd);
    return complete;
}

void FileContent::Release() {
    if (mapped != nullptr) munmap(const_cast<char*>(mapped), mappedSize);
    mapped = nullptr;
    mappedSize = 0;
    // Swapping gives the buffer back, which clear() need not do.
    std::string().swap(copy);
}
