// The open book's metadata as one JSON object, from the record 0 whose
// items are shown, the book's format, the cover of the last conversion and
// the table of contents of the converted part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"

struct TocItem {
    std::string label;      // the book's bytes
    bool labelIsUtf8 = true;  // else Windows-1252
    std::string href;       // "#id" of the converted page
    uint32_t level = 1;     // 1 at the top
};

struct MetadataSource {
    ByteView record0;               // its full name, encoding and EXTH records
    const char* format = "mobi6";   // "mobi6", "kf8", "hybrid" or "textread"
    std::string cover;              // empty: no cover key
    bool hasToc = false;            // false: no toc key
    std::vector<TocItem> toc;
};

// Keys, each present only when the book has the item: title (EXTH 503,
// else the full name), authors (100, a list), publisher (101), description
// (103), isbn (104), subjects (105, a list), date (106), contributors (108,
// a list), rights (109), source (112), asin (113), language (524); then
// format always, cover and toc. A single item given more than once takes
// the first; lists keep the book's order. Windows-1252 values are converted
// to UTF-8; invalid UTF-8 becomes U+FFFD.
std::string MetadataJson(const MetadataSource& source);
