#include "decompress/doc_decompressor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) && !defined(MOBIHTML_PORTABLE)
#define MOBIHTML_PALMDOC_SSE2 1
#include <emmintrin.h>
#endif

#define R16(c) c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c
const unsigned char TOKEN_CODE[256] = {
    0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,  // 0x00 literal, 0x01-0x08 runs
    R16(0), R16(0), R16(0), R16(0), R16(0), R16(0), R16(0),  // 0x10-0x7F literal
    R16(3), R16(3), R16(3), R16(3),                          // 0x80-0xBF back-reference
    R16(2), R16(2), R16(2), R16(2),                          // 0xC0-0xFF space pair
};
#undef R16

// A back-reference's first byte takes the next byte whatever it is, so in a
// stretch of class-3 bytes the first, third, ... begin tokens and the second,
// fourth, ... (and the byte after a stretch of odd length) are second bytes.
// Adding the lowest bit of each stretch that begins on an odd position to the
// class-3 bits clears that stretch; shifted, the sum tells which stretches
// begin on an even position, and the alternate bits are picked by the
// position's parity: a few word operations for 64 bytes, no loop.
uint64_t BackReferenceSecondBytes(uint64_t back) {
    constexpr uint64_t kEven = 0x5555555555555555ull;
    const uint64_t follows = back << 1;
    const uint64_t oddStarts = back & ~kEven & ~follows;
    const uint64_t evenStretches = oddStarts + back;
    return (kEven ^ (evenStretches << 1)) & follows;
}

namespace {

// Bytes readable past the record's copied end (set to a token byte, so a
// scan stops at the end) and writable past the scratch output, for
// whole-word moves.
constexpr size_t kInSlack = 96;
constexpr size_t kOutSlack = 32;
// Stack room for the record and the scratch output of a common record.
constexpr size_t kLocalBytes = 12 * 1024;
// Input left and room left from which a whole 64-byte window needs no tests.
constexpr ptrdiff_t kFarIn = 64 + 16;
constexpr ptrdiff_t kFarOut = 64 * 5 + 16;
// The portable build decodes every window with the careful loop.
#if defined(MOBIHTML_PORTABLE)
constexpr bool kWindowPath = false;
#else
constexpr bool kWindowPath = true;
#endif

inline uint64_t Load8(const unsigned char* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

inline void Store8(unsigned char* p, uint64_t v) { memcpy(p, &v, 8); }

inline void Copy16(unsigned char* d, const unsigned char* s) {
    const uint64_t lo = Load8(s), hi = Load8(s + 8);
    Store8(d, lo);
    Store8(d + 8, hi);
}

// Moves n bytes in 16-byte words (up to 16 bytes more may be written). The
// first word moves whatever n is: most stretches are short, and a test for
// none would be mispredicted half the time.
inline void CopyWords(unsigned char* d, const unsigned char* s, size_t n) {
    Copy16(d, s);
    for (size_t j = 16; j < n; j += 16) Copy16(d + j, s + j);
}

// Over the 64 bytes at p, bit k for byte k: `token` marks the bytes that
// are not plain literals (classes 1, 2 and 3), `back` those of class 3.
inline void ScanTokens(const unsigned char* p, uint64_t& token, uint64_t& back) {
#if defined(MOBIHTML_PALMDOC_SSE2)
    uint64_t high = 0, bit6 = 0, run = 0;
    const __m128i one = _mm_set1_epi8(1), minus1 = _mm_set1_epi8(-1), eight = _mm_set1_epi8(8);
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i t = _mm_sub_epi8(v, one);  // 0..7 exactly for bytes 1..8
        const __m128i r = _mm_and_si128(_mm_cmpgt_epi8(t, minus1), _mm_cmplt_epi8(t, eight));
        high |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(v))) << (16 * k);
        bit6 |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_add_epi8(v, v)))) << (16 * k);
        run |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(r))) << (16 * k);
    }
    token = high | run;
    back = high & ~bit6;
