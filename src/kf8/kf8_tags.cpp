// One pass over a part: a '<' starts a comment, a CDATA section, a
// declaration or processing instruction (skipped whole), or a tag, read
// with its attributes up to the '>' outside quotes. The text of a raw-text
// element is skipped to its closing tag. A construct left open at the
// part's end ends the scan there, and the body with it, so that the text
// before it is kept.
#include "kf8/kf8_tags.h"

#include <algorithm>
#include <cstring>

namespace {

const char kCommentOpen[] = "<!--";
const char kCommentClose[] = "-->";
const char kCdataOpen[] = "<![CDATA[";
const char kCdataClose[] = "]]>";
const char kInstructionClose[] = "?>";
const char kUrlScheme[] = "kindle:";
template <size_t N>
constexpr size_t Length(const char (&)[N]) { return N - 1; }
const size_t kUrlSchemeBytes = Length(kUrlScheme);
const size_t kFirstRegions = 4;
const size_t kMostPlacingTags = 16;

// Elements whose text a browser reads as text, tags and all.
enum class RawText { kNone, kStyle, kScript, kTitle, kTextArea };

// The tags that place the head and the body.
enum class Placing : uint8_t { kNone, kHtml, kHead, kBody };

Placing PlacingOf(std::string_view s, const PartTag& t) {
    if (NameIs(s, t.NameBegin(), t.nameEnd, "html")) return Placing::kHtml;
    if (NameIs(s, t.NameBegin(), t.nameEnd, "head")) return Placing::kHead;
    if (NameIs(s, t.NameBegin(), t.nameEnd, "body")) return Placing::kBody;
    return Placing::kNone;
}

// Whether a tag of the name s[b, e) is kept whatever its attributes (those
// that place the head and body, and the head's styles), how it places
// them, and the raw-text element it opens. Only names of four to eight
// bytes are any of these.
void NameTraits(std::string_view s, size_t b, size_t e, bool& kept, Placing& placing, RawText& raw) {
    switch (e - b) {
        case 4:
            if (NameIs(s, b, e, "html")) {
                placing = Placing::kHtml;
            } else if (NameIs(s, b, e, "head")) {
                placing = Placing::kHead;
            } else if (NameIs(s, b, e, "body")) {
                placing = Placing::kBody;
            }
            if (placing != Placing::kNone) kept = true;
            break;
        case 5:
            if (NameIs(s, b, e, "style")) {
                kept = true;
                raw = RawText::kStyle;
            } else if (NameIs(s, b, e, "title")) {
                raw = RawText::kTitle;
            }
            break;
        case 6:
            if (NameIs(s, b, e, "script")) raw = RawText::kScript;
            break;
        case 8:
            if (NameIs(s, b, e, "textarea")) raw = RawText::kTextArea;
            break;
        default:
            break;
    }
}

}  // namespace

