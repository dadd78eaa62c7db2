#include "html/filepos_passes.h"

void InsertFileposAnchors(std::string& bookText, FileposAnchorMap& anchors) {
    const size_t length = bookText.size();
    size_t added = 0;
    for (const auto& entry : anchors) {
        if (entry.first < 0) continue;
        if (static_cast<size_t>(entry.first) >= length) break;
        added += entry.second.size();
    }
    if (added == 0) {
        anchors.clear();
        return;
    }

    // One new text, the stretches between anchors copied in ascending order.
    std::string result;
    result.reserve(length + added);
    size_t copied = 0;
    for (const auto& entry : anchors) {
        if (entry.first < 0) continue;
        const size_t at = static_cast<size_t>(entry.first);
        if (at >= length) break;
        result.append(bookText, copied, at - copied);
        result += entry.second;
        copied = at;
    }
    result.append(bookText, copied, length - copied);
    bookText.swap(result);
    anchors.clear();
}
