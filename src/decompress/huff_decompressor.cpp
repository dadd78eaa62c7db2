#include "decompress/huff_decompressor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decompress/bit_reader.h"
#include "pdb/pdb_util.h"

namespace {

enum PhraseKind : uint8_t {
    kBad,         // offset, header or bytes outside the dictionary
    kLiteral,     // plain text
    kCompressed,  // Huffman-coded, not yet expanded
    kBuilding,    // being expanded (met again: the phrase contains itself)
    kReady,       // expanded: sub-phrases known, text kept when copyable
};

enum CodeResult { kCodeOk, kCodeEnd, kCodeBad };

// Phrase expansion nests at most this deep below a record.
constexpr unsigned long kMaxDepth = 32;
constexpr uint8_t kDeep = 255;  // height of a phrase that nests too deep to matter
constexpr uint32_t kBadKid = UINT32_MAX;
// A whole expansion is kept only up to this size: a longer one exceeds any
// record (record sizes are 16-bit).
constexpr size_t kMaxMemo = size_t(1) << 16;
constexpr size_t kMemoBlock = size_t(1) << 20;
// Bytes readable past every phrase text, and writable past the output end.
constexpr size_t kSlack = 16;

inline uint32_t Be16(const unsigned char* p) { return (uint32_t(p[0]) << 8) | p[1]; }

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

}  // namespace

// What the decoding of every code looks at, kept small.
struct HuffDecompressor::Phrase {
    const unsigned char* data = nullptr;  // text: literal bytes or the kept expansion
    uint32_t len = 0;
    // Deepest reader depth at which the phrase may be copied whole: any for a
    // literal, 31 - height for a kept expansion, -1 when it must be expanded
    // or walked, kBadDepth for a phrase outside the dictionary.
    int32_t flatDepth = INT32_MIN;
};

struct HuffDecompressor::PhraseInfo {
    PhraseKind kind = kBad;
    uint8_t height = 0;  // levels of expansion below its own (kReady)
    const unsigned char* bits = nullptr;  // compressed phrase: its code bits
    uint32_t bitsLen = 0;
    uint32_t kidsBegin = 0;
    uint32_t kidsEnd = 0;
    // The least room in which playing the phrase writes anything (kReady,
    // when its nesting is known); 0 when that is not known.
    uint32_t firstWrite = 0;
};

HuffDecompressor::HuffDecompressor(FILE* file, const_iterator first, const_iterator last, unsigned long cdicEnd,
                                   unsigned long flags)
    : extraFlags(static_cast<uint32_t>(flags)), error(0) {
    // A group is one HUFF record and at least one CDIC record.
    if (last - first < 2) {
        error = 1;
        return;
    }
    const unsigned long huffOffset = *first;
    const unsigned long cdicOffset = *(first + 1);
    const size_t groupCount = static_cast<size_t>(last - first);

    unsigned long cacheOffset = 0, baseOffset = 0, value = 0;
    fseek(file, static_cast<long>(huffOffset + 16), SEEK_SET);
    PdbUtil::ReadUnsignedLongBE(file, cacheOffset);
    PdbUtil::ReadUnsignedLongBE(file, baseOffset);

    cacheTable = new uint32_t[256];
    fseek(file, static_cast<long>(huffOffset + cacheOffset), SEEK_SET);
    for (int k = 0; k < 256; ++k) {
        PdbUtil::ReadUnsignedLongLE(file, value);
        cacheTable[k] = static_cast<uint32_t>(value);
    }
    baseTable = new uint32_t[64];
    fseek(file, static_cast<long>(huffOffset + baseOffset), SEEK_SET);
    for (int k = 0; k < 64; ++k) {
        PdbUtil::ReadUnsignedLongLE(file, value);
        baseTable[k] = static_cast<uint32_t>(value);
    }
    fseek(file, static_cast<long>(cdicOffset + 12), SEEK_SET);
    PdbUtil::ReadUnsignedLongBE(file, value);
    cdicBits = static_cast<uint32_t>(value);

    // The dictionary runs from the first CDIC record to the end of the
    // group; a group that ends before it starts or beyond the file cannot be
    // read whole, and nothing is allocated for it.
    fseek(file, 0, SEEK_END);
    const long fileSize = ftell(file);
    if (fileSize < 0 || cdicEnd < cdicOffset || cdicEnd > static_cast<unsigned long>(fileSize)) {
        error = 1;
        return;
    }
    cdicSize = cdicEnd - cdicOffset;
    // Zero bytes after the dictionary let short phrases move as one 16-byte word.
    cdicData = new unsigned char[cdicSize + kSlack]();
    fseek(file, static_cast<long>(cdicOffset), SEEK_SET);
    if (fread(cdicData, 1, cdicSize, file) != cdicSize) {
        error = 1;
        return;
    }

    cdicCount = static_cast<uint32_t>(groupCount - 1);
    cdicRecords = new unsigned char*[cdicCount];
    std::unique_ptr<unsigned long[]> start(new unsigned long[cdicCount]);
    for (uint32_t k = 0; k < cdicCount; ++k) {
        const unsigned long at = *(first + 1 + k);
        // A record that starts outside the dictionary holds no phrases.
        const bool inside = at >= cdicOffset && at - cdicOffset <= cdicSize;
        start[k] = inside ? at - cdicOffset : cdicSize;
        cdicRecords[k] = inside ? cdicData + start[k] : nullptr;
    }
    if (cdicBits < 32) IndexPhrases(start.get(), cdicCount);
    memoLimit = (size_t(64) << 20) + 16 * static_cast<size_t>(cdicSize);
}

