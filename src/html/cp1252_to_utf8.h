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

// Kept for the older callers: a converter named by character set, which
// knows Windows-1252 ("CP1252" or "WINDOWS-1252", any letter case) only.
class Utf8Converter {
public:
    explicit Utf8Converter(const char* fromCharset);
    Utf8Converter(const Utf8Converter&) = delete;
    Utf8Converter& operator=(const Utf8Converter&) = delete;

    bool IsOpen() const { return open; }

private:
    bool open;
};

// Converts length bytes of text to a new malloc'd UTF-8 block of
// *outLength bytes followed by a zero byte; the caller frees it. Null when
// the converter is not open (or memory is exhausted).
char* CP1252ToUTF8(Utf8Converter& converter, const char* text, unsigned long length,
                   unsigned long* outLength);
