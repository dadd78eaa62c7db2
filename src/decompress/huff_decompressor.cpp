#include "decompress/huff_decompressor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "decompress/bit_reader.h"
#include "decompress/trailing_entries.h"

namespace {

enum PhraseKind : uint8_t {
    kBad,         // offset, header or bytes outside the dictionary
    kLiteral,     // plain text
    kCompressed,  // Huffman-coded, not yet expanded
    kBuilding,    // being expanded (met again: the phrase contains itself)
    kReady,       // expanded: sub-phrases known, text kept when copyable
};

enum CodeResult { kCodeOk, kCodeEnd, kCodeBad };
enum LookupResult { kLookupOk, kLookupBadCode };

// The HUFF record's header: the offsets of its cache table (256 entries)
// and base table (64 entries), each entry 4 bytes, little-endian.
constexpr uint64_t kHuffCacheOffsetAt = 16;
constexpr uint64_t kHuffBaseOffsetAt = 20;
constexpr uint64_t kCacheEntries = 256;
constexpr uint64_t kBaseEntries = 64;
// A CDIC record: "CDIC", its header length, the phrase count and the code
// bits per record (at 12), then one 16-bit phrase offset per slot; offsets
// count from the record's start plus the header.
constexpr uint64_t kCdicBitsAt = 12;
constexpr uint64_t kCdicHeaderSize = 16;

// Phrase expansion nests at most this deep below a record.
constexpr unsigned long kMaxDepth = 32;
// Piecemeal expansion of one record (phrases that do not fit or nest too
// deep) may take this many steps per byte of record and room, plus a
// constant: enough for any real book, bounded for a hostile one.
constexpr uint64_t kWalkStepsPerByte = 64;
constexpr uint64_t kWalkStepsExtra = 4096;
constexpr uint8_t kDeep = 255;  // height of a phrase that nests too deep to matter
constexpr uint32_t kBadKid = UINT32_MAX;
// A whole expansion is kept only up to this size: a longer one exceeds any
// record (record sizes are 16-bit).
constexpr size_t kMaxMemo = size_t(1) << 16;
// Kept expansions go in blocks that double from the first size to the
// last: a real book keeps about a fifth of its dictionary's size.
constexpr size_t kFirstMemoBlock = size_t(1) << 15;
constexpr size_t kMemoBlock = size_t(1) << 20;
// Kept expansions of one book stay below this plus a multiple of the
// dictionary's size; beyond it phrases are expanded piecemeal.
constexpr size_t kMemoBase = size_t(64) << 20;
constexpr size_t kMemoPerDictionaryByte = 16;
// Bytes readable past every phrase text, and writable past the output end.
constexpr size_t kSlack = 16;
// Zero bytes behind a record's bits, for the 64-bit window.
constexpr size_t kBitsSlack = 8;
// Positions in the dictionary are 32-bit: a larger one is refused.
constexpr uint64_t kMaxDictionary = 0xFFFFFFF0u;
// The phrase index -> phrase tables (36 bytes a slot with the fast forms'
// table of the slots' phrases) are kept when they have at most this many
// slots, or one slot per this many dictionary bytes: real books stay well
// below, and the tables stay within 36 MB or about twice the dictionary's
// size.
constexpr uint64_t kDenseSlotsFloor = uint64_t(1) << 20;
constexpr uint64_t kDictionaryBytesPerSlot = 16;
// Phrase positions made room for at once when the slot table is kept.
constexpr uint64_t kReservedPhrases = uint64_t(1) << 16;
// Sub-phrase entries made room for at once, at most.
constexpr uint64_t kReservedKids = uint64_t(1) << 22;
// A slot of the fast table not yet filled.
constexpr int32_t kUnfilled = INT32_MIN + 1;
// Phrase ids: the phrase outside the data, and a slot not yet looked at.
constexpr uint32_t kBadPhrase = 0;
constexpr uint32_t kUnknown = UINT32_MAX;
#if defined(MOBIHTML_PORTABLE)
constexpr bool kFastLoop = false;
#else
constexpr bool kFastLoop = true;
#endif

// Copies n bytes; up to 16 as one word, which may write past n (the output
// is a scratch area with slack) and read past n (phrase texts have slack).
inline char* Put(char* to, const unsigned char* from, uint32_t n) {
    if (n <= kSlack) {
        uint64_t a, b;
        memcpy(&a, from, 8);
        memcpy(&b, from + 8, 8);
        memcpy(to, &a, 8);
        memcpy(to + 8, &b, 8);
    } else {
        memcpy(to, from, n);
    }
    return to + n;
}

inline uint64_t LoadWindow(const unsigned char* bits, uint64_t pos) {
    uint64_t v;
    memcpy(&v, bits + (pos >> 3), 8);  // zero bytes follow the bits
    return __builtin_bswap64(v) << (pos & 7);
}

}  // namespace

// Open addressing over 64-bit cells (position << 32 | phrase), linear
// probing, at most half full.
uint64_t& HuffDecompressor::PositionMap::Cell(uint32_t position) {
    if (2 * (used + 1) > cells.size()) Grow(cells.size() < 64 ? 128 : 2 * cells.size());
    const size_t mask = cells.size() - 1;
    size_t at = Hash(position) & mask;
    while (cells[at] != kEmptyCell && static_cast<uint32_t>(cells[at] >> 32) != position) at = (at + 1) & mask;
    if (cells[at] == kEmptyCell) {
        cells[at] = (uint64_t{position} << 32) | kUnknown;
        ++used;
    }
    return cells[at];
}

