// The tags of one part of the newer format, found in one pass: every
// opening and closing tag with its attributes, the text of <style>
// elements, and where the part's head and body lie. Comments, CDATA
// sections, declarations and the text of raw-text elements hold no tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Positions inside a part are 32-bit, which halves the scan's memory; the
// document's builder refuses parts longer than this.
const uint64_t kMaxPartBytes = UINT32_MAX;

struct PartAttr {
    uint32_t nameBegin = 0, nameEnd = 0;
    uint32_t valueBegin = 0, valueEnd = 0;  // inside the quotes
    bool hasValue = false;
};

// Marks set while scanning, so the later passes skip the many tags that
// hold nothing they rewrite.
const uint8_t kHasKf8Url = 1;  // an attribute value starts with "kindle:"
const uint8_t kHasStyle = 2;   // a style attribute
const uint8_t kHasHash = 4;    // an href="#..."

struct PartTag {
    uint32_t begin = 0, end = 0;  // '<' .. after '>'
    uint32_t nameBegin = 0, nameEnd = 0;
    uint32_t attrsEnd = 0;        // before '>' or "/>"
    bool closing = false;
    uint32_t attrFirst = 0, attrCount = 0;  // in the scan's attribute list
    int32_t idAttr = -1, aidAttr = -1, hrefAttr = -1;  // in the scan's attribute list
    uint8_t marks = 0;
};

struct PartRegion {
    size_t begin = 0, end = 0;
};

// The attributes of one tag, as a range for loops.
struct PartAttrRange {
    const PartAttr* first;
    const PartAttr* last;
    const PartAttr* begin() const { return first; }
    const PartAttr* end() const { return last; }
};

// A tag without attributes of at most this many bytes is not kept in the
// scan (see PartScan::tags).
const size_t kMaxUnkeptTagBytes = 64;

struct PartScan {
    // Opening and closing tags, in order: those with attributes, those of
    // html, head, body and style, and those longer than kMaxUnkeptTagBytes.
    // The others (most tags of a text: <p>, </p>, <b/>) are told from the
    // text where a link lands on one.
    std::vector<PartTag> tags;
    std::vector<PartAttr> attrs;  // every tag's attributes, one list for all tags
    PartAttrRange AttrsOf(const PartTag& t) const {
        return PartAttrRange{attrs.data() + t.attrFirst, attrs.data() + t.attrFirst + t.attrCount};
    }
    std::vector<PartRegion> styles;  // the text of each <style> element
    // Where no tag is seen: comments, CDATA sections, declarations and
    // processing instructions ('<' to after their end), and the text of
    // raw-text elements (style, script, title, textarea: from the opening
    // tag to the closing tag's '<'). In order.
    std::vector<PartRegion> opaque;
    size_t headBegin = 0, headEnd = 0;  // head content; empty when there is none
    size_t bodyTag = SIZE_MAX;          // index of the <body> tag
    size_t bodyBegin = 0, bodyEnd = 0;  // body content
    size_t htmlTag = SIZE_MAX;
    // Where a comment, CDATA section, style, script or tag left open at the
    // part's end starts; SIZE_MAX when none is. The body ends there at the
    // latest.
    size_t cutAt = SIZE_MAX;
};

PartScan ScanPartTags(const std::string& s);

inline bool IsMarkupSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Case-insensitive name test; the length is compared first, which rejects
// nearly every tag at once.
inline bool NameIs(const std::string& s, size_t b, size_t e, const char* name, size_t n) {
    if (e - b != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[b + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}
template <size_t N>
bool NameIs(const std::string& s, size_t b, size_t e, const char (&name)[N]) {
    return NameIs(s, b, e, name, N - 1);
}

// The position of `what` from `from`, or the text's size.
inline size_t FindFrom(const std::string& s, size_t from, const char* what) {
    const size_t at = s.find(what, from);
    return at == std::string::npos ? s.size() : at;
}

// Case-insensitive search for "</name"; the text's size when there is none.
inline size_t FindClosing(const std::string& s, size_t from, const char* name) {
    const size_t n = strlen(name);
    for (size_t at = s.find("</", from); at != std::string::npos; at = s.find("</", at + 2)) {
        if (at + 2 + n <= s.size() && NameIs(s, at + 2, at + 2 + n, name, n)) return at;
    }
    return s.size();
}
