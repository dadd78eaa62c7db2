// The text passes over any text: filepos anchors, filepos links, picture and
// cover references, Windows-1252 to UTF-8. The input is the text followed
// by two option bytes: the number of image names, then how they are made
// (bit 0: names holding the bytes that src escapes). Aborts when a pass
// breaks a promise: positions ascending and unique, each anchor exactly
// before the byte it names, links and edits ascending, inside the text and
// apart, replacement sizes as announced, the table's fast form equal to
// its plain one, the one scan for anchors and links equal to the two
// passes, and the anchors and links laid out in one pass (where the
// anchors keep the markup) equal to inserting the anchors, finding the
// links again and rewriting them, and the guard's check over the '<'
// the cover pass listed equal to its search of the page's pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>

#include "html/active_content.h"
#include "html/cp1252_to_utf8.h"
#include "html/filepos_passes.h"
#include "html/filepos_pieces.h"
#include "html/picture_references.h"
#include "html/tag_scanner.h"
#include "support/filepos_plain.h"

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void Anchors(const std::string& text) {
    FileposPositions positions;
    CollectFileposAnchors(text.data(), text.size(), positions);
    for (size_t i = 1; i < positions.size(); ++i) Check(positions[i - 1] < positions[i]);
    for (const int32_t p : positions) Check(p >= 0);

    // The insertion must equal building the text anchor by anchor.
    std::string expected;
    size_t from = 0;
    char anchor[40];
    for (const int32_t p : positions) {
        if (static_cast<size_t>(p) >= text.size()) break;
        expected.append(text, from, static_cast<size_t>(p) - from);
        expected.append(anchor, FileposAnchorText(anchor, p));
        from = static_cast<size_t>(p);
    }
    expected.append(text, from, std::string::npos);
    std::string anchored = text;
    InsertFileposAnchors(anchored, positions);
    Check(positions.empty());
    Check(anchored == expected);
}

void Links(const std::string& text) {
    const char* data = text.data();
    size_t from = 0;
    FileposLink link;
    std::string replacement;
    while (FindFileposLink(data, text.size(), from, link)) {
        Check(link.open >= from && link.open < link.end && link.end <= text.size());
        Check(link.digits >= link.open && link.digitCount >= 1 && link.digits + link.digitCount <= link.end);
        for (size_t i = 0; i < link.digitCount; ++i) Check(IsDigit(data[link.digits + i]));
        Check(link.digitCount == 1 || data[link.digits] != '0');
        if (link.attributeOnly) {
            Check(link.end - link.open >= 9 && strncasecmp(data + link.open, "filepos=", 8) == 0);
        } else {
            Check(data[link.open] == '<' && data[link.end - 1] == '>');
        }
        replacement.clear();
        AppendLinkReplacement(data, link, replacement);
        Check(replacement.size() == LinkReplacementSize(link));
        from = link.end;
    }
}

void OnePass(const std::string& text) {
    FileposPositions anchors;
    std::vector<FileposLink> links;
    CollectAnchorsAndLinks(text.data(), text.size(), anchors, links);
    FileposPositions alone;
    CollectFileposAnchors(text.data(), text.size(), alone);
    Check(anchors == alone);
    std::vector<FileposLink> found;
    size_t htmlEnd = 0;
    const size_t last = FindFileposLinks(text.data(), text.size(), found, htmlEnd);
    Check(links.size() == found.size());
    for (size_t i = 0; i < links.size(); ++i) {
        Check(links[i].open == found[i].open && links[i].end == found[i].end && links[i].digits == found[i].digits &&
              links[i].digitCount == found[i].digitCount && links[i].attributeOnly == found[i].attributeOnly);
    }
    if (!AnchorsKeepTheMarkup(text.data(), text.size(), anchors, htmlEnd)) return;

    const std::string expected = testbook::AnchoredAndLinkedPlain(text, anchors);

    std::string room = text;
    room.resize(2 * text.size() + 64 * (anchors.size() + links.size()) + 64, '~');
    size_t at = 0;
    size_t size = 0;
    Check(LayOutAnchorsAndLinks(&room[0], room.size(), text.size(), anchors, links, last, at, size));
    Check(room.compare(at, size, expected) == 0 && size == expected.size());
}