#else
    token = back = 0;
    for (unsigned k = 0; k < 64; ++k) {
        const unsigned cls = TOKEN_CODE[p[k]];
        token |= static_cast<uint64_t>(cls != 0) << k;
        back |= static_cast<uint64_t>(cls == 3) << k;
    }
#endif
}

// The record is decoded into a scratch area with room for whole-word writes
// past the cursor, and only the bytes decoded are copied to out: the caller's
// area beyond them is never touched. The input is scanned 64 bytes at a time
// for token bytes; the plain literals between them are moved in bulk. Words
// are read from the record where it is, as long as kFarIn bytes are left;
// the last ones are copied to a small area padded with token bytes (so that a
// scan stops at the end). `scratch` has room for outCap + kOutSlack bytes.
size_t DecodeRecord(const unsigned char* in, size_t inLen, unsigned char* scratch, char* out, size_t outCap) {
    unsigned char tail[kFarIn + kInSlack];
    const unsigned char* ip = in;  // the next input byte
    const unsigned char* inEnd = in + inLen;
    bool inTail = false;
    unsigned char* o = scratch;
    unsigned char* const outEnd = scratch + outCap;

    while (ip < inEnd) {
        if (!inTail && inEnd - ip < kFarIn) {
            const size_t left = static_cast<size_t>(inEnd - ip);
            memcpy(tail, ip, left);
            memset(tail + left, 0x80, sizeof tail - left);
            ip = tail;
            inEnd = tail + left;
            inTail = true;
        }
        uint64_t token, back;
        ScanTokens(ip, token, back);
        const unsigned char* const window = ip;
        // Far from both ends, no token that starts in the window can run out
        // of input or room (64 input bytes expand to at most 330 output
        // bytes): the window is decoded without those tests.
        if (kWindowPath && inEnd - window >= kFarIn && outEnd - o >= kFarOut) {
            // With the second bytes of back-references known from the masks,
            // `starts` holds exactly the tokens' first bytes and each token
            // clears its bit with one operation: the loop's only chain does
            // not wait for a token's bytes. A literal run ends the window (its
            // bytes may look like tokens); the scan resumes after it.
            uint64_t starts = token & ~BackReferenceSecondBytes(back);
            bool whole = true;
            while (starts != 0) {
                const unsigned char* const at = window + static_cast<unsigned>(__builtin_ctzll(starts));
                starts &= starts - 1;
                CopyWords(o, ip, static_cast<size_t>(at - ip));
                o += at - ip;
                const unsigned c = *at;
                if (c < 0x80) {  // literal run
                    Store8(o, Load8(at + 1));
                    o += c;
                    ip = at + 1 + c;
                    whole = false;
                    break;
                }
                if (c >= 0xC0) {  // space pair
                    o[0] = ' ';
                    o[1] = static_cast<unsigned char>(c ^ 0x80);
                    o += 2;
                    ip = at + 1;
                    continue;
                }
                const unsigned t = (c << 8) | at[1];
                const unsigned len = (t & 7) + 3;
                const size_t distance = (t & 0x3FFF) >> 3;
                // The source's address is compared with the area's start as a
                // number: one subtraction both tests and addresses the copy.
                const uintptr_t from = reinterpret_cast<uintptr_t>(o) - distance;
                if (from >= reinterpret_cast<uintptr_t>(scratch)) {
                    if (distance >= len) {
                        Copy16(o, reinterpret_cast<const unsigned char*>(from));
                    } else if (distance != 0) {
                        const unsigned char* src = o - distance;
                        for (unsigned j = 0; j < len; ++j) o[j] = src[j];
                    } else {
                        memcpy(o, out + (o - scratch), len);
                    }
                    o += len;
                }
                ip = at + 2;
            }
            // Plain literals to the window's end, unless a token ran past it.
            if (whole && ip < window + 64) {
                CopyWords(o, ip, static_cast<size_t>(window + 64 - ip));
                o += window + 64 - ip;
                ip = window + 64;
            }
            continue;
        }
        for (;;) {
            // Plain literals up to the next token byte (or the window's end).
            // With the area full this ends decoding: no token could be written.
            const unsigned char* const at = token != 0 ? window + __builtin_ctzll(token) : window + 64;
            const size_t literals = static_cast<size_t>((at < inEnd ? at : inEnd) - ip);
            const size_t room = static_cast<size_t>(outEnd - o);
            if (literals >= room) {
                CopyWords(o, ip, room);
                o += room;
                goto done;
            }
            CopyWords(o, ip, literals);
            o += literals;
            ip = at;
            if (token == 0) break;
            if (at >= inEnd) goto done;

            const unsigned c = *at;
            if ((back >> (at - window)) & 1) {  // back-reference
                if (at + 1 >= inEnd) goto done;
                const unsigned t = (c << 8) | at[1];
                const unsigned len = (t & 7) + 3;
                if (static_cast<size_t>(outEnd - o) < len) goto done;
                const size_t distance = (t & 0x3FFF) >> 3;
                if (distance <= static_cast<size_t>(o - scratch)) {  // else it reaches before the record
                    if (distance >= len) {
                        if (len <= 8) Store8(o, Load8(o - distance));
                        else Copy16(o, o - distance);
                    } else if (distance != 0) {
                        // Overlapping: each byte copied may be one just written.
                        const unsigned char* src = o - distance;
                        for (unsigned j = 0; j < len; ++j) o[j] = src[j];
                    } else {
                        // Distance 0 copies every byte of the area onto itself.
                        memcpy(o, out + (o - scratch), len);
                    }
                    o += len;
                }
                ip = at + 2;
            } else if (c >= 0xC0) {  // space pair
                if (outEnd - o < 2) goto done;
                o[0] = ' ';
                o[1] = static_cast<unsigned char>(c ^ 0x80);
                o += 2;
                ip = at + 1;
            } else {  // literal run of c bytes
                if (static_cast<size_t>(inEnd - (at + 1)) < c || static_cast<size_t>(outEnd - o) < c) goto done;
                Store8(o, Load8(at + 1));
                o += c;
                ip = at + 1 + c;
            }
            const size_t consumed = static_cast<size_t>(ip - window);
            if (consumed >= 64) break;
            token &= ~uint64_t(0) << consumed;
        }
    }
done:
    const size_t written = static_cast<size_t>(o - scratch);
    if (written != 0) memcpy(out, scratch, written);
    return written;
}