// Locates every phrase slot of every CDIC record once. A slot exists only
// where its offset entry lies inside its record; a phrase whose header or
// bytes would reach past the dictionary is marked bad.
void HuffDecompressor::IndexPhrases(const unsigned long* recordStart, uint32_t count) {
    recordFirst = new uint32_t[count];
    recordSlots = new uint32_t[count];
    uint64_t total = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const unsigned long begin = recordStart[k];
        unsigned long end = cdicSize;
        if (k + 1 < count && recordStart[k + 1] >= begin) end = recordStart[k + 1];
        const unsigned long length = end - begin;
        const uint64_t slots = length >= 16 ? (length - 16) / 2 : 0;
        recordFirst[k] = static_cast<uint32_t>(total);
        recordSlots[k] = static_cast<uint32_t>(std::min<uint64_t>(slots, uint64_t(1) << cdicBits));
        total += recordSlots[k];
    }
    // When the records' slot ranges are not much larger than the slots that
    // exist, phrase index i is entry i itself: record k starts at k << cdicBits.
    const uint64_t span = static_cast<uint64_t>(count) << cdicBits;
    dense = span <= std::max<uint64_t>(uint64_t(1) << 16, 2 * total) && span < (uint64_t(1) << 31);
    if (dense) {
        for (uint32_t k = 0; k < count; ++k) recordFirst[k] = k << cdicBits;
        total = span;
    }
    phraseCount = static_cast<uint32_t>(total);
    phrases = new Phrase[phraseCount];
    info = new PhraseInfo[phraseCount];
    for (uint32_t k = 0; k < count; ++k) {
        const unsigned long begin = recordStart[k];
        for (uint32_t slot = 0; slot < recordSlots[k]; ++slot) {
            Phrase& p = phrases[recordFirst[k] + slot];
            PhraseInfo& pi = info[recordFirst[k] + slot];
            const unsigned long header = begin + 16 + Be16(cdicData + begin + 16 + 2 * slot);
            if (header + 2 > cdicSize) continue;
            const uint32_t h = Be16(cdicData + header);
            const uint32_t n = h & 0x7FFF;
            if (header + 2 + n > cdicSize) continue;
            if (h & 0x8000) {
                pi.kind = kLiteral;
                p.data = cdicData + header + 2;
                p.len = n;
                p.flatDepth = INT32_MAX;
            } else {
                pi.kind = kCompressed;
                pi.bits = cdicData + header + 2;
                pi.bitsLen = n;
                p.flatDepth = -1;
            }
        }
    }
}

HuffDecompressor::~HuffDecompressor() {
    delete[] cacheTable;
    delete[] baseTable;
    delete[] cdicData;
    delete[] cdicRecords;
    delete[] recordFirst;
    delete[] recordSlots;
    delete[] phrases;
    delete[] info;
}

bool HuffDecompressor::Error() const { return error == 1; }

