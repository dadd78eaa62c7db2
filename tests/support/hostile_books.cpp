/*
 * Builds whole books from a recipe, using a Huffman coding in which all codes have one length and
 * each phrase of the dictionary is a single byte. MakeBook cuts and packs the text, then adds the
 * HUFF and CDIC records, the pictures and the tail, noting in Record0 where the groups start. The
 * coding works only if HuffRecord and EncodeCodes get the same code length and the CDIC records
 * keep the phrases in index order, because phrase i is written as code maxcode - i.
 */
#include "support/hostile_books.h"

#include "support/palmdoc_writer.h"

#include <algorithm>

namespace hostile {

using testbook::Be16;
using testbook::Be32;
using testbook::Le32;

HuffDictionary ByteDictionary(unsigned codeBits, unsigned cdicBits) {
    HuffDictionary dict;
    dict.codeBits = codeBits;
    dict.cdicBits = cdicBits;
    for (int b = 0; b < 256; ++b) dict.phrases.push_back(Phrase{std::string(1, static_cast<char>(b)), true, {}});
    return dict;
}

std::string HuffRecordFromTables(const std::array<uint32_t, 256>& cache, const std::array<uint32_t, 64>& base) {
    // The header takes 24 bytes, so the cache table starts at 24 and the base table at 24 + 256 *
    // 4 = 1048. Header numbers are big-endian, while the table entries below are little-endian.
    std::string rec = "HUFF" + Be32(24) + std::string(8, '\0') + Be32(24) + Be32(24 + 1024);
    for (uint32_t e : cache) rec += Le32(e);
    for (uint32_t e : base) rec += Le32(e);
    return rec;
}

std::string HuffRecord(unsigned codeBits) {
    // The shift is done in 64 bits so that a code length of 32 is still defined.
    const uint32_t maxcode = static_cast<uint32_t>((uint64_t{1} << codeBits) - 1);
    std::array<uint32_t, 256> cache{};
    std::array<uint32_t, 64> base{};
    // Up to 8 bits the cache entry is final; longer codes take the length
    // walk, which stops at once because mincode is 0.
    const uint32_t entry = codeBits <= 8 ? (codeBits | 0x80u | (maxcode << 8)) : codeBits;
    // The entries are all alike because the first byte of a code does not affect its length. For 8
    // bits each is 8 | 0x80 | 255 << 8 = 0xFF88.
    cache.fill(entry);
    // Each length has a pair, mincode then maxcode. For 12-bit codes base[22] is 0 and base[23] is
    // 4095; the other lengths get a mincode above their maxcode, a range that holds no code.
    for (unsigned len = 1; len <= 32; ++len) {
        base[2 * len - 2] = len == codeBits ? 0 : 0xFFFFFFFFu;
        base[2 * len - 1] = len == codeBits ? maxcode : 0;
    }
    return HuffRecordFromTables(cache, base);
}

std::vector<std::string> CdicRecords(const HuffDictionary& dict) {
    // The index bits set how many phrases a record holds: 256 phrases at 7 bits make two records
    // of 128.
    const size_t perRecord = size_t{1} << dict.cdicBits;
    std::vector<std::string> records;
    for (size_t first = 0; first < dict.phrases.size(); first += perRecord) {
        const size_t count = std::min(perRecord, dict.phrases.size() - first);
        std::string offsets;
        std::string body;
        for (size_t k = 0; k < count; ++k) {
            const Phrase& p = dict.phrases[first + k];
            // Offsets count from the start of the offset table, not of the record. With 128
            // one-byte phrases the first is 256 and the next 259, as each phrase takes two header
            // bytes and its data. They are stored in 16 bits, which limits how large a record may
            // get.
            offsets += Be16(static_cast<uint16_t>(2 * count + body.size()));
            // The top bit marks a literal phrase and the low 15 bits hold its length, so a literal
            // of one byte gives 0x8001. An explicit header is written as it stands, even if it
            // contradicts the data.
            const uint16_t header = p.header ? *p.header
                                             : static_cast<uint16_t>((p.literal ? 0x8000u : 0u) |
                                                                     (p.bytes.size() & 0x7FFFu));
            body += Be16(header);
            body += p.bytes;
        }
        records.push_back("CDIC" + Be32(16) + Be32(static_cast<uint32_t>(count)) + Be32(dict.cdicBits) + offsets +
                          body);
    }
    return records;
}

std::string EncodeCodes(const std::vector<uint32_t>& phrases, unsigned codeBits) {
    std::string out;
    uint64_t acc = 0;
    unsigned bits = 0;
    const uint32_t maxcode = static_cast<uint32_t>((uint64_t{1} << codeBits) - 1);
    for (uint32_t i : phrases) {
        // Codes are packed highest bit first. At 12 bits, phrases 0 and 1 become FFF and FFE,
        // written as the bytes FF FF FE.
        acc = (acc << codeBits) | ((maxcode - i) & maxcode);
        bits += codeBits;
        while (bits >= 8) {
            out.push_back(static_cast<char>(acc >> (bits - 8)));
            bits -= 8;
        }
        // Keeps only the bits not yet written, fewer than 8, so the next shift has room in 64
        // bits.
        acc &= (uint64_t{1} << bits) - 1;
    }
    // Left-over bits are filled up with zeros: phrase 0 alone at 12 bits gives FF F0.
    if (bits > 0) out.push_back(static_cast<char>(acc << (8 - bits)));
    return out;
}

// The code length must be at least 8, as fewer bits cannot tell all 256 byte values apart.
std::string HuffEncodeBytes(const std::string& text, unsigned codeBits) {
    std::vector<uint32_t> codes;
    codes.reserve(text.size());
    for (char c : text) codes.push_back(static_cast<unsigned char>(c));
    return EncodeCodes(codes, codeBits);
}

// The size includes the last byte, which carries it in its low 7 bits, so size 3 gives 01 01 83.
// It must be at least 1.
std::string TrailingEntry(size_t size) {
    std::string e(size - 1, '\x01');
    e.push_back(static_cast<char>(0x80 | (size & 0x7F)));
    return e;
}

std::string TinyJpeg() {
    // The length is passed explicitly, here and for the pictures below, because the zero bytes in
    // the data would otherwise end the string early.
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9", 22);
}
std::string TinyPng() {
    return std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00",
                       29);
}
std::string TinyGif() { return std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14); }
std::string TinyBmp() { return std::string("BM\x1E\x00\x00\x00\x00\x00\x00\x00\x1A\x00\x00\x00", 14); }
std::string TinyTiff() { return std::string("II*\x00\x08\x00\x00\x00\x00\x00", 10); }
std::string TinyIco() {
    return std::string("\x00\x00\x01\x00\x01\x00\x20\x20\x00\x00\x01\x00\x20\x00\x00\x00\x00\x00\x16\x00\x00\x00", 22);
}

