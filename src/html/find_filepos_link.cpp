/*
 * Turns a scanned tag into a link record, and that record into its replacement text. The scanner
 * proposes tags for the keyword and LinkOfTag accepts or rejects each. Records hold offsets into
 * the text, so it must stay unchanged until the replacement is appended.
 */
#include "html/filepos_passes.h"
#include "html/tag_patterns.h"
#include "html/tag_scanner.h"

bool LinkOfTag(const char* text, size_t open, size_t close, FileposLink& link) {
    const char* tag = text + open;
    // close is the tag's last byte: a tag from 10 to 25 has 16 bytes and ends at 26.
    const size_t tagSize = close + 1 - open;
    DigitSpan digits;
    if (MatchLinkTag(tag, tagSize, digits)) {
        link.open = open;
        link.end = close + 1;
        link.digits = open + digits.at;
        link.digitCount = digits.count;
        link.attributeOnly = false;
        return true;
    }
    // Any other link opening that names a position keeps its bytes but
    // the attribute, which becomes the href.
    FileposAttribute attribute;
    if (MatchFootnoteTag(tag, tagSize, attribute)) {
        link.open = open + attribute.at;
        link.end = open + attribute.end;
        link.digits = open + attribute.digits.at;
        link.digitCount = attribute.digits.count;
        link.attributeOnly = true;
        return true;
    }
    return false;
}

bool FindFileposLink(const char* text, size_t size, size_t from, FileposLink& link) {
    TagScanner tags(text, size, "filepos=");
    tags.Restart(from);
    size_t open = 0;
    size_t close = 0;
    while (tags.Next(open, close)) {
        if (LinkOfTag(text, open, close, link)) return true;
    }
    return false;
}

// Must equal what AppendLinkReplacement adds, as layouts place bytes by it: for digits 277, a
// plain link takes 17 + 3 + 2 = 22 bytes, an attribute 14 + 3 + 1 = 18.
size_t LinkReplacementSize(const FileposLink& link) {
    // <a href="#filepos and "> around the digits, or href="#filepos and ".
    return (link.attributeOnly ? 15 : 19) + link.digitCount;
}

void AppendLinkReplacement(const char* text, const FileposLink& link, std::string& to) {
    to += link.attributeOnly ? "href=\"#filepos" : "<a href=\"#filepos";
    to.append(text + link.digits, link.digitCount);
    to += link.attributeOnly ? "\"" : "\">";
}

// Links must ascend without overlapping and end by last, or the unsigned differences wrap.
void AppendWithLinksReplaced(const char* text, const std::vector<FileposLink>& links, size_t last, std::string& to) {
    size_t from = 0;
    for (const FileposLink& link : links) {
        to.append(text + from, link.open - from);
        AppendLinkReplacement(text, link, to);
        from = link.end;
    }
    to.append(text + from, last - from);
}
