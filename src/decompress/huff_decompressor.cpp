#include "decompress/huff_decompressor.h"

#include "decompress/bit_reader.h"

// Placeholder until the HUFF/CDIC decoder lands.
HuffDecompressor::HuffDecompressor(FILE*, const_iterator, const_iterator, unsigned long, unsigned long flags)
    : extraFlags(static_cast<uint32_t>(flags)), error(1) {}
HuffDecompressor::~HuffDecompressor() {
    delete[] cacheTable;
    delete[] baseTable;
    delete[] cdicData;
    delete[] cdicRecords;
}
bool HuffDecompressor::Error() const { return error == 1; }
unsigned long HuffDecompressor::Decompress(FILE*, char*, unsigned long, unsigned long) { return 0; }
unsigned long HuffDecompressor::SizeOfTrailingEntries(const unsigned char*, unsigned long) const { return 0; }
unsigned long HuffDecompressor::ReadVariableWidthIntegerBE(const unsigned char*, unsigned long) const { return 0; }
void HuffDecompressor::BitsDecompress(BitReader, unsigned long) {}