void HuffDecompressor::PositionMap::Grow(size_t size) {
    std::vector<uint64_t> old(size, kEmptyCell);
    old.swap(cells);
    const size_t mask = cells.size() - 1;
    for (uint64_t c : old) {
        if (c == kEmptyCell) continue;
        size_t at = Hash(static_cast<uint32_t>(c >> 32)) & mask;
        while (cells[at] != kEmptyCell) at = (at + 1) & mask;
        cells[at] = c;
    }
}

// What the decoding of every code looks at, kept small.
struct HuffDecompressor::Phrase {
    const unsigned char* data = nullptr;  // text: literal bytes or the kept expansion
    uint32_t len = 0;
    // Deepest reader depth at which the phrase may be copied whole: any
    // (INT32_MAX) for a literal, 31 - height for a kept expansion, -1 when
    // it must be expanded or walked, INT32_MIN for a phrase outside the
    // dictionary.
    int32_t flatDepth = INT32_MIN;
};

// 16 bytes: one per phrase, read by every expansion.
struct HuffDecompressor::PhraseInfo {
    PhraseKind kind = kBad;
    uint8_t height = 0;  // levels of expansion below its own (kReady)
    uint16_t bitsLen = 0;  // compressed phrase: its code bytes (15 bits)...
    // ...and where they start in the dictionary, read once when it is
    // expanded; from then on (kReady) where its sub-phrases start.
    union {
        uint32_t bitsAt = 0;
        uint32_t kidsBegin;
    };
    uint32_t kidsEnd = 0;
    // The least room in which playing the phrase writes anything (kReady,
    // when its nesting is known); 0 when that is not known.
    uint32_t firstWrite = 0;
};

HuffDecompressor::HuffDecompressor(FILE* file, const_iterator first, const_iterator last, unsigned long cdicEnd,
                                   unsigned long flags)
    : extraFlags(static_cast<uint32_t>(flags)) {
    // A group is one HUFF record and at least one CDIC record.
    if (last - first < 2) {
        ownCursor.error = 1;
        return;
    }
    const uint64_t huffOffset = *first;
    const uint64_t cdicOffset = *(first + 1);
    fseek(file, 0, SEEK_END);
    const long end = ftell(file);
    const uint64_t fileSize = end < 0 ? 0 : static_cast<uint64_t>(end);

    // The HUFF record runs to the first CDIC record (or to the end of the
    // file when that lies before it); table bytes past it read as zero.
    uint64_t huffEnd = cdicOffset > huffOffset ? cdicOffset : fileSize;
    huffEnd = std::min(huffEnd, fileSize);
    const uint64_t huffSize = huffOffset < huffEnd ? huffEnd - huffOffset : 0;
    std::vector<uint8_t> huff(static_cast<size_t>(huffSize));
    if (huffSize != 0) {
        fseek(file, static_cast<long>(huffOffset), SEEK_SET);
        huff.resize(fread(huff.data(), 1, huff.size(), file));
    }
    // The dictionary runs from the first CDIC record to the end of the
    // group; a group that ends before it starts or beyond the file cannot be
    // read whole.
    if (cdicEnd < cdicOffset || cdicEnd > fileSize) {
        ownCursor.error = 1;
        return;
    }
    std::vector<uint8_t> dictionary(static_cast<size_t>(cdicEnd - cdicOffset));
    fseek(file, static_cast<long>(cdicOffset), SEEK_SET);
    if (!dictionary.empty() && fread(dictionary.data(), 1, dictionary.size(), file) != dictionary.size()) {
        ownCursor.error = 1;
        return;
    }
    std::vector<uint64_t> starts;
    for (const_iterator at = first + 1; at != last; ++at) {
        // A record that starts before the first CDIC record holds no phrases.
        starts.push_back(*at >= cdicOffset ? *at - cdicOffset : kNoRecord);
    }
    Build(ByteView(huff.data(), huff.size()), ByteView(dictionary.data(), dictionary.size()), nullptr, starts);
}

HuffDecompressor::HuffDecompressor(ByteView huff, ByteView dictionary, const std::vector<uint64_t>& recordStarts,
                                   uint32_t flags)
    : extraFlags(flags) {
    Build(huff, dictionary, nullptr, recordStarts);
}

static_assert(HuffDecompressor::kDictionarySlack == kSlack, "a dictionary taken over has the slack phrases move in");

HuffDecompressor::HuffDecompressor(ByteView huff, std::unique_ptr<unsigned char[]> dictionary, size_t size,
                                   const std::vector<uint64_t>& recordStarts, uint32_t flags)
    : extraFlags(flags) {
    const ByteView data(dictionary.get(), size);
    Build(huff, data, std::move(dictionary), recordStarts);
}

