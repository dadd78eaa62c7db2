#include "decompress/doc_decompressor.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#define R16(c) c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c
const unsigned char TOKEN_CODE[256] = {
    0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,  // 0x00 literal, 0x01-0x08 runs
    R16(0), R16(0), R16(0), R16(0), R16(0), R16(0), R16(0),  // 0x10-0x7F literal
    R16(3), R16(3), R16(3), R16(3),                          // 0x80-0xBF back-reference
    R16(2), R16(2), R16(2), R16(2),                          // 0xC0-0xFF space pair
};
#undef R16

namespace {

// Copies len (3..10) bytes between ranges that do not overlap, touching no
// byte outside either range.
inline void CopyShort(unsigned char* d, const unsigned char* s, unsigned len) {
    if (len >= 8) {
        uint64_t a, b;
        memcpy(&a, s, 8);
        memcpy(&b, s + len - 8, 8);
        memcpy(d, &a, 8);
        memcpy(d + len - 8, &b, 8);
    } else if (len >= 4) {
        uint32_t a, b;
        memcpy(&a, s, 4);
        memcpy(&b, s + len - 4, 4);
        memcpy(d, &a, 4);
        memcpy(d + len - 4, &b, 4);
    } else {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    }
}

}  // namespace

unsigned long DocDecompressor::Decompress(FILE* file, char* out, unsigned long inLen, unsigned long outCap) {
    if (inLen == 0) return 0;
    unsigned char* buffer = static_cast<unsigned char*>(malloc(inLen));
    if (buffer == nullptr) return 0;
    if (fread(buffer, 1, inLen, file) != inLen || out == nullptr) {
        free(buffer);
        return 0;
    }

    const unsigned char* in = buffer;
    const unsigned char* const inEnd = buffer + inLen;
    unsigned char* const outBegin = reinterpret_cast<unsigned char*>(out);
    unsigned char* o = outBegin;
    unsigned char* const outEnd = outBegin + outCap;

    while (in < inEnd && o < outEnd) {
        const unsigned c = *in++;
        switch (TOKEN_CODE[c]) {
        case 0:
            *o++ = static_cast<unsigned char>(c);
            // Text is mostly plain bytes: take the rest of a literal stretch here.
            while (in < inEnd && o < outEnd && TOKEN_CODE[*in] == 0) *o++ = *in++;
            continue;
        case 1:
            if (static_cast<size_t>(inEnd - in) < c || static_cast<size_t>(outEnd - o) < c) goto done;
            memcpy(o, in, c);
            in += c;
            o += c;
            continue;
        case 2:
            if (outEnd - o < 2) goto done;
            o[0] = ' ';
            o[1] = static_cast<unsigned char>(c ^ 0x80);
            o += 2;
            continue;
        default: {
            if (in >= inEnd) goto done;
            const unsigned w = (c << 8) | *in++;
            const unsigned len = (w & 7) + 3;
            if (static_cast<size_t>(outEnd - o) < len) goto done;
            const size_t distance = (w & 0x3FFF) >> 3;
            if (distance > static_cast<size_t>(o - outBegin)) continue;  // reaches before the record
            if (distance >= len) {
                CopyShort(o, o - distance, len);
            } else if (distance != 0) {
                // Overlapping: each byte copied may be one just written.
                const unsigned char* s = o - distance;
                for (unsigned k = 0; k < len; ++k) o[k] = s[k];
            }
            // Distance 0 copies every byte onto itself.
            o += len;
            continue;
        }
        }
    }
done:
    free(buffer);
    return static_cast<unsigned long>(o - outBegin);
}
