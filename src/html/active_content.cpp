#include "html/active_content.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include "html/markup_readings.h"
#include "html/tag_openings.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool IsAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(const char* text, size_t size, size_t at, const char* lower, size_t n) {
    if (at > size || size - at < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (Lower(text[at + i]) != lower[i]) return false;
    }
    return true;
}

// A character of a decoded value that is not ASCII: no URL scheme, slash,
// space or control, and no letter of "refresh".
const int kOther = 0x100;

// The named references whose characters can start a URL's scheme or its
// "//", or be dropped or trimmed from it. Every other one gives a character
// that ends both tests the way its '&' does.
struct NamedReference {
    const char* name;  // with its ';'
    const char* text;
};
const NamedReference kNamedReferences[] = {
    {"Tab;", "\t"},   {"NewLine;", "\n"}, {"colon;", ":"}, {"sol;", "/"},
    {"bsol;", "\\"},  {"period;", "."},   {"plus;", "+"},  {"fjlig;", "fj"},
};

// Feeds `take` each character of an attribute value as the tokenizer
// decodes it (ASCII, or kOther), until `take` returns false.
template <class Take>
void DecodeValue(const char* v, size_t n, Take take) {
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        if (c != '&') {
            ++i;
            const int unit = c == 0 || c >= 0x80 ? kOther : c == '\r' ? '\n' : c;
            if (!take(unit)) return;
            continue;
        }
        if (i + 1 < n && v[i + 1] == '#') {
            size_t p = i + 2;
            const bool hex = p < n && (v[p] == 'x' || v[p] == 'X');
            if (hex) ++p;
            const size_t digits = p;
            uint32_t value = 0;
            for (; p < n; ++p) {
                int d;
                if (IsDigit(v[p])) d = v[p] - '0';
                else if (hex && v[p] >= 'a' && v[p] <= 'f') d = v[p] - 'a' + 10;
                else if (hex && v[p] >= 'A' && v[p] <= 'F') d = v[p] - 'A' + 10;
                else break;
                value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
            }
            if (p > digits) {
                if (p < n && v[p] == ';') ++p;
                i = p;
                // 0, surrogates and numbers past Unicode become U+FFFD; the
                // C1 range maps to other characters; none of them is ASCII.
                if (!take(value == 0 || value >= 0x80 ? kOther : static_cast<int>(value))) return;
                continue;
            }
        } else {
            bool matched = false;
            for (const NamedReference& ref : kNamedReferences) {
                const size_t m = strlen(ref.name);
                if (n - i - 1 >= m && memcmp(v + i + 1, ref.name, m) == 0) {
                    i += 1 + m;
                    for (const char* t = ref.text; *t != '\0'; ++t) {
                        if (!take(*t)) return;
                    }
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
        }
        ++i;
        if (!take('&')) return;
    }
}

class InertAttributes : public StartTagVisitor {
public:
    explicit InertAttributes(const char* text) : text_(text) {}

    void StartTag(const MarkupName& tag, const MarkupAttribute* attributes, size_t count) override {
        ++tags;
        if (tag.Is("meta")) {
            Mark(attributes, count, "http-equiv", HttpEquivIsRefresh);
        } else if (tag.Is("iframe") || tag.Is("frame")) {
            Mark(attributes, count, "src", UrlValueLeavesThePage);
        } else if (tag.Is("form")) {
            Mark(attributes, count, "action", UrlValueLeavesThePage);
        } else if (tag.Is("link")) {
            // A policy does not hold a link that only opens a connection.
            for (size_t i = 0; i < count; ++i) {
                const MarkupAttribute& a = attributes[i];
                if (a.name.Is("rel") && RelOpensAConnection(text_ + a.valueBegin, a.valueEnd - a.valueBegin)) {
                    Mark(attributes, count, "href", UrlValueLeavesThePage);
                    break;
                }
            }
        }
    }

    std::vector<size_t> positions;
    size_t tags = 0;  // start tags seen

private:
    // Every attribute of that name (the browser takes the first, which a
    // rename would hand to the next) whose value passes the test.
    template <size_t N>
    void Mark(const MarkupAttribute* attributes, size_t count, const char (&name)[N],
              bool (*test)(const char*, size_t)) {
        for (size_t i = 0; i < count; ++i) {
            const MarkupAttribute& a = attributes[i];
            if (a.name.Is(name) && test(text_ + a.valueBegin, a.valueEnd - a.valueBegin)) positions.push_back(a.nameAt);
        }
    }

    const char* text_;
};

}  // namespace

