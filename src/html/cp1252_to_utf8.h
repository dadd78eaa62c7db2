// Conversion of Windows-1252 book text (or any iconv character set) to
// UTF-8, one run at a time.
#pragma once

#include <cstddef>

#include <iconv.h>

// Writes the UTF-8 form of `size` Windows-1252 bytes at out (room for
// 3 * size bytes) and returns the bytes written. Zero bytes pass; the five
// bytes that Windows-1252 leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// become the C1 controls of their number, as web browsers read them.
size_t CP1252ToUTF8Into(const char* in, size_t size, char* out);

// An iconv descriptor from one character set to UTF-8, opened once per
// conversion and reset before every run.
class Utf8Converter {
public:
    explicit Utf8Converter(const char* fromCharset);
    ~Utf8Converter();
    Utf8Converter(const Utf8Converter&) = delete;
    Utf8Converter& operator=(const Utf8Converter&) = delete;

    bool IsOpen() const { return descriptor != reinterpret_cast<iconv_t>(-1); }

    iconv_t descriptor;
    // Windows-1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D unassigned; they
    // are taken as the C1 controls of the same number, as web browsers do.
    bool unassignedAsControls;
};

// Converts length bytes of text to a new malloc'd UTF-8 block of
// *outLength bytes followed by a zero byte; the caller frees it. Zero
// bytes convert like any other. A byte that cannot be converted ends the
// conversion: the rest of the run follows unchanged. Null when the
// converter could not be opened (or memory is exhausted).
char* CP1252ToUTF8(Utf8Converter& converter, const char* text, unsigned long length,
                   unsigned long* outLength);