// No destructor runs for an object whose constructor throws (memory
// exhausted): the tables allocated so far are released here. `owned`, when
// given, holds the dictionary's bytes and the slack behind them: it becomes
// the decoder's copy.
void HuffDecompressor::Build(ByteView huff, ByteView dictionary, std::unique_ptr<unsigned char[]> owned,
                             const std::vector<uint64_t>& starts) {
    try {
        if (starts.empty() || dictionary.size > kMaxDictionary) {
            ownCursor.error = 1;
            return;
        }
        const uint32_t cacheOffset = U32BEOrZero(huff, kHuffCacheOffsetAt);
        const uint32_t baseOffset = U32BEOrZero(huff, kHuffBaseOffsetAt);
        cacheTable = new uint32_t[kCacheEntries];
        for (uint64_t k = 0; k < kCacheEntries; ++k) {
            const uint64_t at = uint64_t{cacheOffset} + 4 * k;
            cacheTable[k] = huff.Holds(at, 4) ? ReadU32LE(huff.data + at) : 0;
        }
        baseTable = new uint32_t[kBaseEntries];
        for (uint64_t k = 0; k < kBaseEntries; ++k) {
            const uint64_t at = uint64_t{baseOffset} + 4 * k;
            baseTable[k] = huff.Holds(at, 4) ? ReadU32LE(huff.data + at) : 0;
        }
        cdicBits = U32BEOrZero(dictionary, kCdicBitsAt);

        cdicSize = dictionary.size;
        // Zero bytes after the dictionary let short phrases move as one 16-byte word.
        if (owned) {
            cdicData = owned.release();
        } else {
            cdicData = new unsigned char[static_cast<size_t>(cdicSize) + kSlack];
            if (cdicSize != 0) memcpy(cdicData, dictionary.data, static_cast<size_t>(cdicSize));
        }
        memset(cdicData + cdicSize, 0, kSlack);
        if (starts.size() > UINT32_MAX) {
            ownCursor.error = 1;
            return;
        }
        cdicCount = static_cast<uint32_t>(starts.size());
        recordStart.resize(cdicCount);
        for (uint32_t k = 0; k < cdicCount; ++k) {
            // A record that starts past the dictionary data holds no phrases.
            const bool inside = starts[k] < cdicSize;
            recordStart[k] = inside ? starts[k] : kNoRecord;
        }
        memoLimit = kMemoBase + kMemoPerDictionaryByte * static_cast<size_t>(cdicSize);

        if (cdicBits < 32) {
            const uint64_t span = uint64_t{cdicCount} << cdicBits;
            dense = span < kUnknown && span <= std::max(kDenseSlotsFloor, cdicSize / kDictionaryBytesPerSlot);
            if (dense) slots = static_cast<size_t>(span);
            if (dense && kFastLoop) {
                for (unsigned b = 0; b < 256; ++b) {
                    const uint32_t e = cacheTable[b];
                    terminalLength[b] = (e & 0x80) != 0 ? static_cast<uint8_t>(e & 0x1F) : 0;
                }
            }
        }
        ForgetPhrases();
    } catch (...) {
        Release();
        throw;
    }
}

HuffDecompressor::~HuffDecompressor() { Release(); }

// The phrase tables as built: no phrase made but the one outside the data,
// none expanded, no slot looked at.
void HuffDecompressor::ForgetPhrases() {
    phrases.assign(1, Phrase());  // kBadPhrase
    info.assign(1, PhraseInfo());
    kids.clear();
    kidStack.clear();
    memoBlocks.clear();
    memoCursor = nullptr;
    memoRoom = 0;
    memoUsed = 0;
    phraseAt = PositionMap();
    phrasesMade = false;
    orderSensitive = false;
    slotBase = 0;
    if (!dense) return;
    slotPhrase.assign(slots, kUnknown);
    if (!kFastLoop) phraseAt.Reserve(static_cast<size_t>(std::min<uint64_t>(slots, kReservedPhrases)));
}

HuffDecompressor::Cursor::~Cursor() { free(work); }

void HuffDecompressor::Release() {
    delete[] cacheTable;
    delete[] baseTable;
    delete[] cdicData;
    cacheTable = baseTable = nullptr;
    cdicData = nullptr;
}

bool HuffDecompressor::Error() const { return ownCursor.error == 1; }

// The phrase whose header lies at this position of the dictionary data,
// made when first asked for. One phrase per position: slots of any record
// that point at the same bytes share it, so the phrases made never
// outnumber the dictionary's bytes.
uint32_t HuffDecompressor::PhraseAt(uint64_t header) {
    if (header + 2 > cdicSize) return kBadPhrase;
    uint64_t& cell = phraseAt.Cell(static_cast<uint32_t>(header));
    if (static_cast<uint32_t>(cell) != kUnknown) return static_cast<uint32_t>(cell);
    Phrase p;
    PhraseInfo pi;
    if (!ReadPhrase(header, p, pi)) {
        cell = (cell & ~uint64_t{kUnknown}) | kBadPhrase;
        return kBadPhrase;
    }
    const uint32_t id = static_cast<uint32_t>(phrases.size());
    phrases.push_back(p);
    info.push_back(pi);
    cell = (cell & ~uint64_t{kUnknown}) | id;
    return id;
}

// The phrase whose header lies at `header` (header + 2 within the data);
// false when its bytes run past the data.
inline bool HuffDecompressor::ReadPhrase(uint64_t header, Phrase& p, PhraseInfo& pi) const {
    const uint32_t h = ReadU16BE(cdicData + header);
    const uint32_t n = h & 0x7FFF;
    if (header + 2 + n > cdicSize) return false;
    if (h & 0x8000) {
        pi.kind = kLiteral;
        p.data = cdicData + header + 2;
        p.len = n;
        p.flatDepth = INT32_MAX;
    } else {
        pi.kind = kCompressed;
        pi.bitsAt = static_cast<uint32_t>(header + 2);
        pi.bitsLen = static_cast<uint16_t>(n);
        p.flatDepth = -1;
    }
    return true;
}

