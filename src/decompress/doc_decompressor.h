// PalmDOC (LZ77) decoder for one text record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Token class by byte: 0 literal, 1 literal run of 1..8 bytes,
// 2 space + character, 3 two-byte back-reference.
extern const unsigned char TOKEN_CODE[256];

// Over 64 input bytes that begin at a token, with bit k of `back` set where
// byte k is of class 3: the bits of the bytes that are the second byte of a
// back-reference. Valid as long as no literal run starts in the window (a
// run's bytes are not tokens).
uint64_t BackReferenceSecondBytes(uint64_t back);

class DocDecompressor {
public:
    DocDecompressor() = default;

    // Reads inLen bytes at the file's position and expands them into out,
    // writing at most outCap bytes; returns the number written. A token is
    // written whole or not at all; bytes past the result are left as they were.
    unsigned long Decompress(FILE* file, char* out, unsigned long inLen, unsigned long outCap);
    // The same over the inLen bytes at in, which are only read.
    unsigned long Decompress(const uint8_t* in, size_t inLen, char* out, size_t outCap);
};
