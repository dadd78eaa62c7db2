// The older format's page as pieces: the anchors, the links' replacements
// and the picture elements are small pieces between spans of the text, so
// the text itself is never moved; the file's writer gathers them.
#include "html/filepos_pieces.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "html/active_content.h"

namespace {

// Whether an edit touches the inside of one of the spans: an anchor goes in
// before its byte, so one at a span's first byte stays outside it.
bool EditsInside(const std::vector<TagSpan>& spans, const FileposPositions& anchors,
                 const std::vector<FileposLink>& links) {
    for (const TagSpan& s : spans) {
        const auto a = std::upper_bound(anchors.begin(), anchors.end(), s.open,
                                        [](size_t at, int32_t p) { return p >= 0 && at < static_cast<size_t>(p); });
        if (a != anchors.end() && static_cast<size_t>(*a) < s.end) return true;
        // Links ascend and lie apart, so their ends ascend too.
        const auto l = std::upper_bound(links.begin(), links.end(), s.open,
                                        [](size_t at, const FileposLink& link) { return at < link.end; });
        if (l != links.end() && l->open < s.end) return true;
    }
    return false;
}

}  // namespace

bool EditsKeepThePictureTags(const PictureTagsRead& read, const FileposPositions& anchors,
                             const std::vector<FileposLink>& links) {
    // An anchor is "<a id=...></a>", a replacement "<a href=...>" or an
    // href attribute: none holds "recindex=" or starts like a cover tag,
    // and none can make either with the bytes beside it. A tag holding the
    // keyword that is not closed stays open with brackets put into it. So
    // only an edit inside a tag the passes read can change what they find.
    return !EditsInside(read.images, anchors, links) && !EditsInside(read.covers, anchors, links);
}

bool LayOutFileposPieces(const char* text, const FileposPositions& anchors, const std::vector<FileposLink>& links,
                         size_t last, std::vector<TextEdit> pictures, FileposPieces& page) {
    page.pieces.clear();
    page.made.clear();
    page.pictures = std::move(pictures);
    const std::vector<TextEdit>& edits = page.pictures;
    // Each edit brings at most two pieces (a span before it and its own);
    // an anchor is at most 40 bytes, a replacement its announced size.
    size_t madeBytes = 0;
    for (const FileposLink& link : links) madeBytes += LinkReplacementSize(link);
    page.pieces.reserve(2 * (anchors.size() + links.size() + edits.size()) + 1);
    page.made.reserve(madeBytes + 40 * anchors.size());
    // Made bytes are appended first and pointed at once `made` is whole; a
    // piece of them is marked by a null data pointer until then.
    size_t from = 0;  // the text's next byte not yet in a piece
    auto span = [&](size_t to) {
        if (to > from) page.pieces.push_back({text + from, to - from});
        from = to;
    };
    auto made = [&](size_t before) {
        if (page.made.size() > before) page.pieces.push_back({nullptr, page.made.size() - before});
    };
    char anchor[40];
    size_t a = 0;
    size_t p = 0;
    const size_t anchorCount = anchors.size();
    // Anchors before `to` (and at it when `atToo`), each before its byte.
    auto anchorsBefore = [&](size_t to, bool atToo) {
        for (; a < anchorCount; ++a) {
            if (anchors[a] < 0) continue;
            const size_t at = static_cast<size_t>(anchors[a]);
            if (at >= last || at > to || (at == to && !atToo)) break;
            span(at);
            const size_t before = page.made.size();
            page.made.append(anchor, FileposAnchorText(anchor, anchors[a]));
            made(before);
        }
    };
    auto fail = [&page] {
        page.pieces.clear();
        page.made.clear();
        return false;
    };
    for (const FileposLink& link : links) {
        if (link.open < from || link.end > last || link.open >= link.end) return fail();
        // The pictures before the link, with the anchors before each.
        for (; p < edits.size() && edits[p].open < link.open; ++p) {
            if (edits[p].end > link.open || edits[p].open < from) return fail();
            anchorsBefore(edits[p].open, true);
            if (a < anchorCount && anchors[a] >= 0 && static_cast<size_t>(anchors[a]) < edits[p].end) return fail();
            span(edits[p].open);
            if (!edits[p].text.empty()) page.pieces.push_back({edits[p].text.data(), edits[p].text.size()});
            from = edits[p].end;
        }
        if (p < edits.size() && edits[p].open < link.end) return fail();
        anchorsBefore(link.open, true);
        if (a < anchorCount && anchors[a] >= 0 && static_cast<size_t>(anchors[a]) < link.end) return fail();
        span(link.open);
        const size_t before = page.made.size();
        AppendLinkReplacement(text, link, page.made);
        made(before);
        from = link.end;
    }
    for (; p < edits.size(); ++p) {
        if (edits[p].open < from || edits[p].end > last || edits[p].open >= edits[p].end) return fail();
        anchorsBefore(edits[p].open, true);
        if (a < anchorCount && anchors[a] >= 0 && static_cast<size_t>(anchors[a]) < edits[p].end) return fail();
        span(edits[p].open);
        if (!edits[p].text.empty()) page.pieces.push_back({edits[p].text.data(), edits[p].text.size()});
        from = edits[p].end;
    }
    anchorsBefore(last, false);
    span(last);
    // `made` is whole: its pieces point into it, in order.
    size_t at = 0;
    for (HtmlPiece& piece : page.pieces) {
        if (piece.data != nullptr) continue;
        piece.data = page.made.data() + at;
        at += piece.size;
    }
    return true;
}

bool PolicyPositionInFirstPiece(const std::vector<HtmlPiece>& page, size_t& at) {
    // Every construct the policy is placed after is closed inside the first
    // piece, and where it stops the piece holds the few bytes read there
    // ("<!doctype" is the longest), none opening a construct that the rest
    // of the page could close.
    if (page.empty()) return false;
    const HtmlPiece& first = page.front();
    const size_t q = PolicyMetaPosition(first.data, first.size);
    const size_t kRead = 9;
    if (q > first.size || first.size - q < kRead) return false;
    if (first.data[q] == '<' && (first.data[q + 1] == '!' || first.data[q + 1] == '?')) return false;
    at = q;
    return true;
}
