// Reference forms that only the tests use: each does by the obvious loop what
// a fast form of the library does by word operations or in place, and the
// tests hold the two equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decompress/text_expansion.h"

namespace testbook {

// BackReferenceSecondBytes read byte by byte: over 64 input bytes that begin
// at a token, with bit k of `back` set where byte k is of class 3, the bits
// of the bytes that are the second byte of a back-reference.
uint64_t BackReferenceSecondBytesPlain(uint64_t back);

// JoinStoredRun built record by record in a new string.
std::string JoinStoredRunPlain(const char* run, size_t got, uint64_t begin, const std::vector<RecordPlace>& records,
                               size_t cap);

// JoinRecordsLessEntries built record by record in a new string.
std::string JoinRecordsLessEntriesPlain(const char* run, size_t got, uint64_t begin,
                                        const std::vector<RecordPlace>& records, size_t cap, uint32_t extraFlags);

}  // namespace testbook
