// The tags of one part of the newer format, found in one pass: every
// opening and closing tag with its attributes, the text of <style>
// elements, and where the part's head and body lie. Comments, CDATA
// sections, declarations and the text of raw-text elements hold no tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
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
// hold nothing they rewrite, and read again only the attributes of those
// that do (a tag's attributes are not kept: see ReadAttr).
const uint8_t kHasKf8Url = 1;  // an attribute value starts with "kindle:"
const uint8_t kHasStyle = 2;   // a style attribute
const uint8_t kHasHash = 4;    // an href="#..."
const uint8_t kHasId = 8;      // an id attribute with a value

// 16 bytes: a part of many tags keeps one of these per tag with attributes.
struct PartTag {
    uint32_t begin = 0, end = 0;  // '<' .. after '>'
    uint32_t nameEnd = 0;
    bool closing = false;
    bool slashEnd = false;  // ended by "/>"
    uint8_t marks = 0;
    uint32_t NameBegin() const { return begin + (closing ? 2 : 1); }
    uint32_t AttrsEnd() const { return end - (slashEnd ? 2 : 1); }  // before '>' or "/>"
};

struct PartRegion {
    size_t begin = 0, end = 0;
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

// Bytes that end a tag's name, an attribute's name or an unquoted value.
const uint8_t kSpaceClass = 1, kTagNameStop = 2, kAttrNameStop = 4, kValueStop = 8;
struct MarkupClasses {
    uint8_t of[256] = {};
    constexpr MarkupClasses() {
        for (const char c : {' ', '\t', '\r', '\n'}) {
            of[static_cast<uint8_t>(c)] = kSpaceClass | kTagNameStop | kAttrNameStop | kValueStop;
        }
        of[static_cast<uint8_t>('>')] = kTagNameStop | kAttrNameStop | kValueStop;
        of[static_cast<uint8_t>('/')] = kTagNameStop | kAttrNameStop;
        of[static_cast<uint8_t>('=')] = kAttrNameStop;
    }
};
constexpr MarkupClasses kMarkupClasses{};
inline bool HasClass(char c, uint8_t cls) { return (kMarkupClasses.of[static_cast<uint8_t>(c)] & cls) != 0; }

inline bool IsMarkupSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One step through a tag's attributes from p (after its name or the
// previous attribute), in the part s of `size` bytes: kAttr with `a` read
// and p after it; kStray past a lone '/' or '='; kEnd with p at the '>' or
// the "/>" that ends the tag; kCut when the part ends first. The scan and
// the passes that read a kept tag again both step with this (through
// NextAttr), so they see the same attributes.
enum class AttrStep { kAttr, kStray, kEnd, kCut };
// The first byte equal to `quote` in s[from, size), or size: the plain
// form, a byte at a time.
inline size_t ClosingQuotePlain(const char* s, size_t size, size_t from, char quote) {
    while (from < size && s[from] != quote) ++from;
    return from;
}

// The same, eight bytes at a time. Values are short, so this beats a
// library search, and it beats the plain loop on the long ones: a byte
// equal to the quote is a zero byte of the word XORed with it, and the
// lowest zero byte found is the first (a false one only ever stands above
// a true one). The lowest byte is the first in memory only on a
// little-endian machine; elsewhere, and in the portable build, the plain
// form.
inline size_t ClosingQuote(const char* s, size_t size, size_t from, char quote) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(MOBIHTML_PORTABLE)
    const uint64_t ones = 0x0101010101010101;
    const uint64_t quotes = ones * static_cast<uint8_t>(quote);
    while (size - from >= 8) {
        uint64_t word;
        memcpy(&word, s + from, 8);
        word ^= quotes;
        const uint64_t zero = (word - ones) & ~word & uint64_t{0x8080808080808080};
        if (zero != 0) return from + static_cast<size_t>(__builtin_ctzll(zero)) / 8;
        from += 8;
    }
#endif
    return ClosingQuotePlain(s, size, from, quote);
}

