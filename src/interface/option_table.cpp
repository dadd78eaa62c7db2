/*
 * Turns an option's name and text value into an integer field of ConversionOptions. A linear
 * search finds the row, whose word list decides between matching a word and parsing a count. The
 * field is written only after the value has passed, so a refused value changes nothing.
 */
#include "interface/option_table.h"

#include <cstring>

#include "mobihtml/mobi_service.h"

// Adding an option: a field in ConversionOptions, a row here, its line in
// the header's option list.
const OptionRow kOptionTable[] = {
    {"part", {"mobi6", "kf8"}, 0, 0, &ConversionOptions::part},
    {"threads", {nullptr}, 1, kMostThreads, &ConversionOptions::threads},
    {"active-content", {"block", "keep"}, 0, 0, &ConversionOptions::activeContent},
};
// Must stand in this file, where the array's size is known.
const size_t kOptionCount = sizeof kOptionTable / sizeof kOptionTable[0];

namespace {

// A decimal count from least to most, digits only: no sign, no space, no
// overflow past the range.
bool ParseCount(const char* text, int least, int most, int& count) {
    if (*text == '\0') return false;
    int value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        const int digit = *c - '0';
        // Tested before multiplying, so value cannot overflow. With most 64, "64" passes as 6 > 60
        // / 10 is false, while "65" fails as 6 > 59 / 10.
        if (value > (most - digit) / 10) return false;
        value = value * 10 + digit;
    }
    // Checked only at the end, as a prefix may be smaller than the whole number.
    if (value < least) return false;
    count = value;
    return true;
}

}  // namespace

int SetOptionByName(const OptionRow* rows, size_t rowCount, ConversionOptions& options,
                    const char* name, const char* value) {
    if (name == nullptr) return MOBI_ERR_UNKNOWN_OPTION;
    for (size_t r = 0; r < rowCount; ++r) {
        const OptionRow& row = rows[r];
        if (strcmp(row.name, name) != 0) continue;
        if (value == nullptr) return MOBI_ERR_OPTION_VALUE;
        if (row.words[0] == nullptr) {
            int count = 0;
            if (!ParseCount(value, row.least, row.most, count)) return MOBI_ERR_OPTION_VALUE;
            options.*row.field = count;
            return MOBI_OK;
        }
        // The size bound ends the loop for a row using all six slots, which has no null.
        for (size_t w = 0; w < sizeof row.words / sizeof row.words[0] && row.words[w] != nullptr; ++w) {
            if (strcmp(row.words[w], value) == 0) {
                // For "part", "kf8" stores 1.
                options.*row.field = static_cast<int>(w);
                return MOBI_OK;
            }
        }
        return MOBI_ERR_OPTION_VALUE;
    }
    return MOBI_ERR_UNKNOWN_OPTION;
}
