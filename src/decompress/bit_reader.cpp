#include "decompress/bit_reader.h"

// Eight zero bytes follow the copy so that the 64-bit window never leaves
// the buffer while the position is inside the stream.
BitReader::BitReader(const unsigned char* data, unsigned long size)
    : bitCount(static_cast<uint32_t>(size * 8)) {
    buffer = new unsigned char[size + 8];
    if (size != 0) memcpy(buffer, data, size);
    memset(buffer + size, 0, 8);
}

BitReader::~BitReader() { delete[] buffer; }

BitReader::BitReader(BitReader&& other) noexcept
    : buffer(other.buffer), bitPos(other.bitPos), bitCount(other.bitCount) {
    other.buffer = nullptr;
    other.bitPos = 0;
    other.bitCount = 0;
}

uint64_t BitReader::Peek(unsigned long n) const {
    if (n == 0 || n > 32 || buffer == nullptr || bitPos > bitCount) return 0;
    return Peek32() >> (32 - n);
}
