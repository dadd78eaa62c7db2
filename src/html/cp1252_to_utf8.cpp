#include "html/cp1252_to_utf8.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

bool IsUnassigned1252(unsigned char b) {
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

}  // namespace

Utf8Converter::Utf8Converter(const char* fromCharset)
    : descriptor(iconv_open("UTF-8", fromCharset)),
      unassignedAsControls(strcasecmp(fromCharset, "CP1252") == 0 ||
                           strcasecmp(fromCharset, "WINDOWS-1252") == 0) {}

Utf8Converter::~Utf8Converter() {
    if (IsOpen()) iconv_close(descriptor);
}

char* CP1252ToUTF8(Utf8Converter& converter, const char* text, unsigned long length,
                   unsigned long* outLength) {
    if (!converter.IsOpen()) return nullptr;
    iconv(converter.descriptor, nullptr, nullptr, nullptr, nullptr);

    // A Windows-1252 byte becomes at most 3 bytes of UTF-8 and UTF-8 input
    // keeps its size: four times the input always holds the result.
    if (length > (ULONG_MAX - 1) / 4) return nullptr;
    const size_t capacity = 4 * static_cast<size_t>(length);
    char* result = static_cast<char*>(malloc(capacity + 1));
    if (result == nullptr) return nullptr;

    char* in = const_cast<char*>(text);  // iconv's prototype; never written
    size_t inLeft = length;
    char* out = result;
    size_t outLeft = capacity;
    while (inLeft > 0) {
        if (iconv(converter.descriptor, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) break;
        const unsigned char b = static_cast<unsigned char>(*in);
        if (errno == EILSEQ && converter.unassignedAsControls && IsUnassigned1252(b) && outLeft >= 2) {
            *out++ = static_cast<char>(0xC2);
            *out++ = static_cast<char>(b);
            outLeft -= 2;
            ++in;
            --inLeft;
            continue;
        }
        // Not convertible: the rest of the run stays as it is.
        const size_t converted = static_cast<size_t>(out - result);
        if (inLeft > outLeft) {
            char* grown = static_cast<char*>(realloc(result, converted + inLeft + 1));
            if (grown == nullptr) {
                free(result);
                return nullptr;
            }
            result = grown;
            out = result + converted;
        }
        memcpy(out, in, inLeft);
        out += inLeft;
        inLeft = 0;
    }
    *out = '\0';
    if (outLength != nullptr) *outLength = static_cast<unsigned long>(out - result);
    return result;
}
