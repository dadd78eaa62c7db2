#include "html/tag_patterns.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsQuote(char c) { return c == '\'' || c == '"'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Does `word` (lower case, of n bytes) stand at tag[i], in any letter case?
bool WordAt(const char* tag, size_t size, size_t i, const char* word, size_t n) {
    if (i > size || size - i < n) return false;
    for (size_t k = 0; k < n; ++k) {
        if (Lower(tag[i + k]) != word[k]) return false;
    }
    return true;
}

// The digits of an attribute value at tag[i]: at most one quote, then one
// or more digits. False when there are none.
bool ValueAt(const char* tag, size_t size, size_t i, DigitSpan& digits) {
    if (i < size && IsQuote(tag[i])) ++i;
    const size_t first = i;
    while (i < size && IsDigit(tag[i])) ++i;
    if (i == first) return false;
    digits.at = first;
    digits.count = i - first;
    return true;
}

// The last `name` (n bytes, ending in '=') at or after tag[from] that has a
// value. Occurrences do not overlap (the name holds one '='), and digit runs
// behind different occurrences are disjoint, so this is linear.
bool LastValueOf(const char* tag, size_t size, size_t from, const char* name, size_t n, DigitSpan& digits) {
    bool found = false;
    for (size_t i = from; i + n <= size; ++i) {
        if (tag[i + n - 1] != '=' || !WordAt(tag, size, i, name, n - 1)) continue;
        DigitSpan value;
        if (ValueAt(tag, size, i + n, value)) {
            digits = value;
            found = true;
        }
        i += n - 1;
    }
    return found;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsTag(const char* tag, size_t size) { return size >= 2 && tag[0] == '<' && tag[size - 1] == '>'; }

}  // namespace

bool MatchAnchorTag(const char* tag, size_t size, DigitSpan& digits) {
    // At least one byte stands between '<' and the attribute.
    return IsTag(tag, size) && LastValueOf(tag, size - 1, 2, "filepos=", 8, digits);
}

bool MatchLinkTag(const char* tag, size_t size, DigitSpan& digits) {
    if (!IsTag(tag, size) || Lower(tag[1]) != 'a') return false;
    size_t i = 2;
    if (i >= size || !IsBlank(tag[i])) return false;
    while (i < size && IsBlank(tag[i])) ++i;
    if (!WordAt(tag, size, i, "filepos=", 8)) return false;
    i += 8;
    if (i < size && IsQuote(tag[i])) ++i;
    const size_t first = i;
    while (i < size && IsDigit(tag[i])) ++i;
    if (i == first) return false;
    const size_t last = i;
    if (i < size && IsQuote(tag[i])) ++i;
    while (i < size && IsBlank(tag[i])) ++i;
    if (i + 1 != size) return false;
    // 0* takes every leading zero but the last digit.
    size_t at = first;
    while (at + 1 < last && tag[at] == '0') ++at;
    digits.at = at;
    digits.count = last - at;
    return true;
}

bool MatchPictureTag(const char* tag, size_t size, DigitSpan& digits) {
    if (!IsTag(tag, size)) return false;
    size_t i = 1;
    if (IsBlank(tag[i])) ++i;
    if (!WordAt(tag, size, i, "img", 3)) return false;
    i += 3;
    if (i >= size || !IsBlank(tag[i])) return false;
    return LastValueOf(tag, size - 1, i + 1, "recindex=", 9, digits);
}

bool StartsLikeCoverTag(const char* tag) {
    static const char kImage[] = "image";
    if (tag[0] != '<' || !IsBlank(tag[1]) || !IsBlank(tag[7])) return false;
    for (size_t k = 0; k < 5; ++k) {
        if (tag[2 + k] != kImage[k]) return false;
    }
    return true;
}

bool MatchCoverTag(const char* tag, size_t size) { return IsTag(tag, size) && size >= 9 && StartsLikeCoverTag(tag); }

bool MatchFootnoteTag(const char* tag, size_t size, FileposAttribute& attribute) {
    if (!IsTag(tag, size) || size < 3 || Lower(tag[1]) != 'a' || !IsSpace(tag[2])) return false;
    const size_t limit = size - 1;  // the attributes end before '>'
    bool found = false;
    for (size_t i = 3; i < limit; ++i) {
        if (!IsSpace(tag[i - 1])) continue;
        if (WordAt(tag, limit, i, "href=", 5)) return false;
        if (!WordAt(tag, limit, i, "filepos=", 8)) continue;
        size_t k = i + 8;
        if (k < limit && IsQuote(tag[k])) ++k;
        const size_t first = k;
        while (k < limit && IsDigit(tag[k])) ++k;
        if (k == first) continue;
        // 0* takes every leading zero but the last digit.
        size_t at = first;
        while (at + 1 < k && tag[at] == '0') ++at;
        attribute.at = i;
        attribute.digits.at = at;
        attribute.digits.count = k - at;
        attribute.end = (k < limit && IsQuote(tag[k])) ? k + 1 : k;
        found = true;
        i = k - 1;  // a digit run holds no attribute
    }
    return found;
}
