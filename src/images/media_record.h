// Sound and video records among a book's resources: a tag ("AUDI" or
// "VIDE"), then a 32-bit offset (12 in the books seen) of where the
// payload, the media file itself, starts in the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bytes.h"

// Bytes of a record that tell a media record and its payload's place.
constexpr size_t kMediaHeadBytes = 8;
// Bytes of a payload that its extension is read from.
constexpr size_t kMediaSignatureBytes = 12;

// True when the record's first bytes are "AUDI" or "VIDE".
bool IsMediaRecord(ByteView head);

struct MediaPayload {
    bool present = false;  // false when the offset lies outside the record
    uint64_t at = 0;       // from the record's first byte
    uint64_t size = 0;
};

// Where the payload of a media record of `recordSize` bytes lies; `head`
// holds the record's first bytes (the offset field at 4 among them).
MediaPayload MediaPayloadOf(ByteView head, uint64_t recordSize);

// The file extension by the payload's first bytes, as a static string:
// "mp3" (an ID3 tag, or an MPEG audio frame: 0xFF, then a byte whose top
// three bits are set), "m4a" (an "ftyp" box of brand "M4A " or "M4B "),
// "mp4" (any other "ftyp"), "wav" ("RIFF" with "WAVE" at 8), "ogg" ("OggS"),
// else "bin".
const char* MediaExtension(ByteView payloadHead);

