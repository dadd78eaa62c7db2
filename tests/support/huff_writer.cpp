/*
 * Lays out HUFF/CDIC compressed books byte by byte, either consistent ones from a dictionary or
 * ones with hand-chosen tables and headers. Phrases are collected first; the code is then derived
 * afresh from the whole list each time a table, a record or a bit stream is asked for. Adding a
 * phrase can therefore change earlier codes, so the dictionary must be complete before anything is
 * encoded. The book functions put the text records first, then the HUFF record, the CDIC records
 * and a closing record, and number them to match record 0.
 */
#include "support/huff_writer.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "support/book_writer.h"

namespace testbook {

uint32_t HuffDictionary::AddLiteral(const std::string& text, unsigned codeLength) {
    Entry e;
    e.bytes = text;
    e.length = codeLength;
    phrases_.push_back(e);
    return static_cast<uint32_t>(phrases_.size() - 1);
}

// The parts are kept as phrase numbers and turned into codes only in CdicRecords, so they may name
// phrases added later. A number that is still unknown then makes Encode throw.
uint32_t HuffDictionary::AddCompressed(const std::vector<uint32_t>& parts, unsigned codeLength) {
    Entry e;
    e.parts = parts;
    e.literal = false;
    e.length = codeLength;
    phrases_.push_back(e);
    return static_cast<uint32_t>(phrases_.size() - 1);
}

// The entry keeps literal at true, so code that looks at literal must test raw first, as
// CdicRecords and EncodeText do.
uint32_t HuffDictionary::AddRaw(uint16_t header, const std::string& bytes, unsigned codeLength) {
    Entry e;
    e.bytes = bytes;
    e.raw = true;
    e.header = header;
    e.length = codeLength;
    phrases_.push_back(e);
    return static_cast<uint32_t>(phrases_.size() - 1);
}

std::vector<unsigned> HuffDictionary::Lengths() const {
    // The default is the smallest width from 8 up that can number every phrase: 256 phrases give 8
    // bits, 257 give 9.
    unsigned fallback = 8;
    while ((uint64_t(1) << fallback) < phrases_.size()) ++fallback;
    std::vector<unsigned> lengths;
    for (const Entry& e : phrases_) lengths.push_back(e.length != 0 ? e.length : fallback);
    // The order is checked after defaults are filled in, so a 5-bit phrase may precede default
    // ones but not follow them. Code relies on this order to give each length one unbroken run of
    // indices, and on back() being the longest length.
    for (size_t i = 1; i < lengths.size(); ++i)
        if (lengths[i] < lengths[i - 1]) throw std::invalid_argument("code lengths must not decrease");
    if (!lengths.empty() && (lengths.back() < 8 || lengths.back() > 32))
        throw std::invalid_argument("the longest code must have 8 to 32 bits");
    return lengths;
}

// Canonical code with the short codes at the top of the value range: the
// codes of length L are the values from mincode[L] up, and the L-bit prefix
// of every longer code lies below mincode[L]. The phrase of length L that
// comes j-th among them gets index maxcode[L] - code.
void HuffDictionary::Code(std::vector<unsigned>& lengths, std::vector<uint64_t>& codes, uint64_t mincode[33],
                          uint32_t maxcode[33]) const {
    lengths = Lengths();
    codes.assign(lengths.size(), 0);
    unsigned count[34] = {0};
    for (unsigned l : lengths) ++count[l];
    const unsigned longest = lengths.empty() ? 8 : lengths.back();
    // first is the ordinary canonical code counted up from zero, and subtracting it from top flips
    // it to the upper end. start is the index of the first phrase of the current length. For
    // lengths 2, 8, 8: at length 2 the code is 3; at length 8 first is 64, so mincode is 190,
    // maxcode is 192 and the codes are 191 and 190, which give back indices 192 - 191 = 1 and 192
    // - 190 = 2.
    uint64_t first = 0;
    uint32_t start = 0;
    double kraft = 0;
    for (unsigned l = 1; l <= 32; ++l) {
        if (l > 1) first = (first + count[l - 1]) << 1;
        kraft += count[l] / double(uint64_t(1) << l);
        const uint64_t top = (uint64_t(1) << l) - 1;
        if (l <= longest) {
            mincode[l] = top + 1 - first - count[l];
            maxcode[l] = static_cast<uint32_t>(start + top - first);
        } else {
            mincode[l] = 0;           // the walk stops here...
            maxcode[l] = 0xFFFFFFFFu;  // ...on an index no record holds
        }
        for (unsigned j = 0; j < count[l]; ++j) codes[start + j] = top - (first + j);
        start += count[l];
    }
    // A sum above 1 means more codes than the prefix rule leaves room for. The values computed
    // above are then meaningless, and the throw keeps them from reaching a caller.
    if (kraft > 1.0) throw std::invalid_argument("code lengths over-full");
}

std::vector<uint32_t> HuffDictionary::BaseTable() const {
    std::vector<unsigned> lengths;
    std::vector<uint64_t> codes;
    uint64_t mincode[33];
    uint32_t maxcode[33];
    Code(lengths, codes, mincode, maxcode);
    std::vector<uint32_t> base(64);
    // Each length takes two neighbouring slots, mincode then maxcode, starting with length 1 at
    // slot 0; length 8 is at slots 14 and 15.
    for (unsigned l = 1; l <= 32; ++l) {
        base[2 * l - 2] = static_cast<uint32_t>(mincode[l]);
        base[2 * l - 1] = maxcode[l];
    }
    return base;
}

std::vector<uint32_t> HuffDictionary::CacheTable() const {
    std::vector<unsigned> lengths;
    std::vector<uint64_t> codes;
    uint64_t mincode[33];
    uint32_t maxcode[33];
    Code(lengths, codes, mincode, maxcode);
    std::vector<uint32_t> cache(256);
    for (unsigned b = 0; b < 256; ++b) {
        unsigned found = 0;
        // Tries the top l bits of the byte for rising l, so the shortest code that starts the byte
        // wins. Code lengths above 8 cannot be settled from one byte and leave found at 0.
        for (unsigned l = 1; l <= 8 && found == 0; ++l)
            if ((b >> (8 - l)) >= mincode[l] && count_if(lengths.begin(), lengths.end(), [&](unsigned x) { return x == l; }) > 0)
                found = l;
        // A terminal entry packs the length, the flag 0x80 and maxcode from bit 8 up, so maxcode
        // must fit in 24 bits. With 256 phrases of 8 bits, maxcode is 255 and each entry is
        // 0xFF88. Otherwise the entry holds just a length from which to search the base table, 9
        // when no code of up to 8 bits fits.
        if (found != 0 && terminalEntries && maxcode[found] < (1u << 24))
            cache[b] = found | 0x80u | (maxcode[found] << 8);
        else
            cache[b] = found != 0 ? found : 9;
    }
    return cache;
}

std::string HuffDictionary::HuffRecord(const std::vector<uint32_t>& cache, const std::vector<uint32_t>& base) {
    // The header is 24 bytes of big-endian fields, while the tables that follow are little-endian.
    // Offset 24 + 1024 for the base table holds only if cache has exactly 256 entries. The second
    // pair of offsets repeats the first.
    std::string r = "HUFF" + Be32(24) + Be32(24) + Be32(24 + 1024) + Be32(24) + Be32(24 + 1024);
    for (uint32_t v : cache) r += Le32(v);
    for (uint32_t v : base) r += Le32(v);
    return r;
}

std::string HuffDictionary::HuffRecord() const { return HuffRecord(CacheTable(), BaseTable()); }

std::string HuffDictionary::Encode(const std::vector<uint32_t>& indices) const {
    std::vector<unsigned> lengths;
    std::vector<uint64_t> codes;
    uint64_t mincode[33];
    uint32_t maxcode[33];
    Code(lengths, codes, mincode, maxcode);
    std::string out;
    uint64_t acc = 0;
    unsigned bits = 0;
    for (uint32_t i : indices) {
        if (i >= codes.size()) throw std::out_of_range("no such phrase");
        // Fewer than 8 bits are left over from the previous round, so acc never needs more than 7
        // + 32 = 39 bits. With code 3 of 2 bits followed by 191 of 8 bits, acc is 959: the byte
        // 0xEF goes out, and the remaining two bits are padded to 0xC0.
        acc = (acc << lengths[i]) | codes[i];
        bits += lengths[i];
        while (bits >= 8) {
            out.push_back(static_cast<char>(acc >> (bits - 8)));
            bits -= 8;
        }
        // Drops the bits already written, so that they do not pile up and get shifted into later
        // codes.
        acc &= (uint64_t(1) << bits) - 1;
    }
    if (bits != 0) out.push_back(static_cast<char>(acc << (8 - bits)));
    return out;
}

std::string HuffDictionary::EncodeText(const std::string& text) const {
    std::vector<uint32_t> indices;
    for (size_t at = 0; at < text.size();) {
        size_t best = 0;
        uint32_t which = 0;
        for (uint32_t i = 0; i < phrases_.size(); ++i) {
            const Entry& e = phrases_[i];
            // Raw and compressed phrases are passed over because their bytes do not state the text
            // they stand for. Of equal phrases the one added first wins. The choice is never taken
            // back: with "ab", "abc" and "cd", the text "abcd" takes "abc" and then throws at "d".
            if (!e.literal || e.raw || e.bytes.empty() || e.bytes.size() <= best) continue;
            if (text.compare(at, e.bytes.size(), e.bytes) == 0) {
                best = e.bytes.size();
                which = i;
            }
        }
        if (best == 0) throw std::invalid_argument("text not covered by the dictionary");
        indices.push_back(which);
        at += best;
    }
    return Encode(indices);
}

std::vector<std::string> HuffDictionary::CdicRecords() const {
    const size_t per = size_t(1) << cdicBits;
    std::vector<std::string> records;
    // The second condition lets an empty dictionary still produce one CDIC record, with a header
    // and no slots.
    for (size_t first = 0; first < phrases_.size() || records.empty(); first += per) {
        const size_t last = std::min(phrases_.size(), first + per);
        std::string offsets, data;
        for (size_t i = first; i < last; ++i) {
            const Entry& e = phrases_[i];
            // Offsets count from the end of the 16-byte header, and the phrase data starts behind
            // the slot table. With three phrases the first is at 6; if it is a one-byte literal,
            // the second is at 6 + 2 + 1 = 9.
            const uint32_t at = static_cast<uint32_t>(2 * (last - first) + data.size());
            if (at > 0xFFFF) throw std::length_error("CDIC record too large");
            offsets += Be16(static_cast<uint16_t>(at));
            if (e.raw) {
                data += Be16(e.header) + e.bytes;
            } else if (e.literal) {
                data += Be16(static_cast<uint16_t>(0x8000 | e.bytes.size())) + e.bytes;
            } else {
                // Here the length counts bytes of codes, not of text, and the top bit stays clear
                // to mark a phrase that needs decoding again.
                const std::string bits = Encode(e.parts);
                data += Be16(static_cast<uint16_t>(bits.size())) + bits;
            }
        }
        // The count in the header is that of the whole dictionary, repeated in each record, not
        // the number of slots in this one.
        records.push_back("CDIC" + Be32(16) + Be32(static_cast<uint32_t>(phrases_.size())) + Be32(cdicBits) +
                          offsets + data);
    }
    return records;
}

HuffDictionary HuffDictionary::ForText(const std::string& text) {
    HuffDictionary dict;
    bool seen[256] = {false};
    for (unsigned char c : text) seen[c] = true;
    // Each byte of the text gets its own phrase, so EncodeText always finds a match for this text
    // or any piece of it.
    for (unsigned c = 0; c < 256; ++c)
        if (seen[c]) dict.AddLiteral(std::string(1, static_cast<char>(c)));
    std::map<std::string, size_t> words;
    for (size_t at = 0; at < text.size();) {
        // Searching from at + 1 leaves the space at the front of the next word. "to be or to be"
        // gives "to", " be", " or", " to", " be"; " be" occurs twice and becomes a phrase, while
        // "to" is under the three-byte minimum.
        size_t end = text.find(' ', at + 1);
        if (end == std::string::npos) end = text.size();
        if (end - at >= 3 && end - at <= 24) ++words[text.substr(at, end - at)];
        at = end;
    }
    std::vector<std::pair<size_t, std::string>> ranked;
    for (const auto& w : words)
        if (w.second > 1) ranked.emplace_back(w.second, w.first);
    // Highest count first, ties by descending word, so the same text gives the same dictionary.
    // With at most 256 bytes and 200 words, default codes need no more than 9 bits.
    std::sort(ranked.rbegin(), ranked.rend());
    for (size_t k = 0; k < ranked.size() && k < 200; ++k) dict.AddLiteral(ranked[k].second);
    return dict;
}

// The cache entries lack the terminal flag, so the base table alone decides the index. For length
// 8 and top 255, slot 14 is 0 and slot 15 is 255, and code 254 stands for phrase 1.
std::string HuffRecordFixedCodes(unsigned length, uint32_t top) {
    if (length == 0 || length > 32) throw std::invalid_argument("code length must be 1 to 32");
    // A cache entry holds lengths up to 31: 32-bit codes walk on from 31,
    // where no 31-bit value reaches the mincode.
    std::vector<uint32_t> cache(256, length < 32 ? length : 31), base(64, 0);
    if (length == 32) base[2 * 31 - 2] = 0xFFFFFFFFu;
    base[2 * length - 1] = top;  // mincode 0: every value of that length is a code
    return HuffDictionary::HuffRecord(cache, base);
}

std::string HuffRecordEightBitCodes(uint32_t top) { return HuffRecordFixedCodes(8, top); }

std::string ManyCdicBook(size_t entries, uint32_t cdicBits, size_t dictionaryBytes, size_t textRecords,
                         uint32_t seed) {
    // An even size keeps the dictionary made of whole byte pairs, since the header is 16 bytes.
    dictionaryBytes &= ~size_t(1);
    if (entries == 0 || cdicBits == 0 || cdicBits > 31 || dictionaryBytes < 16 + 2 * entries + 0x8020)
        throw std::invalid_argument("dictionary too small");
    // The added 1 gives seed 0 a nonzero state; an xorshift generator never leaves zero.
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state);
    };
    // Byte pairs 0x80 n, n even: read as an offset entry, 0x800n, they point
    // 32 KB on to another pair; read as a phrase header, a literal of n bytes.
    std::string dictionary = "CDIC" + Be32(16) + Be32(0) + Be32(cdicBits);
    while (dictionary.size() < dictionaryBytes) {
        dictionary.push_back('\x80');
        dictionary.push_back(static_cast<char>(next() & 0x0E));
    }
    // The step is even so that each record starts on a pair boundary, and small enough that the
    // last one still starts behind the header. For 65536 bytes and 100 entries, 655 is rounded
    // down to 654; firstFar is then 32832 / 654 + 1 = 51, which lies 33354 bytes before the end.
    const size_t step = std::max<size_t>(2, (dictionaryBytes - 16) / entries) & ~size_t(1);
    // Records far enough from the end that their slots' phrases lie inside.
    const size_t firstFar = std::min(entries - 1, 0x8040 / step + 1);
    std::vector<std::string> records;
    for (size_t r = 0; r < textRecords; ++r) {
        std::string text;
        for (size_t k = 0; k < 1024; ++k) {
            const uint32_t slot = next() & ((uint32_t(1) << std::min(cdicBits, 12u)) - 1);
            const uint32_t record =
                k % 4 == 0 || firstFar == 0 ? 0 : static_cast<uint32_t>(firstFar + next() % (entries - firstFar));
            // Code c stands for index 0xFFFFFFFF - c.
            text += Be32(0xFFFFFFFFu - ((record << cdicBits) | slot));
        }
        records.push_back(text);
    }
    // records does not contain record 0, so an element's record number is its position plus one.
    const size_t huffAt = records.size() + 1;
    records.push_back(HuffRecordFixedCodes(32, 0xFFFFFFFFu));
    records.push_back(dictionary);
    // Empty records only reserve entries in the record list; their offsets are rewritten once the
    // book is laid out.
    for (size_t k = 1; k < entries; ++k) records.push_back("");
    records.push_back(std::string("\xE9\x8E\r\n", 4));
    Record0 r0;
    r0.compression = 17480;
    r0.textRecordCount = static_cast<uint16_t>(textRecords);
    r0.textRecordSize = 4096;
    r0.mobiHeaderLength = 264;
    r0.firstHuffRecord = static_cast<uint32_t>(huffAt);
    r0.huffRecordCount = static_cast<uint32_t>(1 + entries);
    std::string book = BuildBook(r0, records);
    // Entries 2, 3, ... of the group: decreasing offsets inside the dictionary.
    auto offsetAt = [&book](size_t k) {
        uint32_t v = 0;
        // The list of records starts at byte 78 with 8 bytes for each, the first four being the
        // big-endian offset. The replacement below touches only those four.
        for (int b = 0; b < 4; ++b) v = (v << 8) | static_cast<unsigned char>(book[78 + 8 * k + b]);
        return v;
    };
    const uint32_t start = offsetAt(huffAt + 1);
    for (size_t k = 1; k < entries; ++k) {
        const std::string at = Be32(static_cast<uint32_t>(start + dictionaryBytes - step * k));
        book.replace(78 + 8 * (huffAt + 1 + k), 4, at);
    }
    return book;
}

