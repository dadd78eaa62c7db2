// The older format's text made ready for the HTML file: anchors for its
// filepos references, its link openings rewritten, the cut after the last
// "</html>", and UTF-8 throughout.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "html/cp1252_to_utf8.h"
#include "html/filepos_passes.h"
#include "html/filepos_pieces.h"
#include "html/html_output.h"
#include "html/picture_references.h"
#include "mobihtml/mobi_service.h"
#include "platform/memory_hints.h"
#include "platform/text_block.h"

namespace {

// Lays the text up to `last`, its link openings replaced, out inside the
// text's own room, from body.at on, when it fits: each stretch of text moves
// to or past where it stands, so going from the last stretch to the first,
// nothing is overwritten before it has moved (a replacement is built aside
// first, as it may land over its own opening). False (the text unchanged)
// otherwise.
bool PlaceInOwnRoom(TextBlock& text, const std::vector<FileposLink>& links, size_t last, HtmlBody& body) {
    // The least start at which no stretch moves towards the front.
    size_t start = 0;
    size_t out = 0;  // output offset of the next stretch
    size_t in = 0;   // its source offset
    for (const FileposLink& link : links) {
        if (in > out && in - out > start) start = in - out;
        out += link.open - in + LinkReplacementSize(link);
        in = link.end;
    }
    if (in > out && in - out > start) start = in - out;
    const size_t size = out + (last - in);
    if (size > text.capacity() || start > text.capacity() - size) return false;
    // Only [start, start + size) is written, and only it is kept.
    if (start + size > text.size()) text.resize(start + size);

    char* base = text.data();
    size_t to = start + size;
    size_t stretchEnd = last;
    std::string replacement;
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        const size_t n = stretchEnd - it->end;
        to -= n;
        memmove(base + to, base + it->end, n);
        replacement.clear();
        AppendLinkReplacement(base, *it, replacement);
        to -= replacement.size();
        memcpy(base + to, replacement.data(), replacement.size());
        stretchEnd = it->open;
    }
    to -= stretchEnd;
    memmove(base + to, base, stretchEnd);
    body.at = to;
    body.size = size;
    return true;
}

// The same bytes built in a new string, for text whose room is too small.
void PlaceAside(const char* text, const std::vector<FileposLink>& links, size_t last, HtmlBody& body) {
    std::string out;
    AppendWithLinksReplaced(text, links, last, out);
    body.text.swap(out);
    body.at = 0;
    body.size = body.text.size();
}

// The fast form of InsertFileposAnchors followed by the links found and
// laid out (PlaceInOwnRoom): anchors and links placed in one pass, which
// moves the text once where the plain form moves it twice. Taken only when
// the anchors leave the links and the cut as they are (AnchorsKeepTheMarkup),
// so that finding them on the text without its anchors gives what the
// plain form finds on it with them. False, the text and the anchors
// unchanged, otherwise; the portable build takes the plain form.
bool PlaceInOnePass(TextBlock& text, const FileposPositions& anchors, const std::vector<FileposLink>& links,
                    HtmlBody& body) {
#ifdef MOBIHTML_PORTABLE
    (void)text;
    (void)anchors;
    (void)links;
    (void)body;
    return false;
#else
    size_t htmlEnd = SIZE_MAX;
    const size_t last = TextCut(text.data(), text.size(), links, htmlEnd);
    if (!AnchorsKeepTheMarkup(text.data(), text.size(), anchors, htmlEnd)) return false;
    size_t at = 0;
    size_t size = 0;
    // Room past the text's size is written before it is read.
    if (!LayOutAnchorsAndLinks(text.data(), text.capacity(), text.size(), anchors, links, last, at, size)) return false;
    if (at + size > text.size()) text.resize(at + size);
    body.at = at;
    body.size = size;
    return true;
#endif
}

// The fast form of the plain path of ProcessTextRecord and the picture
// edits after it: the page left as pieces over the text (LayOutFileposPieces),
// so the text is never moved, where the plain form moves it for the anchors
// and links and again for the pictures. Taken only where the anchors keep
// the markup and no edit falls in a tag the picture passes read, so that
// what is found on the text before the anchors is what the plain form finds
// after them. False, nothing changed, otherwise; the portable build takes
// the plain form.
bool LayOutAsPieces(const TextBlock& text, const FileposPositions& anchors, const std::vector<FileposLink>& links,
                    const std::vector<TagSpan>& pictureTags, const std::vector<std::string>& imageNames,
                    FileposPieces& page) {
#ifdef MOBIHTML_PORTABLE
    (void)text;
    (void)anchors;
    (void)links;
    (void)pictureTags;
    (void)imageNames;
    (void)page;
    return false;
#else
    size_t htmlEnd = SIZE_MAX;
    const size_t last = TextCut(text.data(), text.size(), links, htmlEnd);
    if (!AnchorsKeepTheMarkup(text.data(), text.size(), anchors, htmlEnd)) return false;
    std::vector<TextEdit> pictures;
    if (!NoTagHasAPicture(imageNames)) {
        PictureTagsRead read;
        pictures = PictureReferenceEdits(text.data(), last, imageNames, pictureTags, &read);
        if (!EditsKeepThePictureTags(read, anchors, links)) return false;
        // The guard's check walks the '<' the cover pass met.
        page.openings = std::move(read.openings);
    }
    return LayOutFileposPieces(text.data(), anchors, links, last, std::move(pictures), page);
#endif
}

}  // namespace

