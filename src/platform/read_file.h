// Reading an open file at an offset.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads up to `size` bytes at `offset` of an open descriptor, going on after
// short reads and interruptions, without moving the descriptor's offset:
// the bytes read, fewer at the end of the file or on an error.
size_t ReadAtOffset(int descriptor, uint64_t offset, char* to, size_t size);