// cdicBits is written as given and not compared with the number of literals, so a caller can make
// the two disagree.
std::string CdicRecord(uint32_t cdicBits, const std::vector<std::string>& literals) {
    std::string offsets, data;
    for (const std::string& text : literals) {
        offsets += Be16(static_cast<uint16_t>(2 * literals.size() + data.size()));
        data += Be16(static_cast<uint16_t>(0x8000 | text.size())) + text;
    }
    return "CDIC" + Be32(16) + Be32(static_cast<uint32_t>(literals.size())) + Be32(cdicBits) + offsets + data;
}

// Seven bits per byte, most significant group first; the 0x80 on the first byte tells a backward
// reader where to stop. 300 becomes 0x82 0x2C, and 0 becomes the single byte 0x80.
std::string TrailingSize(uint32_t size) {
    std::string out;
    do {
        out.insert(out.begin(), static_cast<char>(size & 0x7F));
        size >>= 7;
    } while (size != 0);
    out[0] = static_cast<char>(out[0] | 0x80);
    return out;
}

std::string TrailingEntry(uint32_t size) {
    const std::string tail = TrailingSize(size);
    // The size includes its own bytes: 300 gives 298 fill bytes and two size bytes. Size 0 throws,
    // because even its size field takes one byte.
    if (size < tail.size()) throw std::invalid_argument("entry smaller than its size");
    return std::string(size - tail.size(), 'T') + tail;
}

