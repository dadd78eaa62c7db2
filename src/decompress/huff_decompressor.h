// HUFF/CDIC decoder: a canonical Huffman code over a phrase dictionary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/bytes.h"

class BitReader;

class HuffDecompressor {
public:
    using const_iterator = std::vector<uint32_t>::const_iterator;

    // A CDIC record start that lies outside the dictionary data.
    static constexpr uint64_t kNoRecord = UINT64_MAX;

    // first: the HUFF record's entry in the record offset list; the CDIC
    // records follow it up to (not including) last. cdicEnd: file offset
    // where the group ends. extraFlags: the MOBI header's extra-data flags.
    // Reads the records once and builds the tables from their bytes.
    HuffDecompressor(FILE* file, const_iterator first, const_iterator last, unsigned long cdicEnd,
                     unsigned long extraFlags);
    // The HUFF record, the dictionary data (from the first CDIC record's
    // first byte to the end of the group) and where each CDIC record starts
    // in it (the first at 0); a start past the data, or kNoRecord, holds no
    // phrases. The bytes are copied: the views need not outlive the call.
    HuffDecompressor(ByteView huff, ByteView dictionary, const std::vector<uint64_t>& recordStarts,
                     uint32_t extraFlags);
    // Bytes of room a dictionary taken over must have behind its data.
    static constexpr size_t kDictionarySlack = 16;
    // The same over a dictionary read into a block of its own: its first
    // `size` bytes, with kDictionarySlack bytes of any value behind them.
    // The block is taken over, not copied.
    HuffDecompressor(ByteView huff, std::unique_ptr<unsigned char[]> dictionary, size_t size,
                     const std::vector<uint64_t>& recordStarts, uint32_t extraFlags);
    ~HuffDecompressor();
    HuffDecompressor(const HuffDecompressor&) = delete;
    HuffDecompressor& operator=(const HuffDecompressor&) = delete;

    // The state of one decoding: where its record's text goes and whether
    // the decoding failed (from then on every record gives nothing). The
    // decoder keeps one for Decompress; DecompressShared takes one per
    // thread.
    class Cursor {
    public:
        Cursor() = default;
        ~Cursor();
        Cursor(const Cursor&) = delete;
        Cursor& operator=(const Cursor&) = delete;
        bool Error() const { return error == 1; }
        // For records decoded apart: the next record starts as if none
        // before it had failed.
        void ClearError() { error = 0; }

    private:
        friend class HuffDecompressor;
        char* outBegin = nullptr;
        char* outEnd = nullptr;
        char* outCursor = nullptr;
        uint32_t error = 0;
        // Per record: work left for expanding phrases piecemeal, and whether
        // the record has been given up.
        uint64_t walkBudget = 0;
        bool abortRecord = false;
        unsigned char* work = nullptr;  // the current record and its scratch output (malloc)
        size_t workSize = 0;
    };

    bool Error() const;

    // Same contract as DocDecompressor::Decompress; the record's trailing
    // entries are removed before its bits are decoded.
    unsigned long Decompress(FILE* file, char* out, unsigned long inLen, unsigned long outCap);
    // The same over the inLen bytes at in, which are only read.
    unsigned long Decompress(const uint8_t* in, size_t inLen, char* out, size_t outCap);

    // Makes every table that decoding reads whole (each slot's phrase made
    // and expanded), so that records may then be decoded on several threads
    // at once by DecompressShared, which only reads the decoder. True when
    // that gives what decoding the records in order by Decompress gives:
    // the group has no error and the dense table, and no expansion's result
    // can depend on which phrases were expanded before it (nothing nests
    // near the nesting limit or contains itself, and the kept expansions
    // stay within their limit). Call before the first record; after false
    // the decoder is as it was before the call: decode with Decompress.
    bool ShareTables();
    // Decompress with the state in `cursor` (its error included), after
    // ShareTables gave true; safe from several threads at once, each with
    // its own cursor.
    unsigned long DecompressShared(Cursor& cursor, const uint8_t* in, size_t inLen, char* out, size_t outCap);

    unsigned long SizeOfTrailingEntries(const unsigned char* data, unsigned long size) const;
    unsigned long ReadVariableWidthIntegerBE(const unsigned char* data, unsigned long size) const;
    void BitsDecompress(BitReader reader, unsigned long depth);

    // Records are decoded by the plain forms alone (the plain loop, each
    // phrase made at its first use), never by the fast ones, which the
    // portable build leaves out anyway; for tests that hold the two equal.
    void UsePlainLoop(bool plain) { plainLoop = plain; }