// The scratch area (after the record, for the FILE form) in one block: on
// the stack for records of the usual sizes, else allocated.
class RecordBuffer {
public:
    RecordBuffer(size_t inLen, size_t outCap) {
        // Sizes that do not add up in size_t count as a failed allocation.
        if (outCap > SIZE_MAX - kOutSlack - inLen) return;
        const size_t need = inLen + outCap + kOutSlack;
        data_ = need <= kLocalBytes ? local_ : static_cast<unsigned char*>(malloc(need));
    }
    ~RecordBuffer() {
        if (data_ != local_) free(data_);
    }
    RecordBuffer(const RecordBuffer&) = delete;
    RecordBuffer& operator=(const RecordBuffer&) = delete;
    unsigned char* get() const { return data_; }

private:
    alignas(16) unsigned char local_[kLocalBytes];
    unsigned char* data_ = nullptr;
};

}  // namespace

unsigned long DocDecompressor::Decompress(FILE* file, char* out, unsigned long inLen, unsigned long outCap) {
    if (inLen == 0) return 0;
    RecordBuffer buffer(inLen, outCap);
    if (buffer.get() == nullptr) return 0;
    if (fread(buffer.get(), 1, inLen, file) != inLen || out == nullptr) return 0;
    return static_cast<unsigned long>(DecodeRecord(buffer.get(), inLen, buffer.get() + inLen, out, outCap));
}

unsigned long DocDecompressor::Decompress(const uint8_t* in, size_t inLen, char* out, size_t outCap) {
    if (inLen == 0 || in == nullptr || out == nullptr) return 0;
    RecordBuffer buffer(0, outCap);
    if (buffer.get() == nullptr) return 0;
    return static_cast<unsigned long>(DecodeRecord(in, inLen, buffer.get(), out, outCap));
}
