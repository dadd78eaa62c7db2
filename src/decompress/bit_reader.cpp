#include "decompress/bit_reader.h"

// Placeholder until the bit reader lands.
BitReader::BitReader(const unsigned char*, unsigned long) {}
BitReader::~BitReader() { delete[] buffer; }
BitReader::BitReader(BitReader&& other) noexcept
    : buffer(other.buffer), bitPos(other.bitPos), bitCount(other.bitCount) {
    other.buffer = nullptr;
}
uint64_t BitReader::Peek(unsigned long) const { return 0; }
bool BitReader::Eat(unsigned long) { return false; }
unsigned long BitReader::Left() const { return 0; }