// The fast form of making each slot's phrase at the slot's first use
// (PhraseOf), equal to it: every slot of the dense table is given its phrase
// at the book's first record, in one sweep over the slot tables. It is fast
// because the sweep reads the tables and the phrase headers in the order
// they lie (a real book's slots point at ascending positions), where first
// uses jump across the dictionary, a chain of cache misses and at the start
// a page fault per phrase; because the phrases are made in place, in tables
// sized once, each slot's own at slotBase + its index, which the record
// loop then reads as its table (no copy per slot); and because only
// positions that several slots share (the filler slots past a short last
// record, hostile tables) go through the position map, whose cells lie
// scattered over half a megabyte for a large book. Phrases are only made
// here, not expanded: what records give is unchanged, only the phrases'
// numbers differ. A slot whose phrase is another's gets a copy of it in its
// table entry when that is a literal or lies outside the data (neither ever
// changes); otherwise its entry is filled at its first use (FillFlat).
void HuffDecompressor::MakeAllPhrases() {
    // Calls visit(index, header) for every slot whose offset entry lies in
    // the data, in slot order (SlotHeader's rule, record by record).
    const auto eachSlot = [this](auto&& visit) {
        const uint64_t perRecord = uint64_t{1} << cdicBits;
        for (uint32_t record = 0; record < cdicCount; ++record) {
            const uint64_t start = recordStart[record];
            if (start == kNoRecord) continue;
            const uint64_t table = start + kCdicHeaderSize;
            const uint64_t inData = table < cdicSize ? (cdicSize - table) / 2 : 0;
            const uint32_t first = static_cast<uint32_t>(uint64_t{record} << cdicBits);
            const uint64_t n = std::min(perRecord, inData);
            for (uint64_t slot = 0; slot < n; ++slot) {
                visit(first + static_cast<uint32_t>(slot), table + ReadU16BE(cdicData + table + 2 * slot));
            }
        }
    };
    // Headers that ascend in slot order are never shared (a real book's);
    // otherwise one bit per dictionary byte marks the headers seen, and
    // those seen twice.
    bool ascending = true;
    uint64_t last = 0;
    bool any = false;
    eachSlot([&](uint32_t, uint64_t header) {
        if (header + 2 > cdicSize) return;
        if (any && header <= last) ascending = false;
        last = header;
        any = true;
    });
    std::vector<uint64_t> shared;
    size_t sharedCount = 0;
    if (!ascending) {
        const size_t words = static_cast<size_t>(cdicSize / 64 + 1);
        std::vector<uint64_t> seen(words, 0);
        shared.assign(words, 0);
        eachSlot([&](uint32_t, uint64_t header) {
            if (header + 2 > cdicSize) return;
            const size_t word = static_cast<size_t>(header >> 6);
            const uint64_t bit = uint64_t{1} << (header & 63);
            if ((seen[word] & bit) == 0) {
                seen[word] |= bit;
            } else if ((shared[word] & bit) == 0) {
                shared[word] |= bit;
                ++sharedCount;
            }
        });
    }
    // The slots' entries are written once each, in slot order (which is
    // eachSlot's): slots it passes over are left unfilled, for PhraseOf,
    // which finds them bad at their first use.
    slotBase = phrases.size();
    phrases.reserve(slotBase + slots + sharedCount);
    info.reserve(slotBase + slots + sharedCount);
    Phrase unfilled;
    unfilled.flatDepth = kUnfilled;
    const auto fillTo = [&](size_t index) {
        while (phrases.size() < slotBase + index) {
            phrases.push_back(unfilled);
            info.emplace_back();
        }
    };
    std::vector<uint32_t> sharedSlots;  // their entries are copied once all are made
    uint64_t codedBytes = 0;            // of the compressed phrases made
    eachSlot([&](uint32_t index, uint64_t header) {
        fillTo(index);
        const bool mapped = !ascending && header + 2 <= cdicSize &&
                            ((shared[static_cast<size_t>(header >> 6)] >> (header & 63)) & 1) != 0;
        phrases.emplace_back();
        info.emplace_back();
        const size_t own = slotBase + index;
        if (slotPhrase[index] != kUnknown || mapped) {
            // Met before by the plain forms (filled at its first use), or
            // another's (filled below).
            phrases[own] = unfilled;
            if (slotPhrase[index] == kUnknown) sharedSlots.push_back(index);
            return;
        }
        const bool made = header + 2 <= cdicSize && ReadPhrase(header, phrases[own], info[own]);
        slotPhrase[index] = made ? static_cast<uint32_t>(own) : kBadPhrase;
        if (made && info[own].kind == kCompressed) codedBytes += info[own].bitsLen;
    });
    fillTo(slots);
    // Sub-phrases are listed once per compressed phrase: a real book's
    // codes average more than four bits, so the list is sized once; past
    // that it grows as it would.
    kids.reserve(kids.size() + static_cast<size_t>(std::min<uint64_t>(2 * codedBytes, kReservedKids)));
    // The phrases at shared headers follow the slots' own.
    phraseAt.Reserve(sharedCount);
    for (const uint32_t index : sharedSlots) {
        uint64_t header = 0;
        SlotHeader(index, header);
        const uint32_t id = PhraseAt(header);
        slotPhrase[index] = id;
        if (info[id].kind != kCompressed) phrases[slotBase + index] = phrases[id];
    }
}

