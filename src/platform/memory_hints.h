// Hints to the system about memory the conversion is about to fill.
#pragma once

#include <cstddef>

// Asks for huge pages over the whole pages of [data, data + size), when the
// area is large enough to hold one: a few faults instead of thousands.
void AdviseHugePages(char* data, size_t size);

// Makes the whole pages of [data, data + expected) ready with one call,
// where filling them page by page would stop at a fault on every page.
// Only for room that will be written up to `expected`.
void PrefaultRoom(char* data, size_t expected);