bool RelOpensAConnection(const char* value, size_t size) {
    std::string rel;
    DecodeValue(value, size, [&](int c) {
        rel += c == kOther ? '\x80' : Lower(static_cast<char>(c));
        return true;
    });
    size_t at = 0;
    while (at < rel.size()) {
        while (at < rel.size() && IsSpace(rel[at])) ++at;
        size_t end = at;
        while (end < rel.size() && !IsSpace(rel[end])) ++end;
        const std::string token = rel.substr(at, end - at);
        if (token == "preconnect" || token == "dns-prefetch") return true;
        at = end;
    }
    return false;
}

size_t PolicyMetaPosition(const char* text, size_t size) {
    size_t p = 0;
    bool doctype = false;
    for (;;) {
        while (p < size && IsSpace(text[p])) ++p;
        if (size - p >= 4 && memcmp(text + p, "<!--", 4) == 0) {
            const size_t e = MarkupCommentEnd(text, size, p);
            if (e == SIZE_MAX) return p;
            p = e;
        } else if (size - p >= 2 && text[p] == '<' && text[p + 1] == '?') {
            const void* gt = memchr(text + p, '>', size - p);
            if (gt == nullptr) return p;
            p = static_cast<size_t>(static_cast<const char*>(gt) - text) + 1;
        } else if (!doctype && StartsWithIgnoringCase(text, size, p, "<!doctype", 9)) {
            const void* gt = memchr(text + p, '>', size - p);
            if (gt == nullptr) return p;
            p = static_cast<size_t>(static_cast<const char*>(gt) - text) + 1;
            doctype = true;
        } else {
            return p;
        }
    }
}

bool UrlValueLeavesThePage(const char* value, size_t size) {
    enum { kLeading, kScheme, kSlash } state = kLeading;
    bool leaves = false;
    DecodeValue(value, size, [&](int c) {
        if (c == '\t' || c == '\n' || c == '\r') return true;  // dropped wherever they are
        switch (state) {
        case kLeading:
            if (c <= ' ') return true;  // a leading control or space
            if (IsAlpha(c)) {
                state = kScheme;
                return true;
            }
            if (c == '/' || c == '\\') {
                state = kSlash;
                return true;
            }
            return false;
        case kScheme:
            if (IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.') return true;
            leaves = c == ':';
            return false;
        case kSlash:
            leaves = c == '/' || c == '\\';
            return false;
        }
        return false;
    });
    return leaves;
}

bool HttpEquivIsRefresh(const char* value, size_t size) {
    static const char kRefresh[] = "refresh";
    // Up to the word and one character more; surrounding white space is
    // allowed, which only makes the test wider.
    char word[sizeof kRefresh + 1];
    size_t n = 0;
    bool trailing = false;
    bool fits = true;
    DecodeValue(value, size, [&](int c) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
        if (space) {
            if (n > 0) trailing = true;
            return true;
        }
        if (trailing || n == sizeof word || c == kOther) {
            fits = false;
            return false;
        }
        word[n++] = Lower(static_cast<char>(c));
        return true;
    });
    return fits && n == sizeof kRefresh - 1 && memcmp(word, kRefresh, n) == 0;
}

std::vector<size_t> InertAttributePositions(const char* text, size_t size) {
#ifndef MOBIHTML_PORTABLE
    // Fast: a page with no tag of the names looked at is not read (its
    // readings are the cost); the plain form reads every page.
    const HtmlPiece whole{text, size};
    if (!MayHoldInertAttributes(&whole, 1)) return {};
#endif
    return InertAttributePositionsRead(text, size);
}