PartScan ScanPartTags(std::string_view s) {
    PartScan scan;
    const size_t size = s.size();
    const char* const text = s.data();
    // Room for a kept tag every 256 bytes, about what a text of styled
    // paragraphs holds; a denser part grows the list. Room for far more
    // would take pages that are never used (each a fault when first
    // touched by the allocator).
    scan.tags.reserve(size / 256);
    // A part opens with a declaration and holds a title and often a style:
    // room for a few regions spares the list's first doublings.
    scan.opaque.reserve(kFirstRegions);
    size_t unclosedFrom[5] = {SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX};  // per RawText
    // The kept tags that place the head and body, noted as they are met: a
    // part holds a few, and the passes below that find the head and body
    // read only these (or every kept tag, past this many).
    struct PlacingTag {
        size_t tag;
        Placing placing;
    };
    PlacingTag placingTags[kMostPlacingTags];
    size_t placingCount = 0;
    size_t i = 0;
    while (i < size) {
        // The next tag often stands a byte or two on ("</p>\n<p>"), nearer
        // than a library search takes to start.
        size_t lt = i;
        if (text[lt] != '<' && (++lt >= size || text[lt] != '<')) {
            const void* found = memchr(text + lt, '<', size - lt);
            if (found == nullptr) break;
            lt = static_cast<size_t>(static_cast<const char*>(found) - text);
        }
        const char next = lt + 1 < size ? s[lt + 1] : '\0';
        if (next == '?' || next == '!') {
            // A comment, a CDATA section, a declaration or a processing
            // instruction; one left open ends the scan.
            const char* close = ">";
            size_t from = lt + 2;
            if (s.compare(lt, Length(kCommentOpen), kCommentOpen) == 0) {
                close = kCommentClose;
                from = lt + Length(kCommentOpen);
            } else if (s.compare(lt, Length(kCdataOpen), kCdataOpen) == 0) {
                close = kCdataClose;
                from = lt + Length(kCdataOpen);
            } else if (next == '?') {
                close = kInstructionClose;
            }
            const size_t e = FindFrom(s, from, close);
            if (e >= size) {
                scan.cutAt = lt;
                break;
            }
            i = e + strlen(close);
            scan.opaque.push_back(PartRegion{lt, i});
            continue;
        }
        PartTag t;
        t.begin = static_cast<uint32_t>(lt);
        size_t p = lt + 1;
        if (next == '/') {
            t.closing = true;
            ++p;
        }
        const size_t nameBegin = p;
        while (p < size && !HasClass(s[p], kTagNameStop)) ++p;
        t.nameEnd = static_cast<uint32_t>(p);
        if (p == nameBegin) {  // a lone '<' in text
            i = lt + 1;
            continue;
        }
        // Attributes up to the '>' outside quotes.
        bool closed = false;
        bool hasAttrs = false;
        PartAttr a;
        for (;;) {
            const AttrStep step = NextAttr(text, size, p, a);
            if (step == AttrStep::kCut) break;
            if (step == AttrStep::kEnd) {
                t.slashEnd = s[p] == '/';
                t.end = static_cast<uint32_t>(p + (t.slashEnd ? 2 : 1));
                closed = true;
                break;
            }
            if (step == AttrStep::kStray) continue;
            hasAttrs = true;
            if (!a.hasValue) continue;
            const size_t n = a.nameEnd - a.nameBegin;
            // (An aid is read again only on a link's element, which is
            // rare: it is not marked.)
            if (n == 2 && NameIs(s, a.nameBegin, a.nameEnd, "id")) {
                t.marks |= kHasId;
            } else if (n == 4 && NameIs(s, a.nameBegin, a.nameEnd, "href")) {
                if (a.valueEnd > a.valueBegin && s[a.valueBegin] == '#') t.marks |= kHasHash;
            } else if (n == 5 && NameIs(s, a.nameBegin, a.nameEnd, "style")) {
                t.marks |= kHasStyle;
            }
            if (a.valueEnd - a.valueBegin >= kUrlSchemeBytes && s[a.valueBegin] == 'k' &&
                s.compare(a.valueBegin, kUrlSchemeBytes, kUrlScheme) == 0) {
                t.marks |= kHasKf8Url;
            }
        }
        if (!closed) {  // a tag cut by the part's end ends the scan
            scan.cutAt = lt;
            break;
        }
        i = t.end;
        const size_t tagBegin = t.begin, tagEnd = t.end;
        // Tags without attributes are most of a text's tags and hold nothing
        // to rewrite: only the ones the name tells are kept, and any too long
        // to be found again from the text.
        bool kept = hasAttrs || tagEnd - tagBegin > kMaxUnkeptTagBytes;
        RawText raw = RawText::kNone;
        Placing placing = Placing::kNone;
        if (t.nameEnd - nameBegin - 4 <= 4) NameTraits(s, nameBegin, t.nameEnd, kept, placing, raw);  // 4 to 8 bytes
        if (t.closing || s[tagEnd - 2] == '/') raw = RawText::kNone;
        if (placing != Placing::kNone) {
            if (placingCount < kMostPlacingTags) placingTags[placingCount] = PlacingTag{scan.tags.size(), placing};
            ++placingCount;
        }
        if (kept) scan.tags.push_back(t);
        if (raw == RawText::kNone) continue;
        const char* name = raw == RawText::kStyle ? "style" : raw == RawText::kScript ? "script"
                         : raw == RawText::kTitle ? "title" : "textarea";
        // A title or text area left open is read on from its tag: once no
        // closing tag follows one, none follows a later one either, and the
        // search is not repeated (it would cost the rest of the part each time).
        size_t& unclosed = unclosedFrom[static_cast<size_t>(raw)];
        const size_t e = tagEnd >= unclosed ? size : FindClosing(s, tagEnd, name);
        if (e >= size) unclosed = std::min(unclosed, tagEnd);
        if (e >= size) {
            // A title or text area left open holds text only as far as a
            // browser reads it; a style or script swallows the rest.
            if (raw == RawText::kTitle || raw == RawText::kTextArea) continue;
            scan.cutAt = tagBegin;
            break;
        }
        if (raw == RawText::kStyle) scan.styles.push_back(PartRegion{tagEnd, e});
        scan.opaque.push_back(PartRegion{tagBegin, e});
        i = e;
    }

    // The head: the first <head> to its own </head> (heads inside it
    // counted). The body: the first <body> after the head (else the first
    // anywhere) to its own </body>. So a part that is well-formed gives a
    // head and a body that are.
    size_t headOpen = SIZE_MAX, headClose = SIZE_MAX, htmlClose = SIZE_MAX;
    size_t depth = 0;
    const auto selfClosing = [&s](const PartTag& t) { return !t.closing && s[t.end - 2] == '/'; };
#ifdef MOBIHTML_PORTABLE
    const bool listed = false;  // the plain form: every kept tag read by its name
#else
    const bool listed = placingCount <= kMostPlacingTags;
#endif
    const size_t placingTagCount = listed ? placingCount : scan.tags.size();
    const auto tagAt = [&](size_t j) { return listed ? placingTags[j].tag : j; };
    const auto placingAt = [&](size_t j) { return listed ? placingTags[j].placing : PlacingOf(s, scan.tags[j]); };
    for (size_t j = 0; j < placingTagCount; ++j) {
        const size_t k = tagAt(j);
        const PartTag& t = scan.tags[k];
        const Placing placing = placingAt(j);
        if (placing == Placing::kHtml) {
            if (!t.closing && scan.htmlTag == SIZE_MAX) scan.htmlTag = k;
            if (t.closing) htmlClose = k;
        } else if (headClose == SIZE_MAX && placing == Placing::kHead) {
            if (headOpen == SIZE_MAX) {
                if (t.closing) continue;
                headOpen = k;
                if (selfClosing(t)) headClose = k;
                depth = 1;
            } else if (t.closing) {
                if (--depth == 0) headClose = k;
            } else if (!selfClosing(t)) {
                ++depth;
            }
        }
    }
    size_t bodyClose = SIZE_MAX;
    for (int pass = 0; pass < 2 && scan.bodyTag == SIZE_MAX; ++pass) {
        const size_t first = pass == 0 && headClose != SIZE_MAX ? headClose + 1 : 0;
        for (size_t j = 0; j < placingTagCount; ++j) {
            const size_t k = tagAt(j);
            if (k < first || placingAt(j) != Placing::kBody) continue;
            const PartTag& t = scan.tags[k];
            if (scan.bodyTag == SIZE_MAX) {
                if (t.closing) continue;
                scan.bodyTag = k;
                if (selfClosing(t)) break;
                depth = 1;
            } else if (t.closing) {
                if (--depth == 0) {
                    bodyClose = k;
                    break;
                }
            } else if (!selfClosing(t)) {
                ++depth;
            }
        }
    }
    if (headOpen != SIZE_MAX && headClose != headOpen && headClose != SIZE_MAX) {
        scan.headBegin = scan.tags[headOpen].end;
        scan.headEnd = scan.tags[headClose].begin;
    }
    if (scan.bodyTag != SIZE_MAX) {
        const PartTag& b = scan.tags[scan.bodyTag];
        scan.bodyBegin = b.end;
        scan.bodyEnd = b.end;
        if (!selfClosing(b)) {
            if (bodyClose != SIZE_MAX) {
                scan.bodyEnd = scan.tags[bodyClose].begin;
            } else if (htmlClose != SIZE_MAX && scan.tags[htmlClose].begin >= b.end) {
                scan.bodyEnd = scan.tags[htmlClose].begin;
            } else {
                // Unclosed, or cut by a construct left open: the text up to
                // there is the body's.
                scan.bodyEnd = std::min(s.size(), std::max<size_t>(scan.cutAt, b.end));
            }
        }
    } else {
        // No body: everything after the head (or the <html> tag, or the
        // declarations that open the part) is content.
        size_t from = 0;
        if (headClose != SIZE_MAX) {
            from = scan.tags[headClose].end;
        } else if (scan.htmlTag != SIZE_MAX) {
            from = scan.tags[scan.htmlTag].end;
        } else {
            for (const PartRegion& r : scan.opaque) {
                size_t at = from;
                while (at < r.begin && IsMarkupSpace(s[at])) ++at;
                const bool declaration = s[r.begin + 1] == '?' || (s[r.begin + 1] == '!' && s[r.begin + 2] != '-' &&
                                                                    s[r.begin + 2] != '[');
                if (at != r.begin || !declaration) break;
                from = r.end;
            }
        }
        scan.bodyBegin = from;
        scan.bodyEnd = htmlClose != SIZE_MAX && scan.tags[htmlClose].begin >= from
                           ? scan.tags[htmlClose].begin
                           : std::min(s.size(), std::max(scan.cutAt, from));
    }
    return scan;
}
