// MSB-first bit stream over a private copy of a byte range.
#pragma once

#include <cstdint>

class BitReader {
public:
    BitReader(const unsigned char* data, unsigned long size);
    ~BitReader();
    BitReader(const BitReader&) = delete;
    BitReader& operator=(const BitReader&) = delete;
    BitReader(BitReader&& other) noexcept;
    BitReader& operator=(BitReader&&) = delete;

    // The next n bits (1..32) as an n-bit number, zeros past the end;
    // 0 for n == 0 or n > 32. Consumes nothing.
    uint64_t Peek(unsigned long n) const;
    // Consumes n bits; false when that passes the last valid bit.
    bool Eat(unsigned long n);
    unsigned long Left() const;

private:
    unsigned char* buffer = nullptr;  // size + 4 bytes, the last four zero
    uint32_t bitPos = 0;
    uint32_t bitCount = 0;
};
