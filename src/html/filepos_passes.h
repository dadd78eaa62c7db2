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
struct TagSpan;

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

// The position that the tag text[open, close] names as an anchor target,
// and the link it opens: false when it names none, or opens none.
bool AnchorOfTag(const char* text, size_t open, size_t close, int32_t& position);
bool LinkOfTag(const char* text, size_t open, size_t close, FileposLink& link);

// CollectFileposAnchors and the links FindFileposLink finds one after
// another from the start (each search going on after the last link), in
// one scan of the text.
void CollectAnchorsAndLinks(const char* text, size_t size, FileposPositions& positions,
                            std::vector<FileposLink>& links);
// The same, and in the same walk the tags that hold "recindex=" (what the
// picture pass's TagScanner reports on the text), into pictureTags.
void CollectAnchorsAndLinks(const char* text, size_t size, FileposPositions& positions,
                            std::vector<FileposLink>& links, std::vector<TagSpan>& pictureTags);

// The size of what replaces a link.
size_t LinkReplacementSize(const FileposLink& link);

// Appends what replaces a link of `text`.
void AppendLinkReplacement(const char* text, const FileposLink& link, std::string& to);

// Appends text[0, last) with each of its links (in order, all below
// `last`) replaced.
void AppendWithLinksReplaced(const char* text, const std::vector<FileposLink>& links, size_t last, std::string& to);

// Whether inserting every anchor below `size` into text[0, size) leaves the
// links that FindFileposLink finds, and the last "</html>" at `htmlEnd`
// (SIZE_MAX: none), as they are, only moved: then the anchors and the link
// rewriting can be laid out in one pass over the text instead of one each.
// False when an anchor could change them: it lands inside a stretch free of
// '<' and '>' that holds "filepos=", or inside that "</html>".
bool AnchorsKeepTheMarkup(const char* text, size_t size, const FileposPositions& anchors, size_t htmlEnd);

// The links of text[0, size) in order (FindFileposLink from the start, each
// search going on after the last link) and where the text is cut: after
// the last "</html>" behind the last link, or at its end. htmlEnd is where
// that "</html>" starts (SIZE_MAX: none).
size_t FindFileposLinks(const char* text, size_t size, std::vector<FileposLink>& links, size_t& htmlEnd);
// The same cut for links already found.
size_t TextCut(const char* text, size_t size, const std::vector<FileposLink>& links, size_t& htmlEnd);

// The fast form of InsertFileposAnchors, then the links found again and
// rewritten, for a text that AnchorsKeepTheMarkup holds for: base[0, size)
// with `links` and the cut `last` found on it, laid out inside base's
// `room` bytes as base[at, at + laidOut) in one pass from the last stretch
// to the first, where the plain form moves the whole text twice. False,
// base unchanged, when the result does not fit or a link or an anchor is
// out of place.
bool LayOutAnchorsAndLinks(char* base, size_t room, size_t size, const FileposPositions& anchors,
                           const std::vector<FileposLink>& links, size_t last, size_t& at, size_t& laidOut);
