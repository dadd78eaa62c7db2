// Record 0 of the open book, parsed once per conversion: the PalmDOC and
// MOBI header fields with the EXTH values, and the newer format's fields.
// Each conversion path keeps its own rule for a field both parsers read (the
// extra-data flags): the older text takes `mobi.extraFlags`, the newer
// format's `kf8.extraFlags`.
#pragma once

#include <cstdint>
#include <string>

#include "kf8/kf8_header.h"
#include "pdb/record0.h"

// Record 0's text encodings that the conversion knows.
constexpr uint32_t kTextEncodingWindows1252 = 1252;
constexpr uint32_t kTextEncodingUtf8 = 65001;

// Converting a combined book's KF8 part, the text's fields (compression,
// text records, Huffman group, extra-data flags, encoding, the newer
// format's fields) come from the part's own record 0, whose record numbers
// count from it (`partBase`); the pictures (first image record, cover), the
// title and the author stay the book's record 0's: the pictures are stored
// once, before the boundary.
struct PdbRecord0 {
    bool parsed = false;  // record 0 has been read in this conversion
    // An old e-text whose record 0 is the PalmDOC header alone: `mobi`
    // holds what that header gives, the title is the database name, and
    // the text's encoding and kind (HTML or plain) follow from the text.
    bool plainEText = false;
    Record0Result mobi;   // by ParseRecord0
    Kf8Header kf8;        // by ParseKf8Header
    std::string title;    // the full name's bytes, copied out of record 0 (mobi.hasTitle)
    uint64_t partBase = 0;  // record number of the converted part's record 0
};
