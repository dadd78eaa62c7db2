// UTF-8 as RFC 3629 defines it: which bytes form a well-formed sequence (no
// overlong forms, no surrogates, nothing past U+10FFFF), and a code point's
// bytes. Header-only, so that the tool, which sees only the library's entry
// points, reads text the way the library does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bytes.h"

// The length of the well-formed sequence at text[at] (at < text.size), or 0
// when there is none; `consumed` is then the length of the maximal
// ill-formed part there (a lead byte with the continuation bytes that fit
// it, or one stray byte): what one U+FFFD stands for. The second byte's
// range depends on the lead byte, which keeps out overlong forms,
// surrogates and values past U+10FFFF.
inline size_t Utf8SequenceAt(ByteView text, size_t at, size_t& consumed) {
    const uint8_t lead = text.data[at];
    consumed = 1;
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if (at + k >= text.size) return 0;
        const uint8_t b = text.data[at + k];
        if (b < low || b > high) return 0;
        low = 0x80;
        high = 0xBF;
        consumed = k + 1;
    }
    return length;
}

// Appends the UTF-8 form of code point `cp` (at most U+10FFFF).
inline void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}