// The table of contents points at the anchors the page has: an entry whose
// position no link names gets none, so the page's bytes stay as they are.
void MobiOperator::PlaceContents(const FileposPositions& anchors, size_t textSize) {
    contentsPlaced = true;
    for (const NcxEntry& e : ncx.entries) {
        if (!e.hasPosition || e.position >= textSize || e.position >= uint64_t{INT32_MAX}) continue;
        const int32_t position = static_cast<int32_t>(e.position);
        if (!std::binary_search(anchors.begin(), anchors.end(), position)) continue;
        contents.push_back(TocItem{e.label, ncx.labelsUtf8, "#filepos" + std::to_string(position), e.level});
    }
}

int MobiOperator::ProcessTextRecord(TextBlock& bookText, HtmlBody& body, FileposPieces* pieced) {
    // The positions name bytes of the whole text, so the anchors are taken
    // from it once it is complete: a tag may span two records.
    // The links are found with them, on the text without its anchors,
    // which is what the one pass lays out.
    // The tags the picture pass reads are found in the same scan.
    // A UTF-8 page without media references may stay as pieces (a plain
    // e-text's page may still lose its byte order mark, so it does not).
    const bool mayStayInPieces = pieced != nullptr && record0.mobi.textEncoding == kTextEncodingUtf8 &&
                                 !record0.plainEText && mediaNames.empty();
    FileposPositions anchors;
    std::vector<FileposLink> links;
    std::vector<TagSpan> pictureTags;
    // Only the pieces' picture pass reads the tags (the scan for two
    // keywords costs more than the scan for one).
    if (mayStayInPieces && !NoTagHasAPicture(imageNames)) {
        CollectAnchorsAndLinks(bookText.data(), bookText.size(), anchors, links, pictureTags);
    } else {
        CollectAnchorsAndLinks(bookText.data(), bookText.size(), anchors, links);
    }
    if (hasNcx) PlaceContents(anchors, bookText.size());
    if (mayStayInPieces && LayOutAsPieces(bookText, anchors, links, pictureTags, imageNames, *pieced)) {
        pieced->inPieces = true;
        body.size = bookText.size();
        body.converted = bookText.Release(body.convertedRoom);
        return MOBI_OK;
    }
    if (PlaceInOnePass(bookText, anchors, links, body)) {
        body.converted = bookText.Release(body.convertedRoom);
    } else {
        InsertFileposAnchors(bookText, anchors);
        size_t htmlEnd = SIZE_MAX;
        const size_t last = FindFileposLinks(bookText.data(), bookText.size(), links, htmlEnd);
        if (PlaceInOwnRoom(bookText, links, last, body)) {
            body.converted = bookText.Release(body.convertedRoom);
        } else {
            PlaceAside(bookText.data(), links, last, body);
            bookText.Free();
        }
    }

    if (record0.mobi.textEncoding == kTextEncodingWindows1252) {
        // Every Windows-1252 byte has its UTF-8 form, and the replacements
        // and "</html>" are ASCII: converting the laid-out text gives what
        // converting each stretch would.
        // A byte becomes at most three; the room past what is written is
        // never touched, so it costs no memory.
        if (body.size > SIZE_MAX / 3) return MOBI_ERR_INTERNAL;
        char* utf8 = static_cast<char*>(malloc(body.size == 0 ? 1 : 3 * body.size));
        if (utf8 == nullptr) return MOBI_ERR_INTERNAL;
        // Each byte gives at least one: the first body.size bytes are written.
        AdviseHugePages(utf8, 3 * body.size);
        PrefaultRoom(utf8, body.size);
        const size_t room = body.size == 0 ? 1 : 3 * body.size;
        body.size = CP1252ToUTF8Into(body.data(), body.size, utf8);
        body.converted.reset(utf8);
        body.convertedRoom = room;
        body.at = 0;
        std::string().swap(body.text);
    }
    return MOBI_OK;
}
