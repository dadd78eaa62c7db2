#include <cstring>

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

    // One pass within the text's own room (growing it at most once): from
    // the highest position down, each stretch moves behind the anchors that
    // precede it, so no byte moves twice and every anchor lands before the
    // byte it names.
    bookText.resize(length + added);
    char* text = &bookText[0];
    size_t end = length;          // bytes [position, end) move next
    size_t to = length + added;   // to where they end
    for (auto it = anchors.rbegin(); it != anchors.rend(); ++it) {
        if (it->first < 0 || static_cast<size_t>(it->first) >= length) continue;
        const size_t position = static_cast<size_t>(it->first);
        const size_t stretch = end - position;
        to -= stretch;
        memmove(text + to, text + position, stretch);
        to -= it->second.size();
        memcpy(text + to, it->second.data(), it->second.size());
        end = position;
    }
    anchors.clear();
}
