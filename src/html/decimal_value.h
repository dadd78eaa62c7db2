// Digit strings of the book's attributes as numbers.
#pragma once

#include <cstdint>

// The value of the ASCII digits [first, last); a value too large for a
// signed 32-bit integer gives INT32_MAX and fits becomes false.
inline int32_t DecimalValue(const char* first, const char* last, bool& fits) {
    int64_t value = 0;
    fits = true;
    for (const char* p = first; p != last; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX) {
            fits = false;
            return INT32_MAX;
        }
    }
    return static_cast<int32_t>(value);
}
