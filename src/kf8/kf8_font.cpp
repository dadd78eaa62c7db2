// FONT record: "FONT", u32 decoded size, u32 flags (bit 0 zlib, bit 1 XOR),
// u32 data offset, u32 key length, u32 key offset; the data runs to the
// record's end. Obfuscation XORs the first 1040 data bytes with the key,
// repeated; it is undone before inflating.
#include "kf8/kf8_font.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "kf8/kf8_document.h"

namespace {

const uint64_t kHeaderSize = 24;
const uint32_t kZlibFlag = 1;
const uint32_t kXorFlag = 2;
const uint64_t kObfuscatedBytes = 1040;  // the producers obfuscate this much of the data
// The stated size is taken from the book before any byte is inflated; no
// real font comes near this.
const uint64_t kMaxFontSize = uint64_t{64} << 20;
// The output starts this large and doubles as the inflater fills it.
const size_t kFirstOutputBytes = 64 << 10;
// Every book may hold this much of fonts, and this many times its own size
// beyond that.
const uint64_t kFontAllowance = uint64_t{64} << 20;
const uint64_t kFontBytesPerFileByte = 4;

const char kEmbedUrl[] = "kindle:embed:";

const char* FontExtension(const std::string& f) {
    if (f.size() < 4) return nullptr;
    if (f.compare(0, 4, std::string("\x00\x01\x00\x00", 4)) == 0 || f.compare(0, 4, "true") == 0) return "ttf";
    if (f.compare(0, 4, "OTTO") == 0) return "otf";
    if (f.compare(0, 4, "wOFF") == 0) return "woff";
    return nullptr;
}

// Inflates the two pieces of input (the deobfuscated head, then the rest)
// into out, which must come to exactly `size` bytes (at least 1). The
// output grows by doubling as the inflater fills it.
bool Inflate(ByteView head, ByteView rest, uint64_t size, std::string& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    out.resize(static_cast<size_t>(std::min<uint64_t>(size, kFirstOutputBytes)));
    const ByteView pieces[] = {head, rest};
    size_t piece = 0;
    uint64_t used = 0;  // of the current piece
    uint64_t written = 0;
    int rc = Z_OK;
    for (;;) {
        if (z.avail_in == 0) {
            while (piece < 2 && used == pieces[piece].size) {
                ++piece;
                used = 0;
            }
            if (piece == 2) break;  // the input ends before the stream does
            const uInt take = static_cast<uInt>(std::min<uint64_t>(pieces[piece].size - used, UINT32_MAX));
            z.next_in = const_cast<Bytef*>(pieces[piece].data + used);
            z.avail_in = take;
            used += take;
        }
        if (written == out.size() && out.size() < size) {
            out.resize(static_cast<size_t>(std::min<uint64_t>(size, uint64_t{out.size()} * 2)));
        }
        const uInt room = static_cast<uInt>(std::min<uint64_t>(out.size() - written, UINT32_MAX));
        z.next_out = reinterpret_cast<Bytef*>(&out[0]) + written;
        z.avail_out = room;
        rc = inflate(&z, Z_NO_FLUSH);
        written += room - z.avail_out;
        if (rc == Z_STREAM_END) break;
        // No progress with input left: it wants room past the stated size.
        if (rc == Z_BUF_ERROR && z.avail_in > 0) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END || written != size) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace

bool IsFontRecord(ByteView r) {
    return r.size >= 4 && r.data[0] == 'F' && r.data[1] == 'O' && r.data[2] == 'N' && r.data[3] == 'T';
}

FontRecord DecodeFontRecord(ByteView r, uint64_t maxBytes) {
    FontRecord font;
    uint32_t size = 0, flags = 0, dataAt = 0, keyLength = 0, keyAt = 0;
    if (!IsFontRecord(r) || !r.Holds(0, kHeaderSize)) return font;
    ReadU32BEAt(r, 4, size);
    ReadU32BEAt(r, 8, flags);
    ReadU32BEAt(r, 12, dataAt);
    ReadU32BEAt(r, 16, keyLength);
    ReadU32BEAt(r, 20, keyAt);
    if (dataAt > r.size || size > kMaxFontSize) return font;
    const ByteView data = r.Sub(dataAt, r.size - dataAt);
    // Only the obfuscated head is copied; the rest is read where it lies.
    std::string head(reinterpret_cast<const char*>(data.data),
                     static_cast<size_t>(std::min<uint64_t>(data.size, kObfuscatedBytes)));
    if (flags & kXorFlag) {
        if (keyLength == 0 || !r.Holds(keyAt, keyLength)) return font;
        const uint8_t* key = r.data + keyAt;
        for (size_t i = 0; i < head.size(); ++i) head[i] = static_cast<char>(head[i] ^ key[i % keyLength]);
    }
    const ByteView headView(head.data(), head.size());
    const ByteView rest = data.Sub(head.size(), data.size - head.size());
    if (flags & kZlibFlag) {
        if (size == 0 || size > maxBytes || !Inflate(headView, rest, size, font.bytes)) return font;
    } else {
        if (data.size > maxBytes) return font;
        font.bytes = head;
        font.bytes.append(reinterpret_cast<const char*>(rest.data), rest.size);
    }
    const char* ext = FontExtension(font.bytes);
    if (ext == nullptr) {
        font.bytes.clear();
        return font;
    }
    font.extension = ext;
    font.ok = true;
    return font;
}

uint64_t FontBudget(uint64_t fileSize) {
    const uint64_t most = (UINT64_MAX - kFontAllowance) / kFontBytesPerFileByte;
    return kFontAllowance + std::min(fileSize, most) * kFontBytesPerFileByte;
}

std::vector<bool> ReferencedResources(const std::vector<ByteView>& texts, size_t count) {
    std::vector<bool> named(count, false);
    const size_t n = sizeof kEmbedUrl - 1;
    for (const ByteView& t : texts) {
        const char* text = reinterpret_cast<const char*>(t.data);
        const char* end = text + t.size;
        // The URL is found by its first ':' (few bytes of a text are one),
        // a search of one byte that skips most of the text in wide steps,
        // where a search for the whole URL steps through it byte by byte.
        const size_t colon = static_cast<size_t>(strchr(kEmbedUrl, ':') - kEmbedUrl);
        for (const char* at = text; static_cast<size_t>(end - at) >= n;) {
            const char* found = nullptr;
            for (const char* c = at + colon; static_cast<size_t>(end - c) >= n - colon;) {
                c = static_cast<const char*>(memchr(c, ':', static_cast<size_t>(end - c) - (n - colon - 1)));
                if (c == nullptr) break;
                if (memcmp(c - colon, kEmbedUrl, n) == 0) {
                    found = c - colon;
                    break;
                }
                ++c;
            }
            if (found == nullptr) break;
            const char* digits = found + n;
            const char* stop = digits;
            while (stop < end && stop - digits < 13 &&
                   ((*stop >= '0' && *stop <= '9') || (*stop >= 'A' && *stop <= 'V') || (*stop >= 'a' && *stop <= 'v'))) {
                ++stop;
            }
            uint64_t number = 0;
            if (ParseBase32(digits, static_cast<size_t>(stop - digits), number) && number >= 1 && number <= count) {
                named[static_cast<size_t>(number - 1)] = true;
            }
            at = stop;
        }
    }
    return named;
}
