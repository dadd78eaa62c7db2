#include "platform/read_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const size_t kStreamBuffer = 4096;

// stdio drops its buffer on every seek of such a stream, so it is given a
// small one and the cursor keeps a larger block of the file, which a seek
// leaves in place.
struct Cursor {
    int fd;
    off64_t position;
    char* block;
    size_t blockSize;
    off64_t blockAt;    // file offset of block[0]
    size_t blockBytes;  // bytes of the block that hold file data
};

ssize_t PreadAll(int fd, char* to, size_t size, off64_t at) {
    for (;;) {
        const ssize_t got = pread(fd, to, size, at);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

ssize_t ReadAt(void* cookie, char* to, size_t size) {
    Cursor* c = static_cast<Cursor*>(cookie);
    if (size == 0) return 0;
    const bool inBlock = c->position >= c->blockAt &&
                         static_cast<uint64_t>(c->position - c->blockAt) < c->blockBytes;
    if (!inBlock) {
        // Large reads go straight to the caller; small ones refill the block.
        if (size >= c->blockSize) {
            const ssize_t got = PreadAll(c->fd, to, size, c->position);
            if (got > 0) c->position += got;
            return got;
        }
        const ssize_t got = PreadAll(c->fd, c->block, c->blockSize, c->position);
        if (got <= 0) return got;
        c->blockAt = c->position;
        c->blockBytes = static_cast<size_t>(got);
    }
    const size_t offset = static_cast<size_t>(c->position - c->blockAt);
    const size_t left = c->blockBytes - offset;
    const size_t n = size < left ? size : left;
    memcpy(to, c->block + offset, n);
    c->position += static_cast<off64_t>(n);
    return static_cast<ssize_t>(n);
}

int SeekTo(void* cookie, off64_t* offset, int whence) {
    Cursor* c = static_cast<Cursor*>(cookie);
    off64_t base = 0;
    if (whence == SEEK_CUR) {
        base = c->position;
    } else if (whence == SEEK_END) {
        struct stat st;
        if (fstat(c->fd, &st) != 0) return -1;
        base = st.st_size;
    } else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    if ((*offset > 0 && base > INT64_MAX - *offset) || base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    c->position = base + *offset;
    *offset = c->position;
    return 0;
}

int CloseCursor(void* cookie) {
    Cursor* c = static_cast<Cursor*>(cookie);
    const int rc = close(c->fd);
    delete c;
    return rc;
}

}  // namespace

FILE* OpenPositionalFile(const char* path, char* buffer, size_t bufferSize, FileIdentity* identity) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    Cursor* cursor = nullptr;
    if (buffer == nullptr || bufferSize <= kStreamBuffer || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (cursor = new (std::nothrow) Cursor{fd, 0, buffer, bufferSize - kStreamBuffer, 0, 0}) == nullptr) {
        close(fd);
        return nullptr;
    }
    if (identity != nullptr) {
        identity->device = static_cast<uint64_t>(st.st_dev);
        identity->inode = static_cast<uint64_t>(st.st_ino);
        identity->size = static_cast<uint64_t>(st.st_size);
        identity->descriptor = fd;
    }
    cookie_io_functions_t io = {ReadAt, nullptr, SeekTo, CloseCursor};
    FILE* file = fopencookie(cursor, "rb", io);
    if (file == nullptr) {
        CloseCursor(cursor);
        if (identity != nullptr) identity->descriptor = -1;
        return nullptr;
    }
    // Unbuffered, stdio would fetch byte by byte.
    setvbuf(file, buffer + (bufferSize - kStreamBuffer), _IOFBF, kStreamBuffer);
    return file;
}

size_t ReadAtOffset(int descriptor, uint64_t offset, char* to, size_t size) {
    size_t done = 0;
    while (done < size) {
        if (offset + done > static_cast<uint64_t>(INT64_MAX)) break;
        const ssize_t got = PreadAll(descriptor, to + done, size - done, static_cast<off64_t>(offset + done));
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}
