/*
 * Runs the text passes one after another, each on the whole output of the one before: anchors go
 * in, links are found and replaced, then picture edits are applied. Positions found by a pass
 * count from the text that pass was given, so the passes cannot change places.
 */
#include "support/filepos_plain.h"

namespace testbook {

std::string AnchoredAndLinkedPlain(const std::string& text, FileposPositions anchors) {
    std::string anchored = text;
    InsertFileposAnchors(anchored, anchors);
    std::vector<FileposLink> links;
    size_t htmlEnd = 0;
    const size_t last = FindFileposLinks(anchored.data(), anchored.size(), links, htmlEnd);
    std::string out;
    AppendWithLinksReplaced(anchored.data(), links, last, out);
    return out;
}

std::string EditsApplied(const std::string& text, const std::vector<TextEdit>& edits) {
    std::string out;
    size_t kept = 0;
    for (const TextEdit& e : edits) {
        // Copies the text between two edits, so edits must be ascending and apart or the length
        // would wrap round. Replacing 2 to 4 of "abcdef" by "XY" gives "abXYef".
        out.append(text, kept, e.open - kept);
        out += e.text;
        kept = e.end;
    }
    return out.append(text, kept, std::string::npos);
}

std::string FileposPassesPlain(const std::string& text, const FileposPositions& anchors,
                               const std::vector<std::string>& imageNames) {
    const std::string linked = AnchoredAndLinkedPlain(text, anchors);
    return EditsApplied(linked, PictureReferenceEdits(linked.data(), linked.size(), imageNames));
}

}  // namespace testbook