unsigned long HuffDecompressor::Decompress(FILE* file, char* out, unsigned long inLen, unsigned long outCap) {
    if (inLen == 0 || error == 1) return 0;
    if (out == nullptr) {
        outBegin = outEnd = outCursor = nullptr;
        return 0;
    }
    // The record, then a scratch area for the text: phrases are moved in
    // whole words that may reach past the text, and only the text itself is
    // copied to out, so the caller's bytes beyond it stay as they were.
    if (outCap > SIZE_MAX - kSlack - inLen) return 0;  // sizes that do not add up: as a failed allocation
    unsigned char* buffer = static_cast<unsigned char*>(malloc(inLen + outCap + kSlack));
    if (buffer == nullptr) return 0;
    char* const scratch = reinterpret_cast<char*>(buffer + inLen);
    outBegin = outCursor = scratch;
    outEnd = scratch + outCap;
    if (fread(buffer, 1, inLen, file) == inLen) {
        const unsigned long trailing = SizeOfTrailingEntries(buffer, inLen);
        if (trailing >= inLen) {
            error = 1;
        } else {
            // Piecemeal expansion (phrases that do not fit or nest too deep)
            // may cost a bounded multiple of the record's size and room.
            walkBudget = 64 * (static_cast<uint64_t>(inLen) + outCap) + 4096;
            abortRecord = false;
            BitsDecompress(BitReader(buffer, inLen - trailing), 0);
        }
    }
    const size_t written = static_cast<size_t>(outCursor - outBegin);
    if (written != 0) memcpy(out, scratch, written);
    free(buffer);
    outBegin = out;
    outCursor = out + written;
    outEnd = out + outCap;
    return static_cast<unsigned long>(written);
}

unsigned long HuffDecompressor::SizeOfTrailingEntries(const unsigned char* data, unsigned long size) const {
    unsigned long total = 0;
    for (uint32_t flags = extraFlags >> 1; flags != 0; flags >>= 1) {
        if ((flags & 1) != 0 && total < size) total += ReadVariableWidthIntegerBE(data, size - total);
    }
    // Bit 0: the multibyte entry. Its last byte tells, in its low two bits,
    // how many bytes of a character continued in the next record precede it.
    if ((extraFlags & 1) != 0 && total < size) total += (data[size - total - 1] & 3) + 1;
    return total;
}

unsigned long HuffDecompressor::ReadVariableWidthIntegerBE(const unsigned char* data, unsigned long size) const {
    unsigned long value = 0;
    unsigned shift = 0;
    while (size != 0) {
        const unsigned char b = data[size - 1];
        value |= static_cast<unsigned long>(b & 0x7F) << shift;
        shift += 7;
        --size;
        if ((b & 0x80) != 0 || shift >= 28) break;
    }
    return value;
}

enum LookupResult { kLookupOk, kLookupBadCode, kLookupBadPhrase };

// The code at the front of a 32-bit window: its length, and its phrase.
// kLookupBadCode: no code length can be found (nothing may be consumed);
// kLookupBadPhrase: the code's phrase lies outside the dictionary.
// The tables a code look-up reads, copied into a local so that the
// compiler need not reload them after every byte stored.
struct HuffDecompressor::CodeTables {
    const uint32_t* cache;
    const uint32_t* base;
    Phrase* phrases;
    const uint32_t* recordFirst;
    const uint32_t* recordSlots;
    uint32_t phraseCount;
    uint32_t cdicCount;
    uint32_t cdicBits;
    bool dense;

    int Lookup(uint32_t w, uint32_t& length, Phrase*& phrase) const {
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
        const uint32_t index = maxcode - code;
        if (dense) {
            if (index >= phraseCount) return kLookupBadPhrase;
            phrase = &phrases[index];
        } else {
            if (cdicBits >= 32) return kLookupBadPhrase;
            const uint32_t record = index >> cdicBits;
            if (record >= cdicCount) return kLookupBadPhrase;
            const uint32_t slot = index & ((uint32_t(1) << cdicBits) - 1);
            if (slot >= recordSlots[record]) return kLookupBadPhrase;
            phrase = &phrases[recordFirst[record] + slot];
        }
        return kLookupOk;  // the phrase itself may still be a bad one
    }
};

