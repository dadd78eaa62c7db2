#include <cstdio>

#include "html/decimal_value.h"
#include "html/filepos_passes.h"
#include "html/tag_scanner.h"

namespace {

std::string AnchorText(int32_t position) {
    char text[40];
    snprintf(text, sizeof text, "%s%d\" />", "<a id=\"filepos", position);
    return text;
}

}  // namespace

void CollectFileposAnchors(const std::string& bookText, FileposAnchorMap& anchors,
                           const FileposPatterns& patterns) {
    // The pattern can only match one whole tag, so it is run on the tags
    // that hold the attribute, never over the text between them.
    const char* text = bookText.data();
    TagScanner tags(text, bookText.size(), "filepos=");
    boost::match_results<const char*> match;
    size_t open = 0;
    size_t close = 0;
    while (tags.Next(open, close)) {
        if (!boost::regex_search(text + open, text + close + 1, match, patterns.anchor)) continue;
        bool fits = true;
        const int32_t position = DecimalValue(match[1].first, match[1].second, fits);
        if (anchors.find(position) == anchors.end()) anchors.emplace(position, AnchorText(position));
    }
}
