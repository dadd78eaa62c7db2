// A text's edits applied inside the text's own memory, when it has the
// room: the final text is written once, with no second copy of it.
#pragma once

#include <cstddef>
#include <vector>

#include "html/picture_references.h"

// base[at, at + size) is the text; base holds `room` bytes. The edits
// (ascending, non-overlapping, positions from `at`) are applied so that the
// result stands at base[newAt, newAt + newSize). Each stretch of the text
// moves to or past where it stands, so going from the last to the first,
// nothing is overwritten before it has moved. False, and nothing changed,
// when the result does not fit.
bool ApplyEditsInPlace(char* base, size_t room, size_t at, size_t size, const std::vector<TextEdit>& edits,
                       size_t& newAt, size_t& newSize);
