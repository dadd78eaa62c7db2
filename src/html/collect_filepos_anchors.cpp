#include <algorithm>

#include "html/decimal_value.h"
#include "html/filepos_passes.h"
#include "html/tag_patterns.h"
#include "html/tag_scanner.h"

void CollectFileposAnchors(const char* text, size_t size, FileposPositions& positions) {
    // Only a whole tag can name a position, so the matcher sees just the
    // tags that hold the attribute, never the text between them.
    TagScanner tags(text, size, "filepos=");
    size_t open = 0;
    size_t close = 0;
    DigitSpan digits;
    while (tags.Next(open, close)) {
        if (!MatchAnchorTag(text + open, close + 1 - open, digits)) continue;
        const char* first = text + open + digits.at;
        bool fits = true;
        const int32_t position = DecimalValue(first, first + digits.count, fits);
        if (positions.empty() || positions.back() != position) positions.push_back(position);
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}