// Each slot's phrase made and expanded in slot order; on false the decoder
// is left as it was built. Expanded in another
// order, a phrase comes out the same unless its expansion met the nesting
// limit (which a phrase lower than the limit can never meet, whatever was
// expanded before it; a phrase that contains itself is as high as can be)
// or the kept expansions' limit (which, not met here, is not met by the
// fewer phrases records expand): Memoize marks both.
bool HuffDecompressor::ShareTables() {
    if (Error() || !dense || phrasesMade || phrases.size() > 1) return false;
    if (kFastLoop && !plainLoop && !phrasesMade) {
        MakeAllPhrases();
        phrasesMade = true;
    }
    for (size_t index = 0; index < slotPhrase.size(); ++index) {
        const uint32_t id = PhraseOf(static_cast<uint32_t>(index));
        if (info[id].kind == kCompressed) Memoize(id, 0);
        if (phrasesMade && id != slotBase + index) phrases[slotBase + index] = phrases[id];
    }
    if (!orderSensitive) return true;
    // Records in order would meet the phrases at first use, as built.
    ForgetPhrases();
    return false;
}

// Phrase index i is slot i mod 2^cdicBits of CDIC record i >> cdicBits. The
// slot's offset entry is read at the record's own start in the dictionary
// data, wherever the next record starts; it must lie inside the data.
uint32_t HuffDecompressor::ResolveSlot(uint32_t index) {
    uint64_t header = 0;
    return SlotHeader(index, header) ? PhraseAt(header) : kBadPhrase;
}

// The header position slot `index` points at; false when its record or its
// offset entry lies outside the data.
bool HuffDecompressor::SlotHeader(uint32_t index, uint64_t& header) const {
    if (cdicBits >= 32) return false;
    const uint32_t record = index >> cdicBits;
    if (record >= cdicCount || recordStart[record] == kNoRecord) return false;
    const uint64_t start = recordStart[record];
    const uint64_t slot = index & ((uint64_t(1) << cdicBits) - 1);
    const uint64_t entry = start + kCdicHeaderSize + 2 * slot;
    if (entry + 2 > cdicSize) return false;
    header = start + kCdicHeaderSize + ReadU16BE(cdicData + entry);
    return true;
}

inline uint32_t HuffDecompressor::PhraseOf(uint32_t index) {
    if (dense) {
        if (index >= slotPhrase.size()) return kBadPhrase;
        uint32_t& id = slotPhrase[index];
        if (id == kUnknown) id = ResolveSlot(index);
        return id;
    }
    return ResolveSlot(index);
}

// The code at the front of a 32-bit window: its length and phrase index.
// kLookupBadCode: no code length can be found (nothing may be consumed).
// The loops pass the tables from locals: stores of text bytes could alias
// the members, which would then be loaded again for every code.
static inline int LookupIn(const uint32_t* cache, const uint32_t* base, uint32_t w, uint32_t& length,
                           uint32_t& index) {
    const uint32_t entry = cache[w >> 24];
    length = entry & 0x1F;
    uint32_t code, maxcode;
    if ((entry & 0x80) != 0 && length != 0) {
        code = w >> (32 - length);
        maxcode = entry >> 8;
    } else {
        if (length == 0) return kLookupBadCode;
        code = w >> (32 - length);
        while (base[2 * length - 2] > code) {
            if (++length > 32) return kLookupBadCode;
            code = w >> (32 - length);
        }
        maxcode = base[2 * length - 1];
    }
    index = maxcode - code;
    return kLookupOk;
}

inline int HuffDecompressor::Lookup(uint32_t w, uint32_t& length, uint32_t& index) const {
    return LookupIn(cacheTable, baseTable, w, length, index);
}

// A compressed phrase's code bits, read where they stand in the dictionary
// (which has kSlack readable bytes behind it): the bits past its last one
// read as zeros, as they would from a copy with zero bytes behind it,
// without a copy per phrase.
struct HuffDecompressor::PhraseBits {
    PhraseBits(const unsigned char* data, uint32_t size) : data(data), count(uint64_t{size} * 8) {}

    uint64_t Left() const { return pos < count ? count - pos : 0; }
    // The next 32 bits; valid while bits are left (the 8 bytes loaded then
    // start inside the phrase, so they end within the slack).
    uint32_t Peek32() const {
        uint64_t v;
        memcpy(&v, data + (pos >> 3), 8);
        v = __builtin_bswap64(v) << (pos & 7);
        const uint64_t left = count - pos;
        if (left < 64) v &= ~uint64_t{0} << (64 - left);
        return static_cast<uint32_t>(v >> 32);
    }
    // Consumes n bits; false when that passes the last one.
    bool Eat(uint32_t n) {
        pos += n;
        return pos <= count;
    }

    const unsigned char* data;
    uint64_t count;
    uint64_t pos = 0;
};

// Decodes one code at the reader's position into a phrase. kCodeEnd: the
// code runs past the last bit; kCodeBad: the code or its phrase lies outside
// the tables or the dictionary.
inline int HuffDecompressor::NextPhrase(PhraseBits& reader, uint32_t& phrase) {
    uint32_t length = 0, index = 0;
    if (Lookup(reader.Peek32(), length, index) == kLookupBadCode) return kCodeBad;
    if (!reader.Eat(length)) return kCodeEnd;
    phrase = PhraseOf(index);
    return phrase != kBadPhrase ? kCodeOk : kCodeBad;
}

// The fast table's copy of a slot's phrase where that is another's, made at
// the slot's first use: the phrase is expanded then (as the plain form
// would on meeting it), and from then on it never changes.
void HuffDecompressor::FillFlat(uint32_t index) {
    const uint32_t id = PhraseOf(index);
    if (info[id].kind == kCompressed) Memoize(id, 0);
    phrases[slotBase + index] = phrases[id];
}

unsigned long HuffDecompressor::SizeOfTrailingEntries(const unsigned char* data, unsigned long size) const {
    return static_cast<unsigned long>(::SizeOfTrailingEntries(data, size, extraFlags));
}

