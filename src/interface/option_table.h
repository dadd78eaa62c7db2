// The host's options by name: each option is one row of kOptionTable, its
// name, the values it takes and the field of ConversionOptions that holds it.
#pragma once

#include <cstddef>

#include "conversion/conversion_options.h"

struct OptionRow {
    const char* name;
    // A word option takes one of these words (the rest null) and stores the
    // word's place in the list; with no words, the option takes a decimal
    // count from `least` to `most`, digits only.
    const char* words[6];
    int least;
    int most;
    int ConversionOptions::*field;
};

// The library's options, in the order the header documents them.
extern const OptionRow kOptionTable[];
extern const size_t kOptionCount;

// Sets option `name` to `value` by the rows given: MOBI_OK,
// MOBI_ERR_UNKNOWN_OPTION or MOBI_ERR_OPTION_VALUE; on failure `options`
// is left as it was. Null name or value are refused like unknown ones.
int SetOptionByName(const OptionRow* rows, size_t rowCount, ConversionOptions& options,
                    const char* name, const char* value);
