#include "html/markup_readings.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const size_t kNotFound = SIZE_MAX;

size_t Find(const char* text, size_t size, size_t from, char c) {
    if (from >= size) return kNotFound;
    const void* at = memchr(text + from, c, size - from);
    return at == nullptr ? kNotFound : static_cast<size_t>(static_cast<const char*>(at) - text);
}

size_t FindText(const char* text, size_t size, size_t from, const char* what, size_t n) {
    while (from < size) {
        const size_t at = Find(text, size, from, what[0]);
        if (at == kNotFound || size - at < n) return kNotFound;
        if (memcmp(text + at, what, n) == 0) return at;
        from = at + 1;
    }
    return kNotFound;
}

bool StartsWithIgnoringCase(const char* text, size_t size, size_t at, const char* lower, size_t n) {
    if (size - at < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (Lower(text[at + i]) != lower[i]) return false;
    }
    return true;
}

// What the tokenizer does after a start tag of this name when the tree
// builder switches it.
enum class Mode : uint8_t { kData, kRawText, kScript, kPlainText, kCdata, kDone };

struct RawElement {
    const char* name;
    uint8_t size;  // of name: every tag is compared with them all
    Mode mode;
};

// RCDATA (title, textarea) and RAWTEXT ends alike: character references
// do not matter for where a tag starts.
constexpr RawElement kRawElements[] = {
    {"title", 5, Mode::kRawText},    {"textarea", 8, Mode::kRawText}, {"style", 5, Mode::kRawText},
    {"xmp", 3, Mode::kRawText},      {"iframe", 6, Mode::kRawText},   {"noembed", 7, Mode::kRawText},
    {"noframes", 8, Mode::kRawText}, {"noscript", 8, Mode::kRawText}, {"script", 6, Mode::kScript},
    {"plaintext", 9, Mode::kPlainText},
};

constexpr bool SizesAreRight() {
    for (const RawElement& e : kRawElements) {
        if (std::char_traits<char>::length(e.name) != e.size) return false;
    }
    return true;
}
static_assert(SizesAreRight(), "a raw element's size is its name's length");

struct Reading {
    size_t at = 0;          // a '<' (or the text's end), where the reading stands
    Mode mode = Mode::kData;
    uint8_t raw = 0;        // index into kRawElements for raw text
    bool operator==(const Reading& o) const { return at == o.at && mode == o.mode && raw == o.raw; }
};

// One tag from its name's first byte (after "<" or "</"), through its
// attributes to its '>'. Returns the position after the '>', or kNotFound
// when the text ends inside the tag (the tokenizer then drops it).
size_t ReadTagAttributes(const char* s, size_t size, size_t p, MarkupName& tag, std::vector<MarkupAttribute>& seen) {
    tag.Clear();
    seen.clear();
    while (p < size && !IsSpace(s[p]) && s[p] != '/' && s[p] != '>') tag.Append(s[p++]);
    MarkupName name;
    for (;;) {
        // Before an attribute name.
        while (p < size && (IsSpace(s[p]) || s[p] == '/')) {
            // A '/' not before '>' is read as a separator.
            if (s[p] == '/' && p + 1 < size && s[p + 1] == '>') break;
            ++p;
        }
        if (p >= size) return kNotFound;
        if (s[p] == '/') return p + 2;  // "/>"
        if (s[p] == '>') return p + 1;
        // An attribute name; a leading '=' belongs to it.
        const size_t nameAt = p;
        name.Clear();
        name.Append(s[p++]);
        while (p < size && !IsSpace(s[p]) && s[p] != '/' && s[p] != '>' && s[p] != '=') name.Append(s[p++]);
        // After the name.
        while (p < size && IsSpace(s[p])) ++p;
        if (p >= size) return kNotFound;
        size_t valueBegin = p, valueEnd = p;
        if (s[p] == '=') {
            ++p;
            while (p < size && IsSpace(s[p])) ++p;
            if (p >= size) return kNotFound;
            if (s[p] == '"' || s[p] == '\'') {
                const size_t close = Find(s, size, p + 1, s[p]);
                if (close == kNotFound) return kNotFound;
                valueBegin = p + 1;
                valueEnd = close;
                p = close + 1;
                // Right after a quoted value, anything but white space, '/'
                // and '>' starts the next attribute: the loop reads it so.
            } else if (s[p] != '>') {
                valueBegin = p;
                while (p < size && !IsSpace(s[p]) && s[p] != '>') ++p;
                valueEnd = p;
            } else {
                valueBegin = valueEnd = p;
            }
        } else {
            valueBegin = valueEnd = nameAt;
        }
        seen.push_back(MarkupAttribute{name, nameAt, valueBegin, valueEnd});
    }
}