unsigned long HuffDecompressor::ReadVariableWidthIntegerBE(const unsigned char* data, unsigned long size) const {
    return static_cast<unsigned long>(::ReadVariableWidthIntegerBE(data, size));
}

// `buffer` holds the record's inLen bytes, kBitsSlack bytes, then room for
// outCap + kSlack bytes of scratch output: phrases are moved in whole words
// that may reach past the text, and only the text itself is copied to out,
// so the caller's bytes beyond it stay as they were.
unsigned long HuffDecompressor::DecodeRecord(Cursor& run, unsigned char* buffer, size_t inLen, char* out, size_t outCap) {
    char* const scratch = reinterpret_cast<char*>(buffer + inLen + kBitsSlack);
    run.outBegin = run.outCursor = scratch;
    run.outEnd = scratch + outCap;
    const uint64_t trailing = ::SizeOfTrailingEntries(buffer, inLen, extraFlags);
    if (trailing >= inLen) {
        run.error = 1;
    } else {
        // Past its last bit a record reads as zeros, its trailing entries too.
        memset(buffer + (inLen - trailing), 0, static_cast<size_t>(trailing) + kBitsSlack);
        run.walkBudget = kWalkStepsPerByte * (static_cast<uint64_t>(inLen) + outCap) + kWalkStepsExtra;
        run.abortRecord = false;
        try {
            const uint64_t count = 8 * (static_cast<uint64_t>(inLen) - trailing);
            if (kFastLoop && !plainLoop && dense) {
                if (!phrasesMade) {
                    MakeAllPhrases();
                    phrasesMade = true;
                }
                DecodeBitsFast(run, buffer, count);
            } else {
                DecodeBits(run, buffer, 0, count, 0);
            }
        } catch (...) {
            run.outBegin = run.outEnd = run.outCursor = nullptr;
            throw;
        }
    }
    const size_t written = static_cast<size_t>(run.outCursor - run.outBegin);
    if (written != 0) memcpy(out, scratch, written);
    run.outBegin = out;
    run.outCursor = out + written;
    run.outEnd = out + outCap;
    return static_cast<unsigned long>(written);
}

// The record, the window's slack and the scratch output in one block, kept
// from record to record (they are of about one size).
unsigned char* HuffDecompressor::RecordRoom(Cursor& run, size_t inLen, size_t outCap) {
    // Sizes that do not add up in size_t: as a failed allocation.
    if (inLen > SIZE_MAX - kBitsSlack - kSlack || outCap > SIZE_MAX - kBitsSlack - kSlack - inLen) return nullptr;
    const size_t need = inLen + kBitsSlack + outCap + kSlack;
    if (need > run.workSize) {
        free(run.work);
        run.workSize = 0;
        run.work = static_cast<unsigned char*>(malloc(need));
        if (run.work != nullptr) run.workSize = need;
    }
    return run.work;
}

unsigned long HuffDecompressor::Decompress(FILE* file, char* out, unsigned long inLen, unsigned long outCap) {
    Cursor& run = ownCursor;
    if (inLen == 0 || run.error == 1) return 0;
    if (out == nullptr) {
        run.outBegin = run.outEnd = run.outCursor = nullptr;
        return 0;
    }
    unsigned char* const room = RecordRoom(run, inLen, outCap);
    if (room == nullptr) return 0;
    if (fread(room, 1, inLen, file) != inLen) {
        run.outBegin = run.outCursor = out;
        run.outEnd = out + outCap;
        return 0;
    }
    return DecodeRecord(run, room, inLen, out, outCap);
}

unsigned long HuffDecompressor::Decompress(const uint8_t* in, size_t inLen, char* out, size_t outCap) {
    return DecompressWith(ownCursor, in, inLen, out, outCap);
}

unsigned long HuffDecompressor::DecompressShared(Cursor& run, const uint8_t* in, size_t inLen, char* out,
                                                 size_t outCap) {
    return DecompressWith(run, in, inLen, out, outCap);
}

unsigned long HuffDecompressor::DecompressWith(Cursor& run, const uint8_t* in, size_t inLen, char* out,
                                               size_t outCap) {
    if (inLen == 0 || run.error == 1 || in == nullptr) return 0;
    if (out == nullptr) {
        run.outBegin = run.outEnd = run.outCursor = nullptr;
        return 0;
    }
    unsigned char* const room = RecordRoom(run, inLen, outCap);
    if (room == nullptr) return 0;
    memcpy(room, in, inLen);
    return DecodeRecord(run, room, inLen, out, outCap);
}

void HuffDecompressor::BitsDecompress(BitReader reader, unsigned long depth) {
    DecodeBits(ownCursor, reader.buffer, reader.bitPos, reader.bitCount, depth);
}

