#include <cstdint>
#include <cstring>

#include "html/filepos_passes.h"
#include "platform/text_block.h"

size_t FileposAnchorText(char (&out)[40], int32_t position) {
    // An anchor element that closes: HTML parsers ignore a self-closing slash
    // on "a", which would leave the anchor open over what follows.
    static const char kOpen[] = "<a id=\"filepos";
    static const char kClose[] = "\"></a>";
    size_t n = sizeof kOpen - 1;
    memcpy(out, kOpen, n);
    // The number in decimal, a '-' before a negative one; written here, as
    // a formatted print costs a thousand instructions an anchor.
    uint32_t value = static_cast<uint32_t>(position);
    if (position < 0) {
        out[n++] = '-';
        value = 0u - value;
    }
    char digits[10];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) out[n++] = digits[--count];
    memcpy(out + n, kClose, sizeof kClose - 1);
    return n + sizeof kClose - 1;
}

namespace {

// Grows the text once and writes every byte it grows by, so a text block's
// unfilled growth serves as well as a string's.
template <class Text>
void InsertInto(Text& bookText, FileposPositions& positions) {
    const size_t length = bookText.size();
    char anchor[40];
    size_t added = 0;
    for (const int32_t position : positions) {
        if (position < 0) continue;
        if (static_cast<size_t>(position) >= length) break;
        added += FileposAnchorText(anchor, position);
    }
    if (added != 0) {
        // One pass within the text's own room (growing it at most once):
        // from the highest position down, each stretch moves behind the
        // anchors that precede it, so no byte moves twice and every anchor
        // lands before the byte it names.
        bookText.resize(length + added);
        char* text = bookText.data();
        size_t end = length;
        size_t to = length + added;
        for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
            if (*it < 0 || static_cast<size_t>(*it) >= length) continue;
            const size_t position = static_cast<size_t>(*it);
            const size_t stretch = end - position;
            to -= stretch;
            memmove(text + to, text + position, stretch);
            const size_t n = FileposAnchorText(anchor, *it);
            to -= n;
            memcpy(text + to, anchor, n);
            end = position;
        }
    }
    FileposPositions().swap(positions);
}

}  // namespace

void InsertFileposAnchors(std::string& bookText, FileposPositions& positions) { InsertInto(bookText, positions); }

void InsertFileposAnchors(TextBlock& bookText, FileposPositions& positions) { InsertInto(bookText, positions); }
