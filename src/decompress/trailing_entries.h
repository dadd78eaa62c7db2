// Trailing entries of a text record. For each set bit of the extra-data
// flags from bit 1 upward, the record ends with one entry whose last bytes
// give the entry's whole size as a variable-width integer read backwards
// (7 bits per byte, the byte with its top bit set being the first, at most
// four bytes). Bit 0 marks the multibyte entry, removed last: its last byte
// tells, in its low two bits, how many bytes of a character continued in
// the next record precede it.
#pragma once

#include <cstddef>
#include <cstdint>

// The backward-read variable-width integer ending at data[size - 1]; 0 for
// size 0.
uint64_t ReadVariableWidthIntegerBE(const uint8_t* data, size_t size);

// Total size of the entries at the end of the size bytes at data. Once the
// total reaches size, further entries add nothing; the result may exceed
// size (the caller tells a record made of nothing but entries).
uint64_t SizeOfTrailingEntries(const uint8_t* data, size_t size, uint32_t extraFlags);
