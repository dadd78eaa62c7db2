// Windows-1252 book text to UTF-8, by a table of the 256 bytes.
#pragma once

#include <cstddef>

// Writes the UTF-8 form of `size` Windows-1252 bytes at out (room for
// 3 * size bytes) and returns the bytes written. Zero bytes pass; the five
// bytes that Windows-1252 leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// become the C1 controls of their number, as web browsers read them.
size_t CP1252ToUTF8Into(const char* in, size_t size, char* out);

// The same, one byte at a time: the form the fast one must equal.
size_t CP1252ToUTF8IntoPlain(const char* in, size_t size, char* out);