std::vector<size_t> InertAttributePositionsRead(const char* text, size_t size) {
    InertAttributes found(text);
    ReadStartTags(text, size, found);
    std::vector<size_t>& at = found.positions;
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    return at;
}

namespace {

// The reading of one '<' of a page for MayHoldInertAttributes: the '<' at
// pieces[k].data[at]. Holds what the readings of the page share.
class InertTagCheck {
public:
    InertTagCheck(const HtmlPiece* pieces, size_t count) : pieces_(pieces), count_(count) {}

    // True when the tag at this '<' may have a name made inert.
    bool May(size_t k, size_t at) {
        // Most tags are told by their first letter (only 'M' and 'm' give
        // 'm' when 0x20 is set, and so for the others): that test stays in
        // the walk, the rest is read apart.
        const HtmlPiece& piece = pieces_[k];
        if (at + 1 < piece.size && !MayStartAName(piece.data[at + 1])) return false;
        return MayNamed(k, at);
    }

    static bool MayStartAName(char first) {
        const char c = static_cast<char>(first | 0x20);
        return c == 'm' || c == 'i' || c == 'f' || c == 'l';
    }

    // Every '<' of piece k, in order, searched for.
    bool MayInPiece(size_t k) {
        const char* const text = pieces_[k].data;
        const size_t size = pieces_[k].size;
        for (size_t at = NextOpening(text, size, 0); at < size; at = NextOpening(text, size, at + 1)) {
            if (May(k, at)) return true;
        }
        return false;
    }

    // The '<' passed the first letter's test: kept out of the walk's loop.
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    bool MayNamed(size_t k, size_t at) {
        static const char* const kNames[] = {"meta", "iframe", "frame", "form", "link"};
        const size_t kLongest = 6;
        // A tag of those names is read alone up to its first '>' (a longer
        // one, or one whose quoted value holds a '>', says "may"), and only
        // so many of them: a page of many is read whole.
        const size_t kLongestTag = 1024;
        const size_t kMostTags = 256;
        // The bytes after the '<', lowered, read on into the next pieces
        // when this one ends first.
        char name[kLongest];
        size_t n = 0;
        for (size_t j = k, p = at + 1; n < kLongest && j < count_; ++j, p = 0) {
            for (; n < kLongest && p < pieces_[j].size; ++p) name[n++] = Lower(pieces_[j].data[p]);
        }
        bool named = false;
        for (const char* candidate : kNames) {
            const size_t m = strlen(candidate);
            named = named || (n >= m && memcmp(name, candidate, m) == 0);
        }
        if (!named) return false;
        // Every reading that has a start tag at this '<' reads its
        // attributes from these bytes alone, as here.
        if (++tagsRead_ > kMostTags) return true;
        tag_.clear();
        bool ended = false;
        for (size_t j = k, p = at; !ended && j < count_ && tag_.size() < kLongestTag; ++j, p = 0) {
            for (; p < pieces_[j].size && tag_.size() < kLongestTag; ++p) {
                tag_ += pieces_[j].data[p];
                if (pieces_[j].data[p] == '>') {
                    ended = true;
                    break;
                }
            }
        }
        if (!ended) return true;
        InertAttributes found(tag_.data());
        return !ReadStartTags(tag_.data(), tag_.size(), found) || found.tags != 1 || !found.positions.empty();
    }

private:
    const HtmlPiece* pieces_;
    size_t count_;
    size_t tagsRead_ = 0;
    std::string tag_;
};

}  // namespace

bool MayHoldInertAttributes(const HtmlPiece* pieces, size_t count) {
    InertTagCheck check(pieces, count);
    for (size_t k = 0; k < count; ++k) {
        if (check.MayInPiece(k)) return true;
    }
    return false;
}

