/*
 * Rewrites a file in place through a queue of new bytes. Keep and Replace move read forward
 * through the input and append to pending, and Flush writes queued bytes at written. Calls must
 * come in ascending order of end, with Finish last, since read never moves back.
 */
#include "html/in_place_rewriter.h"

#include <cerrno>

#include <unistd.h>

namespace {

const size_t kBlock = 256 * 1024;

}  // namespace

InPlaceRewriter::InPlaceRewriter(int fd, const char* input, size_t size, size_t start)
    : fd(fd), input(input), size(size), read(start), written(start) {}

void InPlaceRewriter::Keep(size_t end) {
    if (end > size) end = size;
    while (read < end) {
        const size_t n = end - read < kBlock ? end - read : kBlock;
        pending.append(input + read, n);
        read += n;
        Flush(false);
    }
}

void InPlaceRewriter::Replace(size_t end, const std::string& text) {
    if (end > size) end = size;
    if (end > read) read = end;
    pending += text;
    Flush(false);
}

// Writes what lands before the input still to be read (all of it once the
// input is used up), in blocks.
void InPlaceRewriter::Flush(bool all) {
    const size_t queued = pending.size() - pendingHead;
    size_t n = queued;
    if (!all && read < size) {
        // A write must stop at read, as the input beyond it may be a mapping of this same file.
        // With read at 600000, written at 300000 and 300030 bytes queued, 300000 go out and the 30
        // bytes of growth wait.
        const size_t room = read > written ? read - written : 0;
        if (room < n) n = room;
        if (n < kBlock) return;
    }
    const char* p = pending.data() + pendingHead;
    size_t left = n;
    while (left > 0 && !failed) {
        const ssize_t put = pwrite(fd, p, left, static_cast<off_t>(written));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            failed = true;
            break;
        }
        p += put;
        left -= static_cast<size_t>(put);
        written += static_cast<size_t>(put);
    }
    // Advances by n even after a failed write, so pending still drains; failed makes Finish return
    // false.
    pendingHead += n;
    if (pendingHead == pending.size()) {
        pending.clear();
        pendingHead = 0;
    } else if (pendingHead > pending.size() / 2) {
        pending.erase(0, pendingHead);
        pendingHead = 0;
    }
}

bool InPlaceRewriter::Finish() {
    Keep(size);
    Flush(true);
    if (ftruncate(fd, static_cast<off_t>(written)) != 0) failed = true;
    return !failed;
}
