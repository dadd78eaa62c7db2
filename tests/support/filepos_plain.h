// The older format's text passes in their plain form, each over the text
// the one before made: the oracles that the one-pass layout and the pieces
// are held to (by the tests and the text-passes fuzzer).
#pragma once

#include <string>
#include <vector>

#include "html/filepos_passes.h"
#include "html/picture_references.h"

namespace testbook {

// The text with an anchor before each byte `anchors` names, its links
// found again on that text and rewritten, cut after its last "</html>".
std::string AnchoredAndLinkedPlain(const std::string& text, FileposPositions anchors);

// `edits` (ascending, apart) applied to a copy of the text.
std::string EditsApplied(const std::string& text, const std::vector<TextEdit>& edits);

// AnchoredAndLinkedPlain, then the picture edits found on its result and
// applied: the older format's final text.
std::string FileposPassesPlain(const std::string& text, const FileposPositions& anchors,
                               const std::vector<std::string>& imageNames);

}  // namespace testbook
