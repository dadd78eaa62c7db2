#include "html/cp1252_to_utf8.h"

#include <cstdint>
#include <cstring>

#include "platform/windows1252.h"

namespace {

// The UTF-8 form of a byte: its length and up to three bytes.
struct Utf8Form {
    unsigned char size;
    char bytes[3];
};

struct Utf8Table {
    Utf8Form form[256];
};

constexpr Utf8Table MakeTable() {
    Utf8Table table{};
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned code = Windows1252CodePoint(static_cast<uint8_t>(b));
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

// One byte's form at `to`; three bytes always fit, since every byte before
// it took at most three of the 3 * size.
inline char* PutForm(unsigned char b, char* to) {
    const Utf8Form& f = kUtf8Of.form[b];
    memcpy(to, f.bytes, 3);
    return to + f.size;
}

}  // namespace

size_t CP1252ToUTF8IntoPlain(const char* in, size_t size, char* out) {
    char* to = out;
    for (size_t i = 0; i < size; ++i) to = PutForm(static_cast<unsigned char>(in[i]), to);
    return static_cast<size_t>(to - out);
}

// Book text is mostly ASCII, which UTF-8 keeps as it is: eight bytes at a
// time are tested for a high bit at once and copied whole when there is
// none. Eight ASCII bytes take eight of the 24 bytes of room they bring.
size_t CP1252ToUTF8Into(const char* in, size_t size, char* out) {
#ifdef MOBIHTML_PORTABLE
    // The portable build takes the plain form of every fast path.
    return CP1252ToUTF8IntoPlain(in, size, out);
#else
    char* to = out;
    size_t i = 0;
    while (size - i >= 8) {
        uint64_t word;
        memcpy(&word, in + i, 8);
        if ((word & UINT64_C(0x8080808080808080)) == 0) {
            memcpy(to, in + i, 8);
            to += 8;
        } else {
            for (size_t k = 0; k < 8; ++k) to = PutForm(static_cast<unsigned char>(in[i + k]), to);
        }
        i += 8;
    }
    for (; i < size; ++i) to = PutForm(static_cast<unsigned char>(in[i]), to);
    return static_cast<size_t>(to - out);
#endif
}
