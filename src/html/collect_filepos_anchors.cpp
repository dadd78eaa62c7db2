#include <algorithm>
#include <cstdint>
#include <vector>

#include "html/decimal_value.h"
#include "html/filepos_passes.h"
#include "html/tag_patterns.h"
#include "html/tag_scanner.h"

bool AnchorOfTag(const char* text, size_t open, size_t close, int32_t& position) {
    DigitSpan digits;
    if (!MatchAnchorTag(text + open, close + 1 - open, digits)) return false;
    const char* first = text + open + digits.at;
    bool fits = true;
    position = DecimalValue(first, first + digits.count, fits);
    return true;
}

namespace {

void SortAndUnique(FileposPositions& positions) {
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

}  // namespace

void CollectFileposAnchors(const char* text, size_t size, FileposPositions& positions) {
    // Only a whole tag can name a position, so the matcher sees just the
    // tags that hold the attribute, never the text between them.
    TagScanner tags(text, size, "filepos=");
    size_t open = 0;
    size_t close = 0;
    int32_t position = 0;
    while (tags.Next(open, close)) {
        if (!AnchorOfTag(text, open, close, position)) continue;
        if (positions.empty() || positions.back() != position) positions.push_back(position);
    }
    SortAndUnique(positions);
}

void CollectAnchorsAndLinks(const char* text, size_t size, FileposPositions& positions,
                            std::vector<FileposLink>& links) {
#ifdef MOBIHTML_PORTABLE
    // The plain form: the two passes (the cut they also find is not needed).
    CollectFileposAnchors(text, size, positions);
    size_t htmlEnd = 0;
    FindFileposLinks(text, size, links, htmlEnd);
#else
    // One scan for both: the link search goes on after each link it finds
    // (after the tag of a whole opening, or inside the tag after the
    // attribute of a footnote link, where the scanner then finds no tag
    // before the next '<'), which is where the scan goes on by itself.
    TagScanner tags(text, size, "filepos=");
    size_t open = 0;
    size_t close = 0;
    int32_t position = 0;
    FileposLink link;
    links.clear();
    while (tags.Next(open, close)) {
        if (AnchorOfTag(text, open, close, position) && (positions.empty() || positions.back() != position)) {
            positions.push_back(position);
        }
        if (LinkOfTag(text, open, close, link)) links.push_back(link);
    }
    SortAndUnique(positions);
#endif
}

void CollectAnchorsAndLinks(const char* text, size_t size, FileposPositions& positions,
                            std::vector<FileposLink>& links, std::vector<TagSpan>& pictureTags) {
    pictureTags.clear();
#ifdef MOBIHTML_PORTABLE
    // The plain form: the scan above, and the picture pass's own.
    CollectAnchorsAndLinks(text, size, positions, links);
    TagScanner pictures(text, size, "recindex=");
    size_t at = 0;
    size_t gt = 0;
    while (pictures.Next(at, gt)) pictureTags.push_back({at, gt + 1});
#else
    // Both keywords end in '=': one walk over the '=' of the text finds the
    // tags of both, where two scans walk it twice.
    TagScanner tags(text, size, "filepos=", "recindex=");
    size_t open = 0;
    size_t close = 0;
    bool filepos = false;
    bool recindex = false;
    int32_t position = 0;
    FileposLink link;
    links.clear();
    while (tags.Next(open, close, filepos, recindex)) {
        if (recindex) pictureTags.push_back({open, close + 1});
        if (!filepos) continue;
        if (AnchorOfTag(text, open, close, position) && (positions.empty() || positions.back() != position)) {
            positions.push_back(position);
        }
        if (LinkOfTag(text, open, close, link)) links.push_back(link);
    }
    SortAndUnique(positions);
#endif
}