// The plain loop: one code per look-up. The reader's bits are taken through
// a 64-bit window that is reloaded only when fewer than 32 unread bits may
// be left in it: the next code's look-up then waits on a shift, not on a
// load.
void HuffDecompressor::DecodeBits(Cursor& run, const unsigned char* bits, uint64_t pos, uint64_t count, unsigned long depth) {
    if (depth > kMaxDepth) {
        run.error = 1;
        return;
    }
    uint64_t window = 0;
    unsigned used = 64;  // bits taken from the window since it was loaded
    // Held in a local: stores of text bytes could otherwise alias it.
    char* cursor = run.outCursor;
    const uint32_t* const cache = cacheTable;
    const uint32_t* const base = baseTable;
    char* const end = run.outEnd;
    while (pos < count) {
        if (used > 25) {
            window = LoadWindow(bits, pos);
            used = 0;
        }
        uint32_t length = 0, index = 0;
        if (LookupIn(cache, base, static_cast<uint32_t>(window >> 32), length, index) == kLookupBadCode) {
            run.error = 1;
            run.abortRecord = true;
            break;
        }
        pos += length;
        if (pos > count) break;  // the code runs past the last bit
        window <<= length;
        used += length;
        const uint32_t id = PhraseOf(index);
        // A literal, or a compressed phrase whose kept text fits and whose
        // nesting stays within the limit here, is copied whole (a bad
        // phrase never passes: its depth is the lowest there is).
        const Phrase phrase = phrases[id];
        if (static_cast<int64_t>(depth) <= phrase.flatDepth && static_cast<size_t>(end - cursor) >= phrase.len) {
            cursor = Put(cursor, phrase.data, phrase.len);
            continue;
        }
        if (phrase.flatDepth == INT32_MIN) {
            run.error = 1;
            run.abortRecord = true;
            break;
        }
        if (phrase.flatDepth == INT32_MAX) break;  // a literal that does not fit: this level ends
        run.outCursor = cursor;
        Expand(run, id, depth + 1);
        cursor = run.outCursor;
        if (run.abortRecord) break;
    }
    run.outCursor = cursor;
}

// The fast loop for a record (depth 0), equal to DecodeBits over the same
// bits. It is fast because of what each code waits on. The next code can
// be looked up once this one's length is known: here a terminal cache
// entry's length is one byte of a 256-byte table, read straight from the
// window's top byte, where the plain form must first take the whole entry
// apart. And a code's phrase index leads to its text in one load from the
// slots' table of phrases, where the plain form goes from the index to the
// slot's phrase number and from there to the phrase. Other codes, and
// phrases that cannot be copied whole (to be walked, or outside the data),
// take the plain form's way.
void HuffDecompressor::DecodeBitsFast(Cursor& run, const unsigned char* bits, uint64_t count) {
    // The slots' own phrases; reloaded after every call that could make
    // phrases.
    Phrase* table = phrases.data() + slotBase;
    uint64_t pos = 0;
    uint64_t window = 0;
    unsigned used = 64;
    char* cursor = run.outCursor;
    const uint32_t* const cache = cacheTable;
    const uint32_t* const base = baseTable;
    const uint8_t* const lengths = terminalLength;
    char* const end = run.outEnd;
    while (pos < count) {
        if (used > 25) {
            window = LoadWindow(bits, pos);
            used = 0;
        }
        uint32_t length = 0, index = 0;
        const unsigned top = static_cast<unsigned>(window >> 56);
        if (lengths[top] != 0) {
            length = lengths[top];
            index = (cache[top] >> 8) - static_cast<uint32_t>(window >> (64 - length));
        } else if (LookupIn(cache, base, static_cast<uint32_t>(window >> 32), length, index) == kLookupBadCode) {
            run.error = 1;
            run.abortRecord = true;
            break;
        }
        pos += length;
        if (pos > count) break;  // the code runs past the last bit
        window <<= length;
        used += length;
        Phrase phrase = index < slots ? table[index] : Phrase{};
        if (0 <= phrase.flatDepth && static_cast<size_t>(end - cursor) >= phrase.len) {
            cursor = Put(cursor, phrase.data, phrase.len);
            continue;
        }
        if (phrase.flatDepth == kUnfilled) {
            FillFlat(index);
            table = phrases.data() + slotBase;
            phrase = table[index];
            if (0 <= phrase.flatDepth && static_cast<size_t>(end - cursor) >= phrase.len) {
                cursor = Put(cursor, phrase.data, phrase.len);
                continue;
            }
        }
        if (phrase.flatDepth == INT32_MIN) {
            run.error = 1;
            run.abortRecord = true;
            break;
        }
        if (phrase.flatDepth == INT32_MAX) break;  // a literal that does not fit: this level ends
        run.outCursor = cursor;
        Expand(run, PhraseOf(index), 1);
        table = phrases.data() + slotBase;
        cursor = run.outCursor;
        if (run.abortRecord) break;
    }
    run.outCursor = cursor;
}

// A compressed phrase at the given depth: copied whole when it can be,
// otherwise its sub-phrases are played one by one as its own bits would be.
//
// Played piece by piece, a phrase whose nesting stays within the limit has
// no effect but the bytes it writes; when the room left is below the least
// in which it writes anything, it is passed over at once. Without this, a
// phrase far longer than the record would be walked to its last leaf.
void HuffDecompressor::Expand(Cursor& run, uint32_t id, unsigned long depth) {
    if (info[id].kind == kCompressed) Memoize(id, 0);
    const Phrase& p = phrases[id];
    const size_t room = static_cast<size_t>(run.outEnd - run.outCursor);
    if (static_cast<int64_t>(depth) - 1 <= p.flatDepth && room >= p.len) {
        run.outCursor = Put(run.outCursor, p.data, p.len);
        return;
    }
    const PhraseInfo& pi = info[id];
    if (pi.height != kDeep && depth + pi.height <= kMaxDepth && room < pi.firstWrite) return;
    Walk(run, id, depth);
}

