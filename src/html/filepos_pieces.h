// The older format's page as pieces over its text, where the plain form
// moves the text: the spans of the text between its edits, and the edits'
// own bytes (anchors, rewritten link openings, picture elements) between
// them. A piece per edit and one per span between them, so memory stays a
// few words per edit, whatever the book holds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "html/filepos_passes.h"
#include "html/html_output.h"
#include "html/picture_references.h"
#include "html/tag_openings.h"

// The page's pieces and what they point into besides the text.
struct FileposPieces {
    bool inPieces = false;  // the page is the pieces
    std::vector<HtmlPiece> pieces;
    std::string made;                // the anchors and the links' replacements
    std::vector<TextEdit> pictures;  // the picture and cover elements
    TagOpenings openings;            // every '<' of the text, when the cover pass listed them
};

// Whether inserting `anchors` (ascending, all below the cut) and replacing
// `links` leaves every tag that the picture passes read in text[0, cut)
// (`read`, as PictureReferenceEdits reports them) as it is, so
// that the picture edits found on the text before the anchors are those
// found on the final text, only moved. An edit changes what they find only
// inside such a tag (or a cover tag's reach up to the next '<'): none of
// the bytes an edit brings makes a tag of them.
bool EditsKeepThePictureTags(const PictureTagsRead& read, const FileposPositions& anchors,
                             const std::vector<FileposLink>& links);

// The final text of the older format as pieces: text[0, last) with an
// anchor before each byte named in `anchors` below `last`, the links
// replaced, and the picture edits (ascending, apart, found on text[0, last))
// applied, in page.pieces, which point into text, page.made and
// page.pictures. It equals InsertFileposAnchors, then the links found again
// and rewritten, the cut, and the picture edits found again on that text,
// for a text that AnchorsKeepTheMarkup and EditsKeepThePictureTags hold for.
// False, the page empty, when an anchor falls inside a link or a picture
// edit overlaps a link or an anchor.
bool LayOutFileposPieces(const char* text, const FileposPositions& anchors, const std::vector<FileposLink>& links,
                         size_t last, std::vector<TextEdit> pictures, FileposPieces& page);

// Where the page guard's policy goes in a page given as pieces, when the
// first piece alone tells (PolicyMetaPosition of the whole page reads no
// further): false otherwise, and the page is read whole.
bool PolicyPositionInFirstPiece(const std::vector<HtmlPiece>& page, size_t& at);
