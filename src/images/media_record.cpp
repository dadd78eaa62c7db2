/*
 * Recognises sound and video records by their tag, locates the payload through the offset field,
 * and picks an extension from the payload's own first bytes.
 */
#include "images/media_record.h"

#include <cstring>

namespace {

constexpr size_t kTagBytes = 4;
constexpr uint64_t kPayloadOffsetAt = 4;

bool HasAt(ByteView v, uint64_t at, const char* text) {
    const size_t n = strlen(text);
    return v.Holds(at, n) && memcmp(v.data + at, text, n) == 0;
}

}  // namespace

bool IsMediaRecord(ByteView head) { return HasAt(head, 0, "AUDI") || HasAt(head, 0, "VIDE"); }

MediaPayload MediaPayloadOf(ByteView head, uint64_t recordSize) {
    MediaPayload payload;
    uint32_t at = 0;
    if (head.size < kTagBytes || !ReadU32BEAt(head, kPayloadOffsetAt, at)) return payload;
    // An offset at or past the record's end leaves no payload to write.
    if (at >= recordSize) return payload;
    payload.present = true;
    payload.at = at;
    // Cannot wrap, since at is below recordSize here: 100 bytes with offset 12 leave 88.
    payload.size = recordSize - at;
    return payload;
}

const char* MediaExtension(ByteView p) {
    if (HasAt(p, 0, "ID3")) return "mp3";
    // 0xFB passes, as its top three bits are set; 0xD8 masks to 0xC0 and fails.
    if (p.size >= 2 && p.data[0] == 0xFF && (p.data[1] & 0xE0) == 0xE0) return "mp3";
    // A payload that ends before byte 12 has no full brand and counts as mp4.
    if (HasAt(p, 4, "ftyp")) return HasAt(p, 8, "M4A ") || HasAt(p, 8, "M4B ") ? "m4a" : "mp4";
    if (HasAt(p, 0, "RIFF") && HasAt(p, 8, "WAVE")) return "wav";
    if (HasAt(p, 0, "OggS")) return "ogg";
    return "bin";
}