// The attributes of a start tag are reported once its '>' is seen: the
// tokenizer drops a tag that the text's end cuts.
size_t ReadTag(const char* s, size_t size, size_t p, bool end, MarkupName& tag, StartTagVisitor& visitor,
               std::vector<MarkupAttribute>& seen) {
    const size_t e = ReadTagAttributes(s, size, p, tag, seen);
    if (e != kNotFound && !end) {
        visitor.StartTag(tag, seen.data(), seen.size());
    }
    return e;
}

}  // namespace

size_t MarkupCommentEnd(const char* s, size_t size, size_t at) {
    const size_t c = at + 4;
    if (c < size && s[c] == '>') return c + 1;
    if (size - c >= 2 && s[c] == '-' && s[c + 1] == '>') return c + 2;
    const size_t a = FindText(s, size, c, "-->", 3);
    const size_t b = FindText(s, size, c, "--!>", 4);
    if (a == kNotFound && b == kNotFound) return kNotFound;
    if (b == kNotFound || (a != kNotFound && a < b)) return a + 3;
    return b + 4;
}

namespace {

size_t After(size_t at) { return at == kNotFound ? kNotFound : at + 1; }

// Script text from `p` to its end: the escaped ("<!--") and double-escaped
// ("<!--<script>") states of the tokenizer, in which a "</script" may not
// end it. Returns where its end tag's name starts, or kNotFound.
size_t ScriptEnd(const char* s, size_t size, size_t p) {
    enum { kPlain, kEscaped, kDouble } state = kPlain;
    int dashes = 0;  // dashes just read in an escaped state
    while (p < size) {
        const char c = s[p];
        if (state == kPlain) {
            const size_t lt = Find(s, size, p, '<');
            if (lt == kNotFound) return kNotFound;
            p = lt + 1;
            if (p < size && s[p] == '/' && StartsWithIgnoringCase(s, size, p + 1, "script", 6) &&
                p + 7 < size && (IsSpace(s[p + 7]) || s[p + 7] == '/' || s[p + 7] == '>')) {
                return p + 1;
            }
            if (size - p >= 3 && memcmp(s + p, "!--", 3) == 0) {
                state = kEscaped;
                p += 3;
                dashes = 2;
            }
            continue;
        }
        if (c == '-') {
            ++dashes;
            ++p;
            continue;
        }
        if (c == '>' && dashes >= 2) {
            state = kPlain;
            dashes = 0;
            ++p;
            continue;
        }
        dashes = 0;
        if (c != '<') {
            ++p;
            continue;
        }
        ++p;
        const bool closing = p < size && s[p] == '/';
        const size_t nameAt = closing ? p + 1 : p;
        const bool script = StartsWithIgnoringCase(s, size, nameAt, "script", 6) && nameAt + 6 < size &&
                            (IsSpace(s[nameAt + 6]) || s[nameAt + 6] == '/' || s[nameAt + 6] == '>');
        if (!script) continue;
        if (state == kEscaped && closing) return nameAt;
        if (state == kEscaped) state = kDouble;
        else if (closing) state = kEscaped;
        p = nameAt + 6;
    }
    return kNotFound;
}

class Readings {
public:
    Readings(const char* text, size_t size, StartTagVisitor& visitor) : s_(text), size_(size), visitor_(visitor) {}

    bool Run() {
        Place(Reading{Find(s_, size_, 0, '<'), Mode::kData, 0});
        while (!live_.empty()) {
            size_t next = 0;
            for (size_t i = 1; i < live_.size(); ++i) {
                if (live_[i].at < live_[next].at) next = i;
            }
            const Reading r = live_[next];
            live_[next] = live_.back();
            live_.pop_back();
            Step(r);
        }
        return complete_;
    }

private:
    // A reading that reaches a place where another stands goes on as that one.
    void Place(Reading r) {
        if (r.at == kNotFound || r.at >= size_ || r.mode == Mode::kDone || r.mode == Mode::kPlainText) return;
        for (const Reading& other : live_) {
            if (other == r) return;
        }
        if (live_.size() >= kMaxMarkupReadings) {
            complete_ = false;
            return;
        }
        live_.push_back(r);
    }

