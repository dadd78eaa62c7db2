// FONT records of the newer format: an embedded font, optionally
// obfuscated with an XOR key stored in the record and zlib-compressed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"

struct FontRecord {
    bool ok = false;
    std::string bytes;       // the font file
    const char* extension = "";  // "ttf", "otf" or "woff" by the font's signature
};

// True when the record starts with the "FONT" tag.
bool IsFontRecord(ByteView record);

// The font held by a FONT record; ok is false when the record is cut, its
// key lies outside it, the data does not inflate to the stated size, the
// font would take more than `maxBytes`, or the result is no font of a known
// kind. Memory grows with what the inflater writes, never with the size
// the record states, and the work is linear in the record's bytes (zlib
// expands a byte at most about a thousandfold).
FontRecord DecodeFontRecord(ByteView record, uint64_t maxBytes = UINT64_MAX);

// What a book's decoded fonts may take together: a fixed allowance plus a
// multiple of the book file's size. The fonts past it are left out, as a
// font that cannot be decoded is.
uint64_t FontBudget(uint64_t fileSize);

// Which resources (number N from 1, entry N-1) a kindle:embed URL in any of
// the texts names; `count` entries. Only those are worth decoding.
std::vector<bool> ReferencedResources(const std::vector<ByteView>& texts, size_t count);