void Pictures(const std::string& text, const std::vector<std::string>& names) {
    size_t kept = 0;
    for (const TextEdit& edit : PictureReferenceEdits(text.data(), text.size(), names)) {
        Check(edit.open >= kept && edit.open < edit.end && edit.end <= text.size());
        Check(text[edit.open] == '<' && text[edit.end - 1] == '>');
        Check(edit.text.compare(0, 10, "<img src=\"") == 0);
        kept = edit.end;
    }
}

void Pieces(const std::string& text, const std::vector<std::string>& names) {
    FileposPositions anchors;
    std::vector<FileposLink> links;
    std::vector<TagSpan> pictureTags;
    CollectAnchorsAndLinks(text.data(), text.size(), anchors, links, pictureTags);
    // The picture pass's tags, found in the same walk, are its own.
    TagScanner own(text.data(), text.size(), "recindex=");
    size_t open = 0;
    size_t close = 0;
    size_t k = 0;
    while (own.Next(open, close)) {
        Check(k < pictureTags.size() && pictureTags[k].open == open && pictureTags[k].end == close + 1);
        ++k;
    }
    Check(k == pictureTags.size());
    size_t htmlEnd = 0;
    const size_t last = TextCut(text.data(), text.size(), links, htmlEnd);
    if (!AnchorsKeepTheMarkup(text.data(), text.size(), anchors, htmlEnd)) return;
    PictureTagsRead read;
    std::vector<TextEdit> pictures = PictureReferenceEdits(text.data(), last, names, pictureTags, &read);
    if (!EditsKeepThePictureTags(read, anchors, links)) return;
    FileposPieces page;
    if (!LayOutFileposPieces(text.data(), anchors, links, last, std::move(pictures), page)) return;
    std::string laidOut;
    for (const HtmlPiece& p : page.pieces) {
        Check(p.size != 0);
        laidOut.append(p.data, p.size);
    }

    Check(laidOut == testbook::FileposPassesPlain(text, anchors, names));

    // The cover pass lists the text's every '<' (or none, when too many),
    // and the guard's check over the list says what its search says.
    if (read.openings.complete) {
        size_t k = 0;
        for (size_t at = 0; at < last; ++at) {
            if (text[at] != '<') continue;
            Check(k < read.openings.at.size() && read.openings.at[k] == at);
            ++k;
        }
        Check(k == read.openings.at.size());
    } else {
        Check(read.openings.at.empty());
    }
    Check(MayHoldInertAttributes(page.pieces.data(), page.pieces.size(), read.openings) ==
          MayHoldInertAttributes(page.pieces.data(), page.pieces.size()));
}

void Windows1252(const std::string& text) {
    std::string fast(3 * text.size() + 1, '\0');
    std::string plain(3 * text.size() + 1, '\0');
    const size_t n = CP1252ToUTF8Into(text.data(), text.size(), &fast[0]);
    const size_t m = CP1252ToUTF8IntoPlain(text.data(), text.size(), &plain[0]);
    Check(n == m && n >= text.size() && n <= 3 * text.size());
    Check(memcmp(fast.data(), plain.data(), n) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t count = data[size - 1] % 64;
    const bool odd = (data[size - 2] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data), size - 2);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        std::string name = odd ? "Q&A? #1 \"100%\"_files/" : "book_files/";
        names.push_back(i == 0 && count % 2 == 0 ? std::string() : name + "image_" + std::to_string(i) + ".jpg");
    }
    Anchors(text);
    Links(text);
    OnePass(text);
    Pictures(text, names);
    Pieces(text, names);
    Windows1252(text);
    return 0;
}
