/*
 * Fills a buffer from a file position by repeated pread calls and returns how many bytes arrived
 * before the end of the file or an error.
 */
#include "platform/read_file.h"

#include <cerrno>
#include <cstdint>

#include <unistd.h>

namespace {

ssize_t PreadAll(int fd, char* to, size_t size, off64_t at) {
    for (;;) {
        const ssize_t got = pread(fd, to, size, at);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

}  // namespace

size_t ReadAtOffset(int descriptor, uint64_t offset, char* to, size_t size) {
    size_t done = 0;
    while (done < size) {
        // off64_t is signed, so a larger position would turn negative in the cast.
        if (offset + done > static_cast<uint64_t>(INT64_MAX)) break;
        const ssize_t got = PreadAll(descriptor, to + done, size - done, static_cast<off64_t>(offset + done));
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}