inline AttrStep ReadAttr(const char* s, size_t size, size_t& p, PartAttr& a) {
    while (p < size && HasClass(s[p], kSpaceClass)) ++p;
    if (p >= size) return AttrStep::kCut;
    if (s[p] == '>') return AttrStep::kEnd;
    if (s[p] == '/' && p + 1 < size && s[p + 1] == '>') return AttrStep::kEnd;
    a.nameBegin = static_cast<uint32_t>(p);
    while (p < size && !HasClass(s[p], kAttrNameStop)) ++p;
    a.nameEnd = static_cast<uint32_t>(p);
    a.hasValue = false;
    a.valueBegin = a.valueEnd = 0;
    if (a.nameEnd == a.nameBegin) {  // a stray '/' or '='
        ++p;
        return AttrStep::kStray;
    }
    size_t q = p;
    while (q < size && HasClass(s[q], kSpaceClass)) ++q;
    if (q < size && s[q] == '=') {
        ++q;
        while (q < size && HasClass(s[q], kSpaceClass)) ++q;
        a.hasValue = true;
        if (q < size && (s[q] == '"' || s[q] == '\'')) {
            const size_t close = ClosingQuote(s, size, q + 1, s[q]);
            a.valueBegin = static_cast<uint32_t>(q + 1);
            a.valueEnd = static_cast<uint32_t>(close);
            p = close < size ? close + 1 : size;
        } else {
            a.valueBegin = static_cast<uint32_t>(q);
            while (q < size && !HasClass(s[q], kValueStop)) ++q;
            a.valueEnd = static_cast<uint32_t>(q);
            p = q;
        }
    }
    return AttrStep::kAttr;
}

// The step ReadAttr takes from p for the usual form of an attribute, one
// space, a name, '=' and a quoted value (` class="x"`), with the same `a`
// and p; false, with p and `a` as they were, for any other form. Fast: it
// tests each separator once where ReadAttr loops over runs of spaces that
// are not there.
inline bool ReadUsualAttr(const char* s, size_t size, size_t& p, PartAttr& a) {
    if (size - p < 4 || s[p] != ' ' || HasClass(s[p + 1], kAttrNameStop)) return false;
    size_t q = p + 2;
    while (q < size && !HasClass(s[q], kAttrNameStop)) ++q;
    if (size - q < 2 || s[q] != '=' || (s[q + 1] != '"' && s[q + 1] != '\'')) return false;
    const size_t close = ClosingQuote(s, size, q + 2, s[q + 1]);
    a.nameBegin = static_cast<uint32_t>(p + 1);
    a.nameEnd = static_cast<uint32_t>(q);
    a.hasValue = true;
    a.valueBegin = static_cast<uint32_t>(q + 2);
    a.valueEnd = static_cast<uint32_t>(close);
    p = close < size ? close + 1 : size;
    return true;
}

// The step the scan and the passes that read a kept tag again take: the
// usual form's where it is one, else ReadAttr's (always, in the portable
// build).
inline AttrStep NextAttr(const char* s, size_t size, size_t& p, PartAttr& a) {
#ifdef MOBIHTML_PORTABLE
    return ReadAttr(s, size, p, a);
#else
    return ReadUsualAttr(s, size, p, a) ? AttrStep::kAttr : ReadAttr(s, size, p, a);
#endif
}

PartScan ScanPartTags(std::string_view s);

// Case-insensitive test for a name of lowercase letters; the length is
// compared first, which rejects nearly every tag at once. Only a letter's
// two cases give a lowercase letter when 0x20 is set.
inline bool NameIs(std::string_view s, size_t b, size_t e, const char* name, size_t n) {
    if (e - b != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if ((s[b + i] | 0x20) != name[i]) return false;
    }
    return true;
}
template <size_t N>
bool NameIs(std::string_view s, size_t b, size_t e, const char (&name)[N]) {
    return NameIs(s, b, e, name, N - 1);
}

// The position of `what` from `from`, or the text's size.
inline size_t FindFrom(std::string_view s, size_t from, const char* what) {
    const size_t at = s.find(what, from);
    return at == std::string_view::npos ? s.size() : at;
}

// Case-insensitive search for "</name"; the text's size when there is none.
inline size_t FindClosing(std::string_view s, size_t from, const char* name) {
    const size_t n = strlen(name);
    for (size_t at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 2)) {
        if (at + 2 + n <= s.size() && NameIs(s, at + 2, at + 2 + n, name, n)) return at;
    }
    return s.size();
}
