// One pass over a part: a '<' starts a comment, a CDATA section, a
// declaration or processing instruction (skipped whole), or a tag, read
// with its attributes up to the '>' outside quotes. The text of <style>
// and <script> is skipped to its closing tag.
#include "kf8/kf8_tags.h"

namespace {

const char kCommentOpen[] = "<!--";
const char kCommentClose[] = "-->";
const char kCdataOpen[] = "<![CDATA[";
const char kCdataClose[] = "]]>";
const char kUrlScheme[] = "kindle:";
const size_t kUrlSchemeBytes = sizeof kUrlScheme - 1;

}  // namespace

PartScan ScanPartTags(const std::string& s) {
    PartScan scan;
    const size_t size = s.size();
    scan.tags.reserve(size / 64);
    scan.attrs.reserve(size / 64);
    size_t i = 0;
    while (i < size) {
        const size_t lt = s.find('<', i);
        if (lt == std::string::npos) break;
        const char next = lt + 1 < size ? s[lt + 1] : '\0';
        if (next == '!' && s.compare(lt, sizeof kCommentOpen - 1, kCommentOpen) == 0) {
            const size_t e = FindFrom(s, lt + sizeof kCommentOpen - 1, kCommentClose);
            i = e < size ? e + sizeof kCommentClose - 1 : size;
            continue;
        }
        if (next == '!' && s.compare(lt, sizeof kCdataOpen - 1, kCdataOpen) == 0) {
            const size_t e = FindFrom(s, lt + sizeof kCdataOpen - 1, kCdataClose);
            i = e < size ? e + sizeof kCdataClose - 1 : size;
            continue;
        }
        if (next == '?' || next == '!') {
            const size_t e = FindFrom(s, lt + 2, ">");
            i = e < size ? e + 1 : size;
            continue;
        }
        // Filled in place: a tag built aside and copied in costs more than
        // its parsing.
        scan.tags.emplace_back();
        PartTag& t = scan.tags.back();
        t.begin = lt;
        t.attrFirst = static_cast<uint32_t>(scan.attrs.size());
        size_t p = lt + 1;
        if (p < size && s[p] == '/') {
            t.closing = true;
            ++p;
        }
        t.nameBegin = p;
        while (p < size && !IsMarkupSpace(s[p]) && s[p] != '>' && s[p] != '/') ++p;
        t.nameEnd = p;
        if (t.nameEnd == t.nameBegin) {  // a lone '<' in text
            scan.tags.pop_back();
            i = lt + 1;
            continue;
        }
        // Attributes up to the '>' outside quotes.
        bool closed = false;
        while (p < size) {
            while (p < size && IsMarkupSpace(s[p])) ++p;
            if (p >= size) break;
            if (s[p] == '>') {
                t.attrsEnd = p;
                t.end = p + 1;
                closed = true;
                break;
            }
            if (s[p] == '/' && p + 1 < size && s[p + 1] == '>') {
                t.attrsEnd = p;
                t.end = p + 2;
                closed = true;
                break;
            }
            scan.attrs.emplace_back();
            PartAttr& a = scan.attrs.back();
            a.nameBegin = p;
            while (p < size && !IsMarkupSpace(s[p]) && s[p] != '=' && s[p] != '>' && s[p] != '/') ++p;
            a.nameEnd = p;
            if (a.nameEnd == a.nameBegin) {  // a stray '/' or '='
                scan.attrs.pop_back();
                ++p;
                continue;
            }
            size_t q = p;
            while (q < size && IsMarkupSpace(s[q])) ++q;
            if (q < size && s[q] == '=') {
                ++q;
                while (q < size && IsMarkupSpace(s[q])) ++q;
                a.hasValue = true;
                if (q < size && (s[q] == '"' || s[q] == '\'')) {
                    // Values are short: a plain loop beats a library search here.
                    const char quote = s[q];
                    size_t close = q + 1;
                    while (close < size && s[close] != quote) ++close;
                    a.valueBegin = q + 1;
                    a.valueEnd = close;
                    p = close < size ? close + 1 : size;
                } else {
                    a.valueBegin = q;
                    while (q < size && !IsMarkupSpace(s[q]) && s[q] != '>') ++q;
                    a.valueEnd = q;
                    p = q;
                }
                const int32_t index = static_cast<int32_t>(scan.attrs.size() - 1);
                const size_t n = a.nameEnd - a.nameBegin;
                if (n == 2 && NameIs(s, a.nameBegin, a.nameEnd, "id")) {
                    if (t.idAttr < 0) t.idAttr = index;
                } else if (n == 3 && NameIs(s, a.nameBegin, a.nameEnd, "aid")) {
                    if (t.aidAttr < 0) t.aidAttr = index;
                } else if (n == 4 && NameIs(s, a.nameBegin, a.nameEnd, "href")) {
                    if (t.hrefAttr < 0) t.hrefAttr = index;
                    if (a.valueEnd > a.valueBegin && s[a.valueBegin] == '#') t.marks |= kHasHash;
                } else if (n == 5 && NameIs(s, a.nameBegin, a.nameEnd, "style")) {
                    t.marks |= kHasStyle;
                }
                if (a.valueEnd - a.valueBegin >= kUrlSchemeBytes && s[a.valueBegin] == 'k' &&
                    s.compare(a.valueBegin, kUrlSchemeBytes, kUrlScheme) == 0) {
                    t.marks |= kHasKf8Url;
                }
            }
        }
        if (!closed) {  // a tag cut by the part's end ends the scan
            scan.attrs.resize(t.attrFirst);
            scan.tags.pop_back();
            break;
        }
        t.attrCount = static_cast<uint32_t>(scan.attrs.size() - t.attrFirst);
        i = t.end;
        const bool selfClosing = s[t.end - 2] == '/';
        if (!t.closing && !selfClosing &&
            (NameIs(s, t.nameBegin, t.nameEnd, "style") || NameIs(s, t.nameBegin, t.nameEnd, "script"))) {
            const bool style = NameIs(s, t.nameBegin, t.nameEnd, "style");
            const size_t e = FindClosing(s, t.end, style ? "style" : "script");
            if (style) scan.styles.push_back(PartRegion{t.end, e});
            i = e;
        }
    }

    // The head and the body of the part.
    size_t headOpen = SIZE_MAX, headClose = SIZE_MAX, bodyClose = SIZE_MAX, htmlClose = SIZE_MAX;
    for (size_t k = 0; k < scan.tags.size(); ++k) {
        const PartTag& t = scan.tags[k];
        if (NameIs(s, t.nameBegin, t.nameEnd, "html")) {
            if (!t.closing && scan.htmlTag == SIZE_MAX) scan.htmlTag = k;
            if (t.closing) htmlClose = k;
        } else if (NameIs(s, t.nameBegin, t.nameEnd, "head")) {
            if (!t.closing && headOpen == SIZE_MAX) headOpen = k;
            if (t.closing && headClose == SIZE_MAX && headOpen != SIZE_MAX) headClose = k;
        } else if (NameIs(s, t.nameBegin, t.nameEnd, "body")) {
            if (!t.closing && scan.bodyTag == SIZE_MAX) scan.bodyTag = k;
            if (t.closing) bodyClose = k;
        }
    }
    if (headOpen != SIZE_MAX && s[scan.tags[headOpen].end - 2] != '/' && headClose != SIZE_MAX) {
        scan.headBegin = scan.tags[headOpen].end;
        scan.headEnd = scan.tags[headClose].begin;
    }
    if (scan.bodyTag != SIZE_MAX) {
        const PartTag& b = scan.tags[scan.bodyTag];
        scan.bodyBegin = b.end;
        scan.bodyEnd = b.end;
        if (s[b.end - 2] != '/' && bodyClose != SIZE_MAX && scan.tags[bodyClose].begin >= b.end) {
            scan.bodyEnd = scan.tags[bodyClose].begin;
        }
    } else {
        // No body: everything after the head (or the <html> tag) is content.
        size_t from = 0;
        if (headClose != SIZE_MAX) from = scan.tags[headClose].end;
        else if (scan.htmlTag != SIZE_MAX) from = scan.tags[scan.htmlTag].end;
        scan.bodyBegin = from;
        scan.bodyEnd = htmlClose != SIZE_MAX && scan.tags[htmlClose].begin >= from ? scan.tags[htmlClose].begin
                                                                                  : s.size();
    }
    return scan;
}