void HuffDecompressor::Walk(Cursor& run, uint32_t id, unsigned long depth) {
    if (depth > kMaxDepth) {
        run.error = 1;
        return;
    }
    for (uint32_t k = info[id].kidsBegin; k < info[id].kidsEnd; ++k) {
        if (run.walkBudget == 0) {
            run.abortRecord = true;
            return;
        }
        --run.walkBudget;
        const uint32_t kid = kids[k];
        if (kid == kBadKid) {
            run.error = 1;
            run.abortRecord = true;
            return;
        }
        if (info[kid].kind == kLiteral) {
            const Phrase& c = phrases[kid];
            if (static_cast<size_t>(run.outEnd - run.outCursor) < c.len) return;
            run.outCursor = Put(run.outCursor, c.data, c.len);
        } else {
            Expand(run, kid, depth + 1);
            if (run.abortRecord) return;
        }
    }
}

// Expands a compressed phrase once: decodes its bits into the list of its
// sub-phrases (expanding those first), and keeps its whole text when every
// part is known and the text is not too long. buildDepth counts the phrases
// being expanded around this one; past the nesting limit they are left for
// later and this phrase counts as too deep to copy. Phrases are named by
// number throughout: decoding a part may make new phrases, which moves them.
void HuffDecompressor::Memoize(uint32_t id, unsigned long buildDepth) {
    info[id].kind = kBuilding;
    // This phrase's parts go on top of the shared stack; the parts of the
    // phrases expanded meanwhile come and go above them.
    const size_t base = kidStack.size();
    unsigned height = 0;
    bool whole = true;
    size_t total = 0;
    // Up to the first non-empty literal (which ends the phrase's level when
    // it does not fit), any part may write first.
    uint32_t firstWrite = UINT32_MAX;
    bool stopSeen = false;
    {
        PhraseBits reader(cdicData + info[id].bitsAt, info[id].bitsLen);
        while (reader.Left() != 0) {
            uint32_t c = kBadPhrase;
            const int r = NextPhrase(reader, c);
            if (r == kCodeEnd) break;
            if (r == kCodeBad) {
                kidStack.push_back(kBadKid);
                whole = false;
                if (!stopSeen) firstWrite = 0;  // reached at any room: it has an effect
                break;
            }
            // A literal is the one phrase copied whole at any depth: its
            // kind is read from the phrase the text comes from anyway.
            if (phrases[c].flatDepth == INT32_MAX) {
                const uint32_t len = phrases[c].len;
                total += len;
                if (!stopSeen && len != 0) {
                    firstWrite = std::min(firstWrite, len);
                    stopSeen = true;
                }
            } else {
                if (info[c].kind == kCompressed && buildDepth < kMaxDepth) Memoize(c, buildDepth + 1);
                if (info[c].kind == kReady) {
                    height = std::max<unsigned>(height, std::min<unsigned>(info[c].height + 1u, kDeep));
                    whole = whole && phrases[c].flatDepth >= 0;
                    total += phrases[c].len;
                    if (!stopSeen) firstWrite = std::min(firstWrite, info[c].firstWrite);
                } else {
                    height = kDeep;
                    whole = false;
                    if (!stopSeen) firstWrite = 0;
                }
            }
            kidStack.push_back(c);
            if (total > kMaxMemo) whole = false;
        }
    }
    PhraseInfo& pi = info[id];
    pi.kidsBegin = static_cast<uint32_t>(kids.size());
    kids.insert(kids.end(), kidStack.begin() + static_cast<ptrdiff_t>(base), kidStack.end());
    pi.kidsEnd = static_cast<uint32_t>(kids.size());
    kidStack.resize(base);
    pi.height = static_cast<uint8_t>(height);
    pi.firstWrite = height == kDeep ? 0 : firstWrite;
    // Expanded from elsewhere, a phrase this high (or one that contains
    // itself, or sits below one left for later) could meet the nesting limit
    // at another depth; one refused by the full memory could be kept.
    if (height >= kMaxDepth || (whole && memoUsed + total > memoLimit)) orderSensitive = true;
    Phrase& p = phrases[id];
    p.flatDepth = -1;
    p.len = 0;
    if (whole && height < kMaxDepth && memoUsed + total <= memoLimit) {
        // An empty expansion points at the dictionary: every text pointer
        // must have 16 readable bytes behind it.
        // Parts move as in the record loop: a short one as one word that
        // may reach past the text, into the block's free room or its slack.
        unsigned char* text = total != 0 ? MemoAlloc(total) : cdicData;
        char* at = reinterpret_cast<char*>(text);
        for (uint32_t k = pi.kidsBegin; k < pi.kidsEnd; ++k) {
            const Phrase& c = phrases[kids[k]];
            if (c.len != 0) at = Put(at, c.data, c.len);
        }
        p.data = text;
        p.len = static_cast<uint32_t>(total);
        p.flatDepth = static_cast<int32_t>(kMaxDepth) - 1 - static_cast<int32_t>(height);
    }
    pi.kind = kReady;
}

unsigned char* HuffDecompressor::MemoAlloc(size_t n) {
    if (n > memoRoom) {
        const size_t doubled = kFirstMemoBlock << std::min<size_t>(memoBlocks.size(), 5);
        const size_t size = std::max(n, std::min(doubled, kMemoBlock));
        // Owned before the list grows, which may run out of memory. calloc
        // hands out zero pages as they are first touched: a block's unused
        // part costs no page faults, as zeroing it with new[]() would.
        std::unique_ptr<unsigned char, FreeBlock> block(static_cast<unsigned char*>(calloc(size + kSlack, 1)));
        if (block == nullptr) throw std::bad_alloc();
        unsigned char* const start = block.get();
        memoBlocks.push_back(std::move(block));
        memoCursor = start;
        memoRoom = size;
    }
    unsigned char* at = memoCursor;
    memoCursor += n;
    memoRoom -= n;
    memoUsed += n;
    return at;
}
