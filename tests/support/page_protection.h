// What the protection of a page may change, checked from outside: a page
// converted with the default (active-content=block) against the same book's
// page converted with active-content=keep.
#pragma once

#include <string>

namespace testbook {

// True when `block` is `keep` with exactly these changes: the content
// policy element once, before any markup of the book (after the prologue
// and the text's leading white space, comments and DOCTYPE, or right after
// the "<head>" of a page of the newer format); "data-" before an
// http-equiv, src, action or href attribute name; "<\/style" for "</style"
// and "]]\>" for the "]]]]><![CDATA[>" of a stylesheet's CDATA section.
// Otherwise false, with what differs and where in `why`.
bool OnlyProtectionDiffers(const std::string& keep, const std::string& block, std::string& why);

}  // namespace testbook
