// The sound and video tags of the older format's text: an <audio>,
// <video>, <source> or <embed> tag that names a media record by
// mediarecindex="K" (or recindex="K") and has no src gets one, naming the
// file written for that record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "html/picture_references.h"

// Media number K (counted as picture numbers are) to the file's path
// relative to the HTML file ("Book_files/media_3.mp3").
using MediaNames = std::map<uint32_t, std::string>;

// Insertions (open == end) of ` src="PATH"` right after the tag name, in
// text order; the path is escaped as picture paths are. A K that names no
// media record, a tag that already has a src, and a tag the text does not
// close get none. Attributes are read quote-aware, names in any case.
std::vector<TextEdit> MediaReferenceEdits(const char* text, size_t size, const MediaNames& media);

// The two edit lists, each ascending and non-overlapping, merged into one;
// at one position an insertion of `b` goes before an edit of `a`.
std::vector<TextEdit> MergeEdits(std::vector<TextEdit> a, std::vector<TextEdit> b);
