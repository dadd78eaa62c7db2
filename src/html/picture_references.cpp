#include "html/picture_references.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "html/decimal_value.h"
#include "html/tag_openings.h"
#include "html/tag_patterns.h"
#include "html/tag_scanner.h"
#include "platform/output_names.h"
#include "platform/url_path.h"

namespace {

std::string ImageElement(const std::string& name) { return "<img src=\"" + EscapeUrlPath(name) + "\" />"; }

// Image tags: <img ... recindex=N ...> names the N-th image of the book.
// The edit of one tag text[open, close] holding the keyword, when it is a picture tag.
void AddImageEdit(const char* text, size_t open, size_t close, const std::vector<std::string>& imageNames,
                  std::vector<TextEdit>& edits) {
    DigitSpan digits;
    if (!MatchPictureTag(text + open, close + 1 - open, digits)) return;
    const char* first = text + open + digits.at;
    bool fits = true;
    const int32_t number = DecimalValue(first, first + digits.count, fits);
    const bool listed = fits && static_cast<size_t>(number) < imageNames.size();
    edits.push_back({open, close + 1, ImageElement(listed ? imageNames[number] : std::string())});
}

std::vector<TextEdit> ImageEdits(const char* text, size_t size, const std::vector<std::string>& imageNames,
                                 std::vector<TagSpan>* read) {
    std::vector<TextEdit> edits;
    TagScanner tags(text, size, "recindex=");
    size_t open = 0;
    size_t close = 0;
    while (tags.Next(open, close)) {
        if (read != nullptr) read->push_back({open, close + 1});
        AddImageEdit(text, open, close, imageNames, edits);
    }
    return edits;
}

// The same over tags found already: a tag found on a longer text is one of
// this text when it ends inside it (it has the same '<' and '>' here).
std::vector<TextEdit> ImageEdits(const char* text, size_t size, const std::vector<std::string>& imageNames,
                                 const std::vector<TagSpan>& tags, std::vector<TagSpan>* read) {
    std::vector<TextEdit> edits;
    for (const TagSpan& tag : tags) {
        if (tag.end > size) break;
        if (read != nullptr) read->push_back(tag);
        AddImageEdit(text, tag.open, tag.end - 1, imageNames, edits);
    }
    return edits;
}

// Cover tags: < image ...> (one blank on each side, lower case) stand for
// the cover picture. The pattern can only match at a '<' that such a prefix
// follows, up to the first '>' before the next '<'.
std::vector<TextEdit> CoverEdits(const char* text, size_t size, const std::string& coverName,
                                 std::vector<TagSpan>* read = nullptr, TagOpenings* openings = nullptr) {
    const size_t kPrefix = 8;  // "<", blank, "image", blank
    std::vector<TextEdit> edits;
    if (openings != nullptr) openings->Start(text, size);
    size_t open = NextOpening(text, size, 0);
    while (open < size) {
        if (openings != nullptr) openings->Add(open);
        const size_t limit = NextOpening(text, size, open + 1);
        // The prefix first: most tags fail it, and their '>' is not looked for.
        if (limit - open > kPrefix && StartsLikeCoverTag(text + open)) {
            if (read != nullptr) read->push_back({open, limit});
            const char* const lt = text + open;
            const char* gt = static_cast<const char*>(memchr(lt + kPrefix, '>', limit - open - kPrefix));
            if (gt != nullptr && MatchCoverTag(lt, static_cast<size_t>(gt - lt) + 1)) {
                edits.push_back({open, static_cast<size_t>(gt - text) + 1, ImageElement(coverName)});
            }
        }
        open = limit;
    }
    return edits;
}

std::string CoverName(const std::vector<std::string>& imageNames) {
    return !imageNames.empty() && !imageNames[0].empty() ? imageNames[0] : std::string(kPlaceholderPicture);
}

// The cover pass runs over the text that the image pass made. Its tags
// hold no '<' but their first byte, and every image element starts with
// "<img", so a cover tag lies either between image elements, where it is a
// cover tag of the file, or inside one (a name may hold anything).
std::vector<TextEdit> WithCovers(const char* text, size_t size, const std::string& coverName,
                                 std::vector<TextEdit> images, PictureTagsRead* read) {
    for (TextEdit& image : images) {
        const std::vector<TextEdit> inside = CoverEdits(image.text.data(), image.text.size(), coverName);
        for (auto it = inside.rbegin(); it != inside.rend(); ++it) {
            image.text.replace(it->open, it->end - it->open, it->text);
        }
    }
    std::vector<TextEdit> covers = read != nullptr ? CoverEdits(text, size, coverName, &read->covers, &read->openings)
                                                  : CoverEdits(text, size, coverName);

    std::vector<TextEdit> all;
    all.reserve(images.size() + covers.size());
    size_t i = 0;
    for (TextEdit& cover : covers) {
        while (i < images.size() && images[i].open < cover.open) all.push_back(std::move(images[i++]));
        // Tags do not overlap; a cover tag that were also an image tag
        // would be gone after the image pass.
        if (!all.empty() && all.back().end > cover.open) continue;
        if (i < images.size() && images[i].open < cover.end) continue;
        all.push_back(std::move(cover));
    }
    while (i < images.size()) all.push_back(std::move(images[i++]));
    return all;
}

}  // namespace

std::vector<TextEdit> PictureReferenceEdits(const char* text, size_t size, const std::vector<std::string>& imageNames,
                                            PictureTagsRead* read) {
    std::vector<TextEdit> images = ImageEdits(text, size, imageNames, read != nullptr ? &read->images : nullptr);
    return WithCovers(text, size, CoverName(imageNames), std::move(images), read);
}

std::vector<TextEdit> PictureReferenceEdits(const char* text, size_t size, const std::vector<std::string>& imageNames,
                                            const std::vector<TagSpan>& imageTags, PictureTagsRead* read) {
    std::vector<TextEdit> images =
        ImageEdits(text, size, imageNames, imageTags, read != nullptr ? &read->images : nullptr);
    return WithCovers(text, size, CoverName(imageNames), std::move(images), read);
}
