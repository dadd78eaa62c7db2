// Builds HUFF/CDIC groups by hand: a canonical code over a list of phrases
// (literal text or sequences of other phrases), the HUFF record with its
// cache and base tables, the CDIC records, and text records made of codes
// followed by trailing entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testbook {

class HuffDictionary {
public:
    // Phrase indices count from 0 in the order added. A code length of 0
    // takes the default (enough bits for every phrase, at least 8); the
    // lengths must not decrease with the index, and the longest must be at
    // least 8 so that the zero bits padding a stream never form a code.
    uint32_t AddLiteral(const std::string& text, unsigned codeLength = 0);
    uint32_t AddCompressed(const std::vector<uint32_t>& parts, unsigned codeLength = 0);
    // A phrase stored with exactly this header and these bytes.
    uint32_t AddRaw(uint16_t header, const std::string& bytes, unsigned codeLength = 0);
    size_t Size() const { return phrases_.size(); }

    // The codes of the phrases, most significant bit first, zero-padded.
    std::string Encode(const std::vector<uint32_t>& indices) const;
    // Greedy longest match over the literal phrases; throws when none fits.
    std::string EncodeText(const std::string& text) const;

    std::vector<uint32_t> CacheTable() const;  // 256 entries
    std::vector<uint32_t> BaseTable() const;   // 64 entries
    std::string HuffRecord() const;
    static std::string HuffRecord(const std::vector<uint32_t>& cache, const std::vector<uint32_t>& base);
    std::vector<std::string> CdicRecords() const;

    uint32_t cdicBits = 8;         // 1 << cdicBits phrases per CDIC record
    bool terminalEntries = true;   // short codes get terminal cache entries

    // A dictionary for an arbitrary text: every byte that occurs, and its
    // frequent words, as literal phrases.
    static HuffDictionary ForText(const std::string& text);

private:
    struct Entry {
        std::string bytes;
        std::vector<uint32_t> parts;
        bool raw = false;
        bool literal = true;
        uint16_t header = 0;
        unsigned length = 0;
    };
    std::vector<unsigned> Lengths() const;
    void Code(std::vector<unsigned>& lengths, std::vector<uint64_t>& codes, uint64_t mincode[33],
              uint32_t maxcode[33]) const;
    std::vector<Entry> phrases_;
};

// A HUFF record of codes of one length (1 to 32 bits), taken by the base
// table walk, under which code c stands for phrase index top - c.
std::string HuffRecordFixedCodes(unsigned length, uint32_t top);
std::string HuffRecordEightBitCodes(uint32_t top);
// One CDIC record holding these literal phrases in slots 0, 1, ...
std::string CdicRecord(uint32_t cdicBits, const std::vector<std::string>& literals);

// A HUFF/CDIC book whose group lists `entries` CDIC records over one
// dictionary of `dictionaryBytes` (a CDIC header with cdicBits, then bytes
// from the seed): the first at its start, the others at decreasing offsets
// inside it, so that each one's slots reach to the dictionary's end. The
// text records hold 32-bit codes of phrase indices from the seed, a quarter
// of them in the first record.
std::string ManyCdicBook(size_t entries, uint32_t cdicBits, size_t dictionaryBytes, size_t textRecords,
                         uint32_t seed = 1);

// Bytes that read backwards as the size of a trailing entry.
std::string TrailingSize(uint32_t size);
// A trailing entry of `size` bytes in all, its size in its last bytes.
std::string TrailingEntry(uint32_t size);
// The multibyte entry: the continued character's bytes and their count.
std::string MultibyteEntry(const std::string& bytes);

struct HuffBookOptions {
    uint32_t extraFlags = 0;
    uint16_t recordSize = 4096;
    uint32_t encoding = 65001;
};

// Record 0, the text records as given, the HUFF and CDIC records of dict,
// and one last record after the group.
std::string HuffBook(const HuffDictionary& dict, const std::vector<std::string>& textRecords,
                     const HuffBookOptions& options = {});
// The text cut into records of the record size, each encoded with a
// dictionary made for the text.
std::string HuffTextBook(const std::string& text, const HuffBookOptions& options = {});

}  // namespace testbook
