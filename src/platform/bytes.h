// A view of bytes taken from the book, and the integer readers over it.
// Every integer of the Palm database, record 0, EXTH, the HUFF and CDIC
// headers and the KF8 indexes is big-endian; only the HUFF record's two code
// tables are little-endian. Readers never look outside the view: a field
// that the view cannot hold reads as absent (the *At forms give false) or,
// for the plain forms, as zero, as the bytes a short file cannot deliver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct ByteView {
    const uint8_t* data = nullptr;
    size_t size = 0;

    ByteView() = default;
    ByteView(const uint8_t* d, size_t n) : data(d), size(n) {}
    ByteView(const char* d, size_t n) : data(reinterpret_cast<const uint8_t*>(d)), size(n) {}

    // True when [offset, offset + length) lies inside the view; written so
    // that no sum can wrap.
    bool Holds(uint64_t offset, uint64_t length) const {
        return offset <= size && length <= size - offset;
    }
    // The bytes [offset, offset + length), cut to what the view holds.
    ByteView Sub(uint64_t offset, uint64_t length) const {
        if (offset >= size) return ByteView(data + size, 0);
        const uint64_t room = size - offset;
        return ByteView(data + offset, static_cast<size_t>(length < room ? length : room));
    }
};

inline uint16_t ReadU16BE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t ReadU32BE(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint32_t ReadU32LE(const uint8_t* p) {
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[0]};
}

// Checked readers at an offset of the view: false, value untouched, when the
// field does not fit.
inline bool ReadU16BEAt(ByteView v, uint64_t offset, uint16_t& value) {
    if (!v.Holds(offset, 2)) return false;
    value = ReadU16BE(v.data + offset);
    return true;
}
inline bool ReadU32BEAt(ByteView v, uint64_t offset, uint32_t& value) {
    if (!v.Holds(offset, 4)) return false;
    value = ReadU32BE(v.data + offset);
    return true;
}
inline bool ReadU32LEAt(ByteView v, uint64_t offset, uint32_t& value) {
    if (!v.Holds(offset, 4)) return false;
    value = ReadU32LE(v.data + offset);
    return true;
}

// Zero-filled readers: the bytes past the view's end count as zero (the
// check is written so that no offset near the top wraps back into the view).
inline uint16_t U16BEOrZero(ByteView v, uint64_t offset) {
    uint8_t b[2] = {0, 0};
    for (unsigned i = 0; i < 2; ++i) if (v.Holds(offset, i + 1)) b[i] = v.data[offset + i];
    return ReadU16BE(b);
}
inline uint32_t U32BEOrZero(ByteView v, uint64_t offset) {
    uint8_t b[4] = {0, 0, 0, 0};
    for (unsigned i = 0; i < 4; ++i) if (v.Holds(offset, i + 1)) b[i] = v.data[offset + i];
    return ReadU32BE(b);
}
