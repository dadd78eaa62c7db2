// HUFF/CDIC decoder: a canonical Huffman code over a phrase dictionary.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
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

    // Same contract as DocDecompressor::Decompress; the record's trailing
    // entries are removed before its bits are decoded.
    unsigned long Decompress(FILE* file, char* out, unsigned long inLen, unsigned long outCap);

    unsigned long SizeOfTrailingEntries(const unsigned char* data, unsigned long size) const;
    unsigned long ReadVariableWidthIntegerBE(const unsigned char* data, unsigned long size) const;
    void BitsDecompress(BitReader reader, unsigned long depth);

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

private:
    struct Phrase;
    struct PhraseInfo;
    struct CodeTables;
    PhraseInfo& I(const Phrase* p);

    int Lookup(uint32_t window, uint32_t& length, Phrase*& phrase) const;
    int NextPhrase(BitReader& reader, Phrase*& phrase) const;
    void Expand(Phrase* phrase, unsigned long depth);
    void Walk(Phrase* phrase, unsigned long depth);
    void Memoize(Phrase* phrase, unsigned long buildDepth);
    unsigned char* MemoAlloc(size_t n);
    void IndexPhrases(const unsigned long* recordStart, uint32_t count);

    unsigned long cdicSize = 0;        // bytes in cdicData
    uint32_t cdicCount = 0;            // CDIC records in the group
    uint32_t* recordFirst = nullptr;   // per CDIC record: its first entry in phrases
    uint32_t* recordSlots = nullptr;   // per CDIC record: slots whose offset lies inside it
    Phrase* phrases = nullptr;
    PhraseInfo* info = nullptr;
    uint32_t phraseCount = 0;
    bool dense = false;  // phrase index i is entry i of phrases

    // Compressed phrases are expanded once per book: their sequence of
    // sub-phrases, and their text when it is short enough to copy whole.
    std::vector<uint32_t> kids;
    std::vector<uint32_t> kidStack;  // parts of the phrases being expanded
    std::vector<std::unique_ptr<unsigned char[]>> memoBlocks;
    unsigned char* memoCursor = nullptr;
    size_t memoRoom = 0;
    size_t memoUsed = 0;
    size_t memoLimit = 0;

    // Per record: work left for expanding phrases piecemeal, and whether the
    // record has been given up.
    uint64_t walkBudget = 0;
    bool abortRecord = false;
};
