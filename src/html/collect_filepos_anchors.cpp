#include <algorithm>

#include "html/decimal_value.h"
#include "html/filepos_passes.h"
#include "html/tag_scanner.h"

namespace {

// Calls add with the position that each tag holding the attribute names.
template <typename Add>
void ForEachNamedPosition(const char* text, size_t size, const FileposPatterns& patterns, Add add) {
    // The pattern can only match one whole tag, so it is run on the tags
    // that hold the attribute, never over the text between them.
    TagScanner tags(text, size, "filepos=");
    boost::match_results<const char*> match;
    size_t open = 0;
    size_t close = 0;
    while (tags.Next(open, close)) {
        if (!boost::regex_search(text + open, text + close + 1, match, patterns.anchor)) continue;
        bool fits = true;
        add(DecimalValue(match[1].first, match[1].second, fits));
    }
}

}  // namespace

void CollectFileposAnchors(const std::string& bookText, FileposPositions& positions,
                           const FileposPatterns& patterns) {
    ForEachNamedPosition(bookText.data(), bookText.size(), patterns, [&positions](int32_t position) {
        if (positions.empty() || positions.back() != position) positions.push_back(position);
    });
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

void CollectFileposAnchors(const char* text, size_t size, FileposPositions& positions) {
    const FileposPatterns patterns;
    ForEachNamedPosition(text, size, patterns, [&positions](int32_t position) {
        if (positions.empty() || positions.back() != position) positions.push_back(position);
    });
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}
