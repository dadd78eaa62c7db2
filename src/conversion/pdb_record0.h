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

struct PdbRecord0 {
    bool parsed = false;  // record 0 has been read in this conversion
    // An old e-text whose record 0 is the PalmDOC header alone: `mobi`
    // holds what that header gives, the title is the database name, and
    // the text's encoding and kind (HTML or plain) follow from the text.
    bool plainEText = false;
    Record0Result mobi;   // by ParseRecord0
    Kf8Header kf8;        // by ParseKf8Header
    std::string title;    // the full name's bytes, copied out of record 0 (mobi.hasTitle)
};
