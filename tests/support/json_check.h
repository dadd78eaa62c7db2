// A strict check of a JSON text: the grammar of RFC 8259, strings of valid
// UTF-8 without raw control characters, nothing after the value. For the
// metadata object, whose every byte must read back in any JSON reader.
#pragma once

#include <string>

namespace testbook {

// True when `text` is one well-formed JSON value; else false with the
// reason and its offset in `why`.
bool IsStrictJson(const std::string& text, std::string* why = nullptr);

}  // namespace testbook
