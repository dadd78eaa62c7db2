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
#include <vector>

#include "decompress/text_expansion.h"

// The backward-read variable-width integer ending at data[size - 1]; 0 for
// size 0.
uint64_t ReadVariableWidthIntegerBE(const uint8_t* data, size_t size);

// Total size of the entries at the end of the size bytes at data. Once the
// total reaches size, further entries add nothing; the result may exceed
// size (the caller tells a record made of nothing but entries).
uint64_t SizeOfTrailingEntries(const uint8_t* data, size_t size, uint32_t extraFlags);

// The text of stored records read as one run, each less its trailing
// entries: `run` holds the first `got` bytes of the run of `records`
// (starting at `begin` in the file). Each record gives what reading it
// alone gives: its bytes as far as the run's data reaches, less the entries
// sized from that end, at most a record's size (`cap`); these move to the
// front of the run one after another. Returns the joined text's size.
size_t JoinRecordsLessEntries(char* run, size_t got, uint64_t begin, const std::vector<RecordPlace>& records,
                              size_t cap, uint32_t extraFlags);
// The same taken in steps, as the run's bytes come (JoinRecordsInRun):
// `join` holds the text's size so far.
void JoinRecordsLessEntries(char* run, size_t got, bool whole, uint64_t begin,
                            const std::vector<RecordPlace>& records, size_t cap, uint32_t extraFlags, RunJoin& join);
