#include "html/cp1252_to_utf8.h"

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The UTF-8 form of each byte: its length and up to three bytes.
struct Utf8Form {
    unsigned char size;
    char bytes[3];
};

// 0x80-0x9F, where Windows-1252 departs from Latin-1; the five unassigned
// bytes keep their own number.
constexpr uint16_t kHighRow[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

struct Utf8Table {
    Utf8Form form[256];
};

constexpr Utf8Table MakeTable() {
    Utf8Table table{};
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned code = (b >= 0x80 && b < 0xA0) ? kHighRow[b - 0x80] : b;
        Utf8Form& f = table.form[b];
        if (code < 0x80) {
            f.size = 1;
            f.bytes[0] = static_cast<char>(code);
        } else if (code < 0x800) {
            f.size = 2;
            f.bytes[0] = static_cast<char>(0xC0 | (code >> 6));
            f.bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            f.size = 3;
            f.bytes[0] = static_cast<char>(0xE0 | (code >> 12));
            f.bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            f.bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return table;
}

constexpr Utf8Table kUtf8Of = MakeTable();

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

size_t CP1252ToUTF8Into(const char* in, size_t size, char* out) {
    char* to = out;
    for (size_t i = 0; i < size; ++i) {
        const Utf8Form& f = kUtf8Of.form[static_cast<unsigned char>(in[i])];
        // Three bytes always fit: each byte before this one took at most three.
        memcpy(to, f.bytes, 3);
        to += f.size;
    }
    return static_cast<size_t>(to - out);
}
