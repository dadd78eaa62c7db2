// FONT record: "FONT", u32 decoded size, u32 flags (bit 0 zlib, bit 1 XOR),
// u32 data offset, u32 key length, u32 key offset; the data runs to the
// record's end. Obfuscation XORs the first 1040 data bytes with the key,
// repeated; it is undone before inflating.
#include "kf8/kf8_font.h"

#include <zlib.h>

#include <vector>

namespace {

const uint64_t kHeaderSize = 24;
const uint32_t kZlibFlag = 1;
const uint32_t kXorFlag = 2;
const uint64_t kObfuscatedBytes = 1040;  // the producers obfuscate this much of the data
// The stated size is taken from the book before any byte is inflated; no
// real font comes near this.
const uint64_t kMaxFontSize = uint64_t{64} << 20;

const char* FontExtension(const std::string& f) {
    if (f.size() < 4) return nullptr;
    if (f.compare(0, 4, std::string("\x00\x01\x00\x00", 4)) == 0 || f.compare(0, 4, "true") == 0) return "ttf";
    if (f.compare(0, 4, "OTTO") == 0) return "otf";
    if (f.compare(0, 4, "wOFF") == 0) return "woff";
    return nullptr;
}

bool Inflate(const std::vector<uint8_t>& in, uint64_t size, std::string& out) {
    out.assign(static_cast<size_t>(size), '\0');
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(size);
    const int rc = inflate(&z, Z_FINISH);
    const uint64_t written = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || written != size) return false;
    return true;
}

}  // namespace

bool IsFontRecord(ByteView r) {
    return r.size >= 4 && r.data[0] == 'F' && r.data[1] == 'O' && r.data[2] == 'N' && r.data[3] == 'T';
}

FontRecord DecodeFontRecord(ByteView r) {
    FontRecord font;
    uint32_t size = 0, flags = 0, dataAt = 0, keyLength = 0, keyAt = 0;
    if (!IsFontRecord(r) || !r.Holds(0, kHeaderSize)) return font;
    ReadU32BEAt(r, 4, size);
    ReadU32BEAt(r, 8, flags);
    ReadU32BEAt(r, 12, dataAt);
    ReadU32BEAt(r, 16, keyLength);
    ReadU32BEAt(r, 20, keyAt);
    if (dataAt > r.size || size > kMaxFontSize) return font;
    std::vector<uint8_t> data(r.data + dataAt, r.data + r.size);
    if (flags & kXorFlag) {
        if (keyLength == 0 || !r.Holds(keyAt, keyLength)) return font;
        const uint8_t* key = r.data + keyAt;
        const uint64_t n = data.size() < kObfuscatedBytes ? data.size() : kObfuscatedBytes;
        for (uint64_t i = 0; i < n; ++i) data[static_cast<size_t>(i)] ^= key[i % keyLength];
    }
    if (flags & kZlibFlag) {
        if (size == 0 || !Inflate(data, size, font.bytes)) return font;
    } else {
        font.bytes.assign(data.begin(), data.end());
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
