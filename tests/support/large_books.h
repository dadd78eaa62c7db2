// Large books built by the suite's writers, for the tests that want a text
// of hundreds of records in every compression.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testbook {

// The fixture compiler-none.mobi's text with its body repeated to at least
// `size` bytes: the producer's own markup, links and picture tags.
std::string LargeText(size_t size);

// Writes the large text into `dir` as "large-none.mobi", "large-palmdoc.mobi"
// and "large-huffcdic.mobi" (the same text, no pictures) and returns their
// paths in that order.
std::vector<std::string> WriteLargeBooks(const std::string& dir, size_t size = size_t{2} << 20);

}  // namespace testbook
