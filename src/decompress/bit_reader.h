// MSB-first bit stream over a private copy of a byte range.
#pragma once

#include <cstdint>
#include <cstring>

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
    bool Eat(unsigned long n) {
        const uint64_t pos = static_cast<uint64_t>(bitPos) + n;
        bitPos = pos > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(pos);
        return pos <= bitCount;
    }
    unsigned long Left() const { return bitPos < bitCount ? bitCount - bitPos : 0; }

    // The next 32 bits, read through a 64-bit window. Valid while bitPos is
    // at most bitCount: the copy is followed by eight zero bytes.
    uint32_t Peek32() const {
        uint64_t v;
        memcpy(&v, buffer + (bitPos >> 3), 8);
        v = __builtin_bswap64(v) << (bitPos & 7);
        return static_cast<uint32_t>(v >> 32);
    }

private:
    friend class HuffDecompressor;  // decodes records through its own bit window
    unsigned char* buffer = nullptr;  // size + 8 bytes, the last eight zero
    uint32_t bitPos = 0;
    uint32_t bitCount = 0;
};
