// HUFF/CDIC decoder: a canonical Huffman code over a phrase dictionary.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

class BitReader;

class HuffDecompressor {
public:
    using const_iterator = std::vector<uint32_t>::const_iterator;

    // first: the HUFF record's entry in the record offset list; the CDIC
    // records follow it up to (not including) last. cdicEnd: file offset
    // where the group ends. extraFlags: the MOBI header's extra-data flags.
    HuffDecompressor(FILE* file, const_iterator first, const_iterator last, unsigned long cdicEnd,
                     unsigned long extraFlags);
    ~HuffDecompressor();
    HuffDecompressor(const HuffDecompressor&) = delete;
    HuffDecompressor& operator=(const HuffDecompressor&) = delete;

    bool Error() const;

    // Same contract as DocDecompressor::Decompress.
    unsigned long Decompress(FILE* file, char* out, unsigned long inLen, unsigned long outCap);

    unsigned long SizeOfTrailingEntries(const unsigned char* data, unsigned long size) const;
    unsigned long ReadVariableWidthIntegerBE(const unsigned char* data, unsigned long size) const;
    void BitsDecompress(BitReader reader, unsigned long depth);

    // Implementation state is private to the decoder's source file.
    uint32_t cdicBits = 0;
    uint32_t extraFlags = 0;
    uint32_t* cacheTable = nullptr;
    uint32_t* baseTable = nullptr;
    unsigned char* cdicData = nullptr;
    unsigned char** cdicRecords = nullptr;
    char* outBegin = nullptr;
    char* outEnd = nullptr;
    char* outCursor = nullptr;
    uint32_t error = 0;
};