bool MayHoldInertAttributes(const HtmlPiece* pieces, size_t count, const TagOpenings& openings) {
#ifdef MOBIHTML_PORTABLE
    (void)openings;
    return MayHoldInertAttributes(pieces, count);
#else
    // Fast: a piece of the listed text has its '<' from the list, so the
    // walk reads the bytes at its tags only, not the whole text again.
    if (!openings.complete) return MayHoldInertAttributes(pieces, count);
    InertTagCheck check(pieces, count);
    const std::less<const char*> before;
    const char* const listed = openings.text;
    const char* const listedEnd = openings.text + openings.size;
    const std::vector<uint32_t>& at = openings.at;
    auto it = at.begin();
    const ptrdiff_t kAhead = 32;
    for (size_t k = 0; k < count; ++k) {
        const char* const data = pieces[k].data;
        const size_t size = pieces[k].size;
        if (size == 0) continue;
        if (before(data, listed) || before(listedEnd, data) || static_cast<size_t>(listedEnd - data) < size) {
            if (check.MayInPiece(k)) return true;
            continue;
        }
        // The text's pieces come in its order: the list is walked on from
        // where the last one ended (and searched again when one does not).
        const size_t from = static_cast<size_t>(data - listed);
        if (it != at.begin() && *(it - 1) >= from) it = std::lower_bound(at.begin(), at.end(), from);
        while (it != at.end() && *it < from) ++it;
        for (; it != at.end() && *it - from < size; ++it) {
            // The bytes at the tags are far apart: asked for ahead, their
            // loads overlap in place of waiting one by one.
#if defined(__GNUC__)
            if (at.end() - it > kAhead) __builtin_prefetch(listed + *(it + kAhead) + 1);
#endif
            const size_t lt = *it - from;
            if (lt + 1 < size && !InertTagCheck::MayStartAName(data[lt + 1])) continue;
            if (check.MayNamed(k, lt)) return true;
        }
    }
    return false;
#endif
}

void AppendInertStyleText(const char* css, size_t size, std::string& out) {
    size_t kept = 0;
    for (size_t i = 0; i < size; ++i) {
        const char c = css[i];
        if (c == '<' && i + 1 < size && css[i + 1] == '/' && StartsWithIgnoringCase(css, size, i + 2, "style", 5)) {
            out.append(css + kept, i + 1 - kept);
            out += '\\';
            kept = i + 1;
        } else if (c == '>' && i >= 2 && css[i - 1] == ']' && css[i - 2] == ']') {
            out.append(css + kept, i - kept);
            out += '\\';
            kept = i;
        }
    }
    out.append(css + kept, size - kept);
}

void AppendGuardedPage(const char* text, size_t size, size_t policyAt, const std::vector<size_t>& inert,
                       std::vector<HtmlPiece>& pieces) {
    // Each inert name and the policy cut a stretch and add a piece.
    pieces.reserve(pieces.size() + 2 * inert.size() + 3);
    size_t kept = 0;
    bool policy = false;
    auto insert = [&](size_t at, const char* what, size_t n) {
        if (at > kept) pieces.push_back({text + kept, at - kept});
        pieces.push_back({what, n});
        kept = at;
    };
    for (size_t at : inert) {
        if (!policy && policyAt <= at) {
            insert(policyAt, kPolicyMeta, kPolicyMetaSize);
            policy = true;
        }
        insert(at, kInertPrefix, kInertPrefixSize);
    }
    if (!policy) insert(policyAt < size ? policyAt : size, kPolicyMeta, kPolicyMetaSize);
    if (size > kept) pieces.push_back({text + kept, size - kept});
}

void AppendGuardedPieces(const std::vector<HtmlPiece>& page, size_t policyAt, std::vector<HtmlPiece>& pieces) {
    // The policy adds a piece and may cut one in two.
    pieces.reserve(pieces.size() + page.size() + 2);
    size_t at = 0;  // the page's bytes before piece k
    bool policy = false;
    for (const HtmlPiece& p : page) {
        if (!policy && policyAt < at + p.size) {
            const size_t before = policyAt > at ? policyAt - at : 0;
            if (before > 0) pieces.push_back({p.data, before});
            pieces.push_back({kPolicyMeta, kPolicyMetaSize});
            if (p.size > before) pieces.push_back({p.data + before, p.size - before});
            policy = true;
        } else if (p.size > 0) {
            pieces.push_back(p);
        }
        at += p.size;
    }
    if (!policy) pieces.push_back({kPolicyMeta, kPolicyMetaSize});
}
