// FONT records of the newer format: an embedded font, optionally
// obfuscated with an XOR key stored in the record and zlib-compressed.
#pragma once

#include <string>

#include "platform/bytes.h"

struct FontRecord {
    bool ok = false;
    std::string bytes;       // the font file
    const char* extension = "";  // "ttf", "otf" or "woff" by the font's signature
};

// True when the record starts with the "FONT" tag.
bool IsFontRecord(ByteView record);

// The font held by a FONT record; ok is false when the record is cut, its
// key lies outside it, the data does not inflate to the stated size or the
// result is no font of a known kind.
FontRecord DecodeFontRecord(ByteView record);