std::string MakeBook(const BookRecipe& recipe, testbook::Record0* layout) {
    testbook::Record0 r0;
    r0.compression = recipe.compression;
    r0.textEncoding = recipe.encoding;
    r0.textRecordSize = static_cast<uint16_t>(recipe.recordSize);
    r0.textLength = static_cast<uint32_t>(recipe.text.size());
    r0.title = recipe.title;
    r0.extraFlags = recipe.extraFlags;
    r0.mobiHeaderLength = recipe.mobiHeaderLength;
    // ReadLayout takes the flags only from headers of 244 bytes or more, so a shorter header is
    // lengthened when flags are set.
    if (recipe.extraFlags != 0 && r0.mobiHeaderLength < 244) r0.mobiHeaderLength = 264;
    if (!recipe.author.empty()) r0.exth.push_back({100, recipe.author, {}});
    if (recipe.coverOffset) r0.exth.push_back({201, Be32(*recipe.coverOffset), {}});

    std::vector<std::string> records;
    for (const std::string& chunk : testbook::SplitText(recipe.text, recipe.recordSize)) {
        std::string rec;
        if (recipe.compression == 2) {
            rec = testbook::PalmDocCompress(chunk);
        } else if (recipe.compression == 17480) {
            rec = HuffEncodeBytes(chunk, recipe.huffCodeBits);
            // Bit 0 is skipped; each higher bit that is set adds one entry, 3 bytes for bit 1, 4
            // for bit 2 and so on. Flags of 6 thus add entries of 3 and 4 bytes.
            for (uint32_t flags = recipe.extraFlags >> 1, size = 3; flags != 0; flags >>= 1, ++size) {
                if (flags & 1) rec += TrailingEntry(size);
            }
        } else {
            rec = chunk;
        }
        records.push_back(rec);
    }
    r0.textRecordCount = static_cast<uint16_t>(records.size());

    if (recipe.compression == 17480) {
        const HuffDictionary dict = ByteDictionary(recipe.huffCodeBits, 7);
        const std::vector<std::string> cdics = CdicRecords(dict);
        // Taken before the group is added; the 1 accounts for record 0, which BuildBook puts in
        // front.
        r0.firstHuffRecord = static_cast<uint32_t>(records.size() + 1);
        r0.huffRecordCount = static_cast<uint32_t>(1 + cdics.size());
        records.push_back(HuffRecord(recipe.huffCodeBits));
        records.insert(records.end(), cdics.begin(), cdics.end());
    }
    if (!recipe.pictures.empty()) {
        r0.firstImageIndex = static_cast<uint32_t>(records.size() + 1);
        records.insert(records.end(), recipe.pictures.begin(), recipe.pictures.end());
    }
    records.insert(records.end(), recipe.tail.begin(), recipe.tail.end());
    // This closing record means that the Huffman group has a record after it even without pictures
    // or tail, which ExpandBookText requires.
    records.push_back(std::string("\xE9\x8E\x0D\x0A", 4));
    if (layout != nullptr) *layout = r0;
    return testbook::BuildBook(r0, records);
}

}  // namespace hostile
