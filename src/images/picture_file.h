// Writing one picture file: opened once, written once, cut to the
// picture's size; never through a link.
#pragma once

#include <cstdint>

#include "platform/bytes.h"

enum class PictureWriteStatus {
    kWritten,     // the file holds exactly the picture's bytes
    kNotOpened,   // no file could be opened or created at the path (no
                  // folder, a symbolic link, a folder, no permission)
    kLeftAlone,   // an existing file that is no regular file, or has more
                  // than one hard link: it is not written
    kShortWrite,  // opened, but not all bytes reached it, or the cut failed
};

struct PictureWriteResult {
    PictureWriteStatus status = PictureWriteStatus::kNotOpened;
    int errorNumber = 0;  // errno of the call that failed; 0 otherwise
};

// Writes `bytes` as the whole content of the file at `path`. A missing file
// is created with mode 0666 less the umask; an existing regular file with
// one link is overwritten in place from its start and cut to the picture's
// size, never truncated first.
PictureWriteResult WritePictureFile(const char* path, ByteView bytes);

// The writing half, on a descriptor open for writing at offset 0: writes
// all of `bytes`, then cuts the file to their size when it held
// `sizeBefore` > size bytes. kWritten or kShortWrite.
PictureWriteResult WritePictureBytes(int fd, ByteView bytes, uint64_t sizeBefore);
