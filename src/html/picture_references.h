// The picture and cover tags of the final UTF-8 HTML text: image tags that
// carry a recindex attribute, and cover tags, become <img src="..." />
// elements that name the extracted picture files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "html/tag_openings.h"
#include "html/tag_scanner.h"

// One span [open, end) of the text and what replaces it.
struct TextEdit {
    size_t open;
    size_t end;
    std::string text;
};

// The tags the two passes read, each list ascending: every closed tag
// holding "recindex=" (matching or not), and every '<' that starts like a
// cover tag, up to the next '<' (or the text's end); and every '<' of the
// text, which the cover pass meets.
struct PictureTagsRead {
    std::vector<TagSpan> images;
    std::vector<TagSpan> covers;
    TagOpenings openings;
};

// The edits of every picture and cover tag, ascending and non-overlapping.
// imageNames[K] names the K-th picture; entry 0 is the cover (an empty or
// missing entry 0 stands for "invalid.jpg" in cover tags). With `read`,
// also the tags the passes read on the text.
std::vector<TextEdit> PictureReferenceEdits(const char* text, size_t size, const std::vector<std::string>& imageNames,
                                            PictureTagsRead* read = nullptr);
// Whether no tag can have a picture by these names: no cover and no image
// records (entry 0 alone, empty), so the passes need not run.
inline bool NoTagHasAPicture(const std::vector<std::string>& imageNames) {
    return imageNames.size() == 1 && imageNames[0].empty();
}

// The same with the tags holding "recindex=" already found on a text of
// which text[0, size) is the start (CollectAnchorsAndLinks): those that end
// inside it are the tags the image pass reads.
std::vector<TextEdit> PictureReferenceEdits(const char* text, size_t size, const std::vector<std::string>& imageNames,
                                            const std::vector<TagSpan>& imageTags, PictureTagsRead* read);