std::string MultibyteEntry(const std::string& bytes) {
    return bytes + std::string(1, static_cast<char>(bytes.size() & 3));
}

std::string HuffBook(const HuffDictionary& dict, const std::vector<std::string>& textRecords,
                     const HuffBookOptions& options) {
    Record0 r0;
    r0.compression = 17480;
    r0.textEncoding = options.encoding;
    r0.textRecordSize = options.recordSize;
    r0.mobiHeaderLength = 264;
    r0.extraFlags = options.extraFlags;
    r0.textRecordCount = static_cast<uint16_t>(textRecords.size());
    const std::vector<std::string> cdics = dict.CdicRecords();
    // With three text records and two CDIC records, the group starts at record 4 and counts 3.
    // Trailing entries are not added here: textRecords must already carry those that extraFlags
    // announces.
    r0.firstHuffRecord = static_cast<uint32_t>(textRecords.size() + 1);
    r0.huffRecordCount = static_cast<uint32_t>(1 + cdics.size());
    std::vector<std::string> records = textRecords;
    records.push_back(dict.HuffRecord());
    records.insert(records.end(), cdics.begin(), cdics.end());
    records.push_back(std::string("\xE9\x8E\r\n", 4));
    return BuildBook(r0, records);
}

std::string HuffTextBook(const std::string& text, const HuffBookOptions& options) {
    const HuffDictionary dict = HuffDictionary::ForText(text);
    std::vector<std::string> records;
    for (const std::string& part : SplitText(text, options.recordSize)) {
        // Entries are removed from the end inward, bit 1 first, the
        // multibyte entry last: so it comes first after the codes.
        std::string r = dict.EncodeText(part);
        if (options.extraFlags & 1) r += MultibyteEntry("");
        // Each flag's entry has its own size, bit + 1, so bit 1 adds 2 bytes and bit 31 adds 32;
        // entries taken in the wrong order or number thus shift the result visibly.
        for (unsigned bit = 31; bit >= 1; --bit)
            if ((options.extraFlags >> bit) & 1) r += TrailingEntry(bit + 1);
        records.push_back(r);
    }
    return HuffBook(dict, records, options);
}

}  // namespace testbook
