// The newer format's page as its step leaves it for the HTML file's writer:
// one text, or pieces over the parts and the bytes the document made, kept
// here so that the parts' bytes are copied once only, into the file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "html/html_output.h"
#include "kf8/kf8_assemble.h"

struct Kf8Page {
    std::string text;  // the page, unless inPieces
    bool inPieces = false;
    // The text is the pieces gathered because the guard's check found a
    // name it may make inert: the check need not run again.
    bool mayHoldInert = false;
    // The page in order; with the guard on, no name in it is made inert.
    std::vector<HtmlPiece> pieces;
    size_t headContentAt = 0;  // where the head's content starts, in the page's bytes
    // What the pieces point into: the parts, and with inText the book's
    // text, where they were built, which must outlive the pieces.
    std::unique_ptr<AssembledParts> parts;
    bool inText = false;
    std::vector<char> made;
};