    void InData(size_t from) { Place(Reading{Find(s_, size_, from, '<'), Mode::kData, 0}); }

    void Step(const Reading& r) {
        const size_t lt = r.at;
        switch (r.mode) {
        case Mode::kData: StepData(lt); return;
        case Mode::kRawText: {
            const char* name = kRawElements[r.raw].name;
            const size_t n = kRawElements[r.raw].size;
            const size_t p = lt + 2;
            if (lt + 1 < size_ && s_[lt + 1] == '/' && StartsWithIgnoringCase(s_, size_, p, name, n) && p + n < size_ &&
                (IsSpace(s_[p + n]) || s_[p + n] == '/' || s_[p + n] == '>')) {
                MarkupName tag;
                InData(ReadTag(s_, size_, p, true, tag, visitor_, seen_));
            } else {
                Place(Reading{Find(s_, size_, lt + 1, '<'), Mode::kRawText, r.raw});
            }
            return;
        }
        case Mode::kScript: {
            const size_t nameAt = ScriptEnd(s_, size_, lt);
            if (nameAt == kNotFound) return;
            MarkupName tag;
            InData(ReadTag(s_, size_, nameAt, true, tag, visitor_, seen_));
            return;
        }
        case Mode::kCdata: {
            const size_t e = FindText(s_, size_, lt + 9, "]]>", 3);
            if (e != kNotFound) InData(e + 3);
            return;
        }
        default: return;
        }
    }

    void StepData(size_t lt) {
        const char next = lt + 1 < size_ ? s_[lt + 1] : '\0';
        if (IsAlpha(next)) {
            MarkupName tag;
            const size_t e = ReadTag(s_, size_, lt + 1, false, tag, visitor_, seen_);
            if (e == kNotFound) return;
            for (size_t k = 0; k < sizeof kRawElements / sizeof kRawElements[0]; ++k) {
                if (tag.tooLong || tag.size != kRawElements[k].size ||
                    memcmp(tag.text, kRawElements[k].name, tag.size) != 0) {
                    continue;
                }
                // Its text is read by either mode; a raw reading stands at
                // the first '<' after the tag, where its end may be.
                const Mode mode = kRawElements[k].mode;
                if (mode == Mode::kScript) Place(Reading{e, Mode::kScript, static_cast<uint8_t>(k)});
                else Place(Reading{Find(s_, size_, e, '<'), mode, static_cast<uint8_t>(k)});
                break;
            }
            InData(e);
            return;
        }
        if (next == '/') {
            const char after = lt + 2 < size_ ? s_[lt + 2] : '\0';
            if (IsAlpha(after)) {
                MarkupName tag;
                InData(ReadTag(s_, size_, lt + 2, true, tag, visitor_, seen_));
            } else if (after == '>') {
                InData(lt + 3);
            } else {
                InData(After(Find(s_, size_, lt + 2, '>')));  // a bogus comment
            }
            return;
        }
        if (next == '!') {
            if (size_ - lt >= 4 && s_[lt + 2] == '-' && s_[lt + 3] == '-') {
                InData(MarkupCommentEnd(s_, size_, lt));
            } else if (size_ - lt >= 9 && memcmp(s_ + lt + 2, "[CDATA[", 7) == 0) {
                // A CDATA section in foreign content; a bogus comment elsewhere.
                Place(Reading{lt, Mode::kCdata, 0});
                InData(After(Find(s_, size_, lt + 2, '>')));
            } else {
                // A DOCTYPE and a bogus comment both end at the first '>'.
                InData(After(Find(s_, size_, lt + 2, '>')));
            }
            return;
        }
        if (next == '?') {
            InData(After(Find(s_, size_, lt + 2, '>')));
            return;
        }
        InData(lt + 1);  // a '<' of the text
    }

    const char* s_;
    size_t size_;
    StartTagVisitor& visitor_;
    std::vector<Reading> live_;
    std::vector<MarkupAttribute> seen_;  // the attributes of the tag being read
    bool complete_ = true;
};

}  // namespace

void MarkupName::Append(char c) {
    if (size >= kKept) {
        tooLong = true;
        return;
    }
    text[size++] = Lower(c);
}

bool ReadStartTags(const char* text, size_t size, StartTagVisitor& visitor) {
    return Readings(text, size, visitor).Run();
}
