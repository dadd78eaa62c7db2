// A PalmDOC (LZ77) compressor for building test books: literal bytes,
// literal runs for bytes that cannot stand alone, space pairs and
// back-references of 3 to 10 bytes reaching up to 2047 bytes back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testbook {

// One record's text compressed on its own (back-references stay inside it).
std::string PalmDocCompress(const std::string& text);

// The text cut into records of `size` bytes, each compressed.
std::vector<std::string> PalmDocRecords(const std::string& text, size_t size = 4096);

// A PalmDOC book of the text in the given encoding; `after` follows the
// text records (first image record set to the first of them when given).
std::string PalmDocBook(const std::string& text, uint32_t encoding = 65001,
                        const std::vector<std::string>& after = {});

}  // namespace testbook
