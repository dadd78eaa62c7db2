// The named character references of HTML 4 (the XHTML 1.0 entity sets)
// beyond the five every XML reader knows, for pages that must also read as
// XML: a book's markup may use them, an XML reader without the DTD cannot.
#pragma once

#include <cstddef>
#include <cstdint>

// The code point of `&name;` (name without '&' and ';'), false when HTML 4
// does not define it or it is one of amp, lt, gt, quot.
bool HtmlEntityCodePoint(const char* name, size_t size, uint32_t& codePoint);
