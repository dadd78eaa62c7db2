// The Windows-1252 code page: the code points of its bytes 0x80..0x9F, where
// it departs from Latin-1 (the bytes below and above are their own code
// points). The five bytes it leaves unassigned (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) map to the C1 controls of the same number, as web browsers read
// them. One table for the library and the tool.
#pragma once

#include <cstdint>

constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The code point of Windows-1252 byte `b`.
constexpr uint32_t Windows1252CodePoint(uint8_t b) {
    return b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : b;
}