    // Phrases per CDIC record: 1 << CdicBits(), from the first CDIC header.
    uint32_t CdicBits() const { return cdicBits; }
    // The extra-data flags whose trailing entries each record loses.
    uint32_t ExtraFlags() const { return extraFlags; }

private:
    uint32_t cdicBits = 0;
    uint32_t extraFlags = 0;
    uint32_t* cacheTable = nullptr;
    uint32_t* baseTable = nullptr;
    unsigned char* cdicData = nullptr;

    void Build(ByteView huff, ByteView dictionary, std::unique_ptr<unsigned char[]> owned,
               const std::vector<uint64_t>& recordStarts);
    void Release();
    void ForgetPhrases();
    unsigned long DecompressWith(Cursor& run, const uint8_t* in, size_t inLen, char* out, size_t outCap);
    unsigned long DecodeRecord(Cursor& run, unsigned char* buffer, size_t inLen, char* out, size_t outCap);
    unsigned char* RecordRoom(Cursor& run, size_t inLen, size_t outCap);

    struct Phrase;
    struct PhraseInfo;
    struct PhraseBits;

    int Lookup(uint32_t window, uint32_t& length, uint32_t& index) const;
    uint32_t PhraseOf(uint32_t index);
    uint32_t ResolveSlot(uint32_t index);
    bool SlotHeader(uint32_t index, uint64_t& header) const;
    uint32_t PhraseAt(uint64_t header);
    bool ReadPhrase(uint64_t header, Phrase& p, PhraseInfo& pi) const;
    void MakeAllPhrases();
    int NextPhrase(PhraseBits& reader, uint32_t& phrase);
    void FillFlat(uint32_t index);

    void DecodeBits(Cursor& run, const unsigned char* bits, uint64_t pos, uint64_t count, unsigned long depth);
    void DecodeBitsFast(Cursor& run, const unsigned char* bits, uint64_t count);
    void Expand(Cursor& run, uint32_t phrase, unsigned long depth);
    void Walk(Cursor& run, uint32_t phrase, unsigned long depth);
    void Memoize(uint32_t phrase, unsigned long buildDepth);
    unsigned char* MemoAlloc(size_t n);

    uint64_t cdicSize = 0;                // bytes in cdicData
    uint32_t cdicCount = 0;               // CDIC records in the group
    std::vector<uint64_t> recordStart;    // per CDIC record: its start in cdicData, or kNoRecord

    // Phrases are made when a code first selects them, one per position of
    // a phrase header in the dictionary data, whichever slots point there
    // (or all at once by MakeAllPhrases, in a table of one entry per slot);
    // entry 0 stands for every phrase that lies outside the data.
    std::vector<Phrase> phrases;
    std::vector<PhraseInfo> info;
    // Phrase index -> phrase, when the index range is small against the
    // dictionary (real books); otherwise every look-up reads the slot.
    bool dense = false;
    size_t slots = 0;  // of the dense table
    std::vector<uint32_t> slotPhrase;
    // Header position -> phrase.
    class PositionMap {
    public:
        // The cell of a position, made when missing with phrase UINT32_MAX;
        // valid until the next call.
        uint64_t& Cell(uint32_t position);
        void Reserve(size_t positions) {
            size_t size = 128;
            while (size < 2 * positions) size *= 2;
            if (size > cells.size()) Grow(size);
        }

    private:
        static constexpr uint64_t kEmptyCell = UINT64_MAX;
        static size_t Hash(uint32_t p) { return static_cast<size_t>((uint64_t{p} * 0x9E3779B97F4A7C15ull) >> 32); }
        void Grow(size_t size);
        std::vector<uint64_t> cells;
        size_t used = 0;
    };
    PositionMap phraseAt;
    // MakeAllPhrases has run. Phrases slotBase .. slotBase + slots - 1 are
    // then the slots' own (slot k's at slotBase + k), and also the record
    // loop's fast table: a slot whose phrase is another's holds a copy of
    // it once expanded, made at the slot's first use.
    bool phrasesMade = false;
    size_t slotBase = 0;
    // Per cache entry, its code length when it is terminal (0 otherwise): the
    // one byte the fast loop's next code waits on.
    uint8_t terminalLength[256] = {};
    bool plainLoop = false;

    // Compressed phrases are expanded once per book: their sequence of
    // sub-phrases, and their text when it is short enough to copy whole.
    std::vector<uint32_t> kids;
    std::vector<uint32_t> kidStack;  // parts of the phrases being expanded
    struct FreeBlock {
        void operator()(unsigned char* p) const { free(p); }
    };
    std::vector<std::unique_ptr<unsigned char, FreeBlock>> memoBlocks;
    unsigned char* memoCursor = nullptr;
    size_t memoRoom = 0;
    size_t memoUsed = 0;
    size_t memoLimit = 0;
    // An expansion met the nesting limit, contained itself or found the
    // kept expansions full: its result may hang on the order of expansion.
    bool orderSensitive = false;

    Cursor ownCursor;  // Decompress's, and the group's error
};