inline int HuffDecompressor::Lookup(uint32_t w, uint32_t& length, Phrase*& phrase) const {
    const CodeTables t{cacheTable, baseTable, phrases, recordFirst, recordSlots, phraseCount, cdicCount, cdicBits, dense};
    return t.Lookup(w, length, phrase);
}

// Decodes one code at the reader's position into a phrase. kCodeEnd: the
// code runs past the last bit; kCodeBad: the code or its phrase lies outside
// the tables or the dictionary.
inline int HuffDecompressor::NextPhrase(BitReader& reader, Phrase*& phrase) const {
    uint32_t length = 0;
    const int r = Lookup(reader.Peek32(), length, phrase);
    if (r == kLookupBadCode) return kCodeBad;
    if (!reader.Eat(length)) return kCodeEnd;
    return r == kLookupOk && phrase->flatDepth != INT32_MIN ? kCodeOk : kCodeBad;
}

// The reader's bits are taken through a 64-bit window that is reloaded
// only when fewer than 32 unread bits may be left in it: the next code's
// look-up then waits on a shift, not on a load.
void HuffDecompressor::BitsDecompress(BitReader reader, unsigned long depth) {
    if (depth > kMaxDepth) {
        error = 1;
        return;
    }
    const unsigned char* const bits = reader.buffer;
    const uint64_t count = reader.bitCount;
    uint64_t pos = reader.bitPos;
    uint64_t window = 0;
    unsigned used = 64;  // bits taken from the window since it was loaded
    // Held in locals: stores of text bytes could otherwise alias them.
    char* cursor = outCursor;
    char* const end = outEnd;
    const CodeTables tables{cacheTable, baseTable, phrases, recordFirst, recordSlots, phraseCount, cdicCount, cdicBits, dense};
    while (pos < count) {
        if (used > 25) {
            uint64_t v;
            memcpy(&v, bits + (pos >> 3), 8);  // eight zero bytes follow the bits
            window = __builtin_bswap64(v) << (pos & 7);
            used = 0;
        }
        uint32_t length = 0;
        Phrase* p = nullptr;
        const int r = tables.Lookup(static_cast<uint32_t>(window >> 32), length, p);
        if (r == kLookupBadCode) {
            error = 1;
            abortRecord = true;
            break;
        }
        pos += length;
        if (pos > count) break;  // the code runs past the last bit
        if (r == kLookupBadPhrase) {
            error = 1;
            abortRecord = true;
            break;
        }
        window <<= length;
        used += length;
        // A literal, or a compressed phrase whose kept text fits and whose
        // nesting stays within the limit here, is copied whole (a bad
        // phrase never passes: its depth is the lowest there is).
        const Phrase phrase = *p;
        if (static_cast<int64_t>(depth) <= phrase.flatDepth && static_cast<size_t>(end - cursor) >= phrase.len) {
            cursor = Put(cursor, phrase.data, phrase.len);
            continue;
        }
        if (phrase.flatDepth == INT32_MIN) {
            error = 1;
            abortRecord = true;
            break;
        }
        if (phrase.flatDepth == INT32_MAX) break;  // a literal that does not fit: this level ends
        outCursor = cursor;
        Expand(p, depth + 1);
        cursor = outCursor;
        if (abortRecord) break;
    }
    outCursor = cursor;
}

inline HuffDecompressor::PhraseInfo& HuffDecompressor::I(const Phrase* p) { return info[p - phrases]; }

// A compressed phrase at the given depth: copied whole when it can be,
// otherwise its sub-phrases are played one by one as its own bits would be.
//
// Played piece by piece, a phrase whose nesting stays within the limit has
// no effect but the bytes it writes; when the room left is below the least
// in which it writes anything, it is passed over at once. Without this, a
// phrase far longer than the record would be walked to its last leaf.
void HuffDecompressor::Expand(Phrase* p, unsigned long depth) {
    if (I(p).kind == kCompressed) Memoize(p, 0);
    const size_t room = static_cast<size_t>(outEnd - outCursor);
    if (static_cast<int64_t>(depth) - 1 <= p->flatDepth && room >= p->len) {
        outCursor = Put(outCursor, p->data, p->len);
        return;
    }
    const PhraseInfo& pi = I(p);
    if (pi.height != kDeep && depth + pi.height <= kMaxDepth && room < pi.firstWrite) return;
    Walk(p, depth);
}

