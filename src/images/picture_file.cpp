#include "images/picture_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// O_NOFOLLOW: a symbolic link planted under a picture's name fails the open
// instead of letting the conversion write the link's target. O_NONBLOCK: a
// FIFO planted there fails the open, or opens at once, instead of blocking
// until a reader comes; it changes nothing for regular files. No O_TRUNC:
// an existing picture is overwritten in place and cut afterwards, which
// spares the file system a truncation of blocks that are written again.
constexpr int kPictureOpenFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
constexpr mode_t kPictureMode = 0666;  // reduced by the umask

PictureWriteResult Failed(PictureWriteStatus status) {
    PictureWriteResult result;
    result.status = status;
    result.errorNumber = errno;
    return result;
}

}  // namespace

PictureWriteResult WritePictureBytes(int fd, ByteView bytes, uint64_t sizeBefore) {
    const uint8_t* p = bytes.data;
    size_t left = bytes.size;
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failed(PictureWriteStatus::kShortWrite);
        if (n == 0) {  // no progress: the device takes no more
            errno = ENOSPC;
            return Failed(PictureWriteStatus::kShortWrite);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // A file no longer than the picture now holds exactly its bytes.
    if (sizeBefore > bytes.size && ftruncate(fd, static_cast<off_t>(bytes.size)) != 0) {
        return Failed(PictureWriteStatus::kShortWrite);
    }
    return PictureWriteResult{PictureWriteStatus::kWritten, 0};
}

PictureWriteResult WritePictureFile(const char* path, ByteView bytes) {
    int fd;
    do {
        fd = open(path, kPictureOpenFlags, kPictureMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Failed(PictureWriteStatus::kNotOpened);

    // A file with a second hard link is someone else's file too, and a
    // device or FIFO is no picture file: leave either as it is.
    struct stat st;
    PictureWriteResult result;
    if (fstat(fd, &st) != 0) {
        result = Failed(PictureWriteStatus::kNotOpened);
    } else if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
        result = PictureWriteResult{PictureWriteStatus::kLeftAlone, 0};
    } else {
        result = WritePictureBytes(fd, bytes, static_cast<uint64_t>(st.st_size));
    }
    // A failing close can report a write that did not reach the device; on
    // EINTR the descriptor is closed all the same.
    if (close(fd) != 0 && errno != EINTR && result.status == PictureWriteStatus::kWritten) {
        result = Failed(PictureWriteStatus::kShortWrite);
    }
    return result;
}
