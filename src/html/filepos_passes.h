// The book's text points into itself with filepos attributes, byte offsets
// into the expanded text. Two passes turn them into plain HTML: every named
// position gets an anchor <a id="fileposN"></a> before its byte, and every
// link opening <a filepos=N> becomes <a href="#fileposN">; in other link
// openings the attribute filepos=N becomes href="#fileposN".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TextBlock;

// The positions that the book's tags name, ascending and unique. A position
// costs 4 bytes (a book can name millions); the anchor texts are made only
// as they are inserted.
using FileposPositions = std::vector<int32_t>;

// Collects every position that a tag of the assembled book text names.
// Positions too large for 32 bits stand for INT32_MAX.
void CollectFileposAnchors(const char* text, size_t size, FileposPositions& positions);

// Places an anchor before each byte named, in one pass over the text;
// positions at or past the text's end get none. The list ends empty.
void InsertFileposAnchors(std::string& bookText, FileposPositions& positions);
void InsertFileposAnchors(TextBlock& bookText, FileposPositions& positions);

// Writes the anchor element for a position into out; returns its length.
size_t FileposAnchorText(char (&out)[40], int32_t position);

// A link [open, end) of the book text to rewrite: a whole plain link
// opening (<a filepos=N>), or, for the footnote form, just the
// `filepos=VALUE` attribute span inside the tag. Its position's digits
// without leading zeros are [digits, digits + digitCount).
struct FileposLink {
    size_t open = 0;
    size_t end = 0;
    size_t digits = 0;
    size_t digitCount = 0;
    bool attributeOnly = false;
};

// The next link whose tag opens at or after `from`, plain and footnote
// forms found in one left-to-right pass; false when there is none. A tag
// that the plain form does not take whole is a footnote link when it opens
// with "<a" and a blank, CR or LF, holds no href= attribute, and has a
// filepos= attribute with a value: the last such attribute is the link.
bool FindFileposLink(const char* text, size_t size, size_t from, FileposLink& link);

// The size of what replaces a link.
size_t LinkReplacementSize(const FileposLink& link);

// Appends what replaces a link of `text`.
void AppendLinkReplacement(const char* text, const FileposLink& link, std::string& to);
