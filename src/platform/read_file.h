// A book file opened for reading whose seeks cost no system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// What fstat tells of an open file: which file it is, and its size.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int descriptor = -1;  // what the stream reads from; the stream owns and closes it
};

// Opens the regular file at `path` as a read-only FILE that reads with
// pread at its own position: glibc's fseek on a plain FILE re-syncs the
// kernel offset with lseek on every call, even inside its buffer, and the
// converter seeks once per record and header field. Seeks behave as on a
// plain file (past the end is allowed and reads there find nothing).
// `buffer` (bufferSize bytes, more than 4 KB) holds the stream's buffer
// and the block of the file last read; it must outlive the stream. nullptr when the file cannot be opened or is no regular file.
// `identity`, when given, receives the opened descriptor's device, inode and size.
FILE* OpenPositionalFile(const char* path, char* buffer, size_t bufferSize, FileIdentity* identity = nullptr);

// Reads up to `size` bytes at `offset` of an open descriptor, going on after
// short reads and interruptions, without moving any stream over it: the
// bytes read, fewer at the end of the file or on an error.
size_t ReadAtOffset(int descriptor, uint64_t offset, char* to, size_t size);
