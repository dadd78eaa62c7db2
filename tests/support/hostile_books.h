// Whole books for robustness work: compressed text (PalmDOC and HUFF/CDIC
// with a fixed-length code book), small pictures of every recognised type,
// and one call that lays out a complete book. The raw pieces are exposed
// so that callers can break any of them on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/book_writer.h"

namespace hostile {

// One CDIC phrase: plain bytes (literal) or bytes that are themselves codes.
struct Phrase {
    std::string bytes;
    bool literal = true;
    std::optional<uint16_t> header;  // stored header instead of flag | length
};

// A dictionary whose codes all have `codeBits` bits (1 to 24); code value
// 2^codeBits - 1 - i selects phrase i. Phrase i lives in CDIC record
// i >> cdicBits at slot i & (2^cdicBits - 1).
struct HuffDictionary {
    unsigned codeBits = 8;
    unsigned cdicBits = 8;
    std::vector<Phrase> phrases;
};

// 256 literal phrases, phrase i being the single byte i.
HuffDictionary ByteDictionary(unsigned codeBits = 8, unsigned cdicBits = 8);

// The HUFF record for a fixed code length, and one made of raw tables.
std::string HuffRecord(unsigned codeBits);
std::string HuffRecordFromTables(const std::array<uint32_t, 256>& cache, const std::array<uint32_t, 64>& base);
std::vector<std::string> CdicRecords(const HuffDictionary& dict);

// The codes for the given phrase numbers, most significant bit first, padded
// with zero bits to a whole byte.
std::string EncodeCodes(const std::vector<uint32_t>& phrases, unsigned codeBits);
// Text coded with ByteDictionary(codeBits).
std::string HuffEncodeBytes(const std::string& text, unsigned codeBits = 8);

// A trailing entry of `size` bytes (1 to 127) whose last byte gives its size.
std::string TrailingEntry(size_t size);

// Small files of each picture type that the converter recognises.
std::string TinyJpeg();
std::string TinyPng();
std::string TinyGif();
std::string TinyBmp();
std::string TinyTiff();
std::string TinyIco();

struct BookRecipe {
    std::string text;
    uint16_t compression = 1;       // 1, 2 or 17480
    uint32_t encoding = 65001;
    size_t recordSize = 4096;
    uint32_t extraFlags = 0;        // HUFF/CDIC: one trailing entry per set bit above bit 0
    uint32_t mobiHeaderLength = 232;
    std::vector<std::string> pictures;  // stored after the text (and the Huffman group)
    std::vector<std::string> tail;      // records after the pictures, before the end record
    std::optional<uint32_t> coverOffset;
    std::string author;
    std::string title = "Hostile Book";
    unsigned huffCodeBits = 8;
};

// Record 0, text records, the Huffman group, pictures, the tail and a final
// 4-byte end record. `layout` receives the record 0 fields as written.
std::string MakeBook(const BookRecipe& recipe, testbook::Record0* layout = nullptr);

}  // namespace hostile
