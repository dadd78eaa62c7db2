#include "html/html_output.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// How long an HTML path that is a FIFO may wait for its reader to open it.
const long kReaderWaitNs = 1000000000;

// writev takes at most this many pieces per call.
const size_t kPiecesPerWrite = IOV_MAX < 1024 ? IOV_MAX : 1024;

// Writes every piece in order; false when a write fails or makes no
// progress. A short write goes on from the first byte not written.
bool WriteAll(int fd, const std::vector<HtmlPiece>& pieces, off_t& total) {
    std::vector<iovec> batch;
    batch.reserve(pieces.size() < kPiecesPerWrite ? pieces.size() : kPiecesPerWrite);
    size_t next = 0;        // first piece not yet in a batch
    size_t skip = 0;        // bytes of that piece already written
    total = 0;
    while (next < pieces.size()) {
        batch.clear();
        for (size_t i = next; i < pieces.size() && batch.size() < kPiecesPerWrite; ++i) {
            const size_t from = i == next ? skip : 0;
            if (pieces[i].size == from) continue;
            batch.push_back({const_cast<char*>(pieces[i].data + from), pieces[i].size - from});
        }
        if (batch.empty()) return true;
        const ssize_t put = writev(fd, batch.data(), static_cast<int>(batch.size()));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        total += put;
        size_t left = static_cast<size_t>(put);
        while (next < pieces.size() && left >= pieces[next].size - skip) {
            left -= pieces[next].size - skip;
            skip = 0;
            ++next;
        }
        skip += left;
    }
    return true;
}

}  // namespace

HtmlFile::~HtmlFile() {
    if (fd >= 0) close(fd);
}

// Opened without blocking: a FIFO that nothing reads refuses the open
// (ENXIO). A reader that is starting at the same moment gets a short while
// to open its end; after that the open fails instead of waiting for a reader
// that may never come. Once open, writes wait again as they always did, so a
// slow reader loses nothing.
bool HtmlFile::Open(const char* path) {
    long waitedNs = 0;
    long pauseNs = 1000000;  // 1 ms, doubled up to 64 ms
    for (;;) {
        fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd >= 0 || errno != ENXIO || waitedNs >= kReaderWaitNs) break;
        const timespec pause = {0, pauseNs};
        nanosleep(&pause, nullptr);
        waitedNs += pauseNs;
        if (pauseNs < 64000000) pauseNs *= 2;
    }
    if (fd < 0) return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        fd = -1;
        return false;
    }
    return true;
}

bool HtmlFile::WriteAndClose(const std::vector<HtmlPiece>& pieces) {
    if (fd < 0) return false;
    off_t total = 0;
    bool complete = WriteAll(fd, pieces, total);
    // Only a regular file keeps bytes of an earlier, longer version.
    struct stat st;
    if (complete && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size != total) {
        complete = ftruncate(fd, total) == 0;
    }
    const bool closed = close(fd) == 0;
    fd = -1;
    return complete && closed;
}