void HuffDecompressor::Walk(Phrase* p, unsigned long depth) {
    if (depth > kMaxDepth) {
        error = 1;
        return;
    }
    for (uint32_t k = I(p).kidsBegin; k < I(p).kidsEnd; ++k) {
        if (walkBudget == 0) {
            abortRecord = true;
            return;
        }
        --walkBudget;
        const uint32_t kid = kids[k];
        if (kid == kBadKid) {
            error = 1;
            abortRecord = true;
            return;
        }
        Phrase* c = &phrases[kid];
        if (I(c).kind == kLiteral) {
            if (static_cast<size_t>(outEnd - outCursor) < c->len) return;
            outCursor = Put(outCursor, c->data, c->len);
        } else {
            Expand(c, depth + 1);
            if (abortRecord) return;
        }
    }
}

// Expands a compressed phrase once: decodes its bits into the list of its
// sub-phrases (expanding those first), and keeps its whole text when every
// part is known and the text is not too long. buildDepth counts the phrases
// being expanded around this one; past the nesting limit they are left for
// later and this phrase counts as too deep to copy.
void HuffDecompressor::Memoize(Phrase* p, unsigned long buildDepth) {
    I(p).kind = kBuilding;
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
        BitReader reader(I(p).bits, I(p).bitsLen);
        while (reader.Left() != 0) {
            Phrase* c = nullptr;
            const int r = NextPhrase(reader, c);
            if (r == kCodeEnd) break;
            if (r == kCodeBad) {
                kidStack.push_back(kBadKid);
                whole = false;
                if (!stopSeen) firstWrite = 0;  // reached at any room: it has an effect
                break;
            }
            if (I(c).kind == kLiteral) {
                total += c->len;
                if (!stopSeen && c->len != 0) {
                    firstWrite = std::min(firstWrite, c->len);
                    stopSeen = true;
                }
            } else {
                if (I(c).kind == kCompressed && buildDepth < kMaxDepth) Memoize(c, buildDepth + 1);
                if (I(c).kind == kReady) {
                    height = std::max<unsigned>(height, std::min<unsigned>(I(c).height + 1u, kDeep));
                    whole = whole && c->flatDepth >= 0;
                    total += c->len;
                    if (!stopSeen) firstWrite = std::min(firstWrite, I(c).firstWrite);
                } else {
                    height = kDeep;
                    whole = false;
                    if (!stopSeen) firstWrite = 0;
                }
            }
            kidStack.push_back(static_cast<uint32_t>(c - phrases));
            if (total > kMaxMemo) whole = false;
        }
    }
    I(p).kidsBegin = static_cast<uint32_t>(kids.size());
    kids.insert(kids.end(), kidStack.begin() + static_cast<ptrdiff_t>(base), kidStack.end());
    I(p).kidsEnd = static_cast<uint32_t>(kids.size());
    kidStack.resize(base);
    I(p).height = static_cast<uint8_t>(height);
    I(p).firstWrite = height == kDeep ? 0 : firstWrite;
    p->flatDepth = -1;
    p->len = 0;
    if (whole && height < kMaxDepth && memoUsed + total <= memoLimit) {
        // An empty expansion points at the dictionary: every text pointer
        // must have 16 readable bytes behind it.
        unsigned char* text = total != 0 ? MemoAlloc(total) : cdicData;
        size_t at = 0;
        for (uint32_t k = I(p).kidsBegin; k < I(p).kidsEnd; ++k) {
            const Phrase& c = phrases[kids[k]];
            if (c.len != 0) memcpy(text + at, c.data, c.len);
            at += c.len;
        }
        p->data = text;
        p->len = static_cast<uint32_t>(total);
        p->flatDepth = static_cast<int32_t>(kMaxDepth) - 1 - static_cast<int32_t>(height);
    }
    I(p).kind = kReady;
}

unsigned char* HuffDecompressor::MemoAlloc(size_t n) {
    if (n > memoRoom) {
        const size_t size = std::max(n, kMemoBlock);
        memoBlocks.emplace_back(new unsigned char[size + kSlack]());
        memoCursor = memoBlocks.back().get();
        memoRoom = size;
    }
    unsigned char* at = memoCursor;
    memoCursor += n;
    memoRoom -= n;
    memoUsed += n;
    return at;
}
