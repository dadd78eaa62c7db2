/*
 * Finds audio, video, source and embed tags that have no src but carry a number in mediarecindex
 * or recindex, and builds edits that insert a src for the media entry under that number.
 * MediaReferenceEdits scans for '<', checks the tag name, has ReadAttributes gather the attributes
 * and looks up what MediaNumber parses. Edits hold offsets into the unchanged text, in ascending
 * order. MergeEdits relies on that order to join two lists.
 */
#include "html/media_references.h"

#include <cstring>

#include "html/decimal_value.h"
#include "platform/url_path.h"

namespace {

const char* const kMediaTags[] = {"audio", "video", "source", "embed"};

bool IsTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text's side is lowered, so name must be given in lower case.
bool NameIs(const char* p, size_t n, const char* name) {
    if (strlen(name) != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (Lower(p[i]) != name[i]) return false;
    }
    return true;
}

struct Span {
    const char* data = nullptr;
    size_t size = 0;
};

// What the attributes of one tag say about its media.
struct MediaAttributes {
    bool hasSrc = false;
    bool hasMediaIndex = false;
    Span mediaIndex;
    bool hasIndex = false;
    Span index;
};

// Reads the attributes from p up to the tag's '>'; returns the position of
// that '>', or end when the text ends inside the tag.
const char* ReadAttributes(const char* p, const char* end, MediaAttributes& a) {
    while (p < end) {
        while (p < end && (IsTagSpace(*p) || *p == '/')) ++p;
        if (p >= end || *p == '>') return p;
        const char* name = p;
        ++p;  // a name may begin with '='
        while (p < end && !IsTagSpace(*p) && *p != '/' && *p != '>' && *p != '=') ++p;
        const size_t nameSize = static_cast<size_t>(p - name);
        while (p < end && IsTagSpace(*p)) ++p;
        Span value;
        if (p < end && *p == '=') {
            ++p;
            while (p < end && IsTagSpace(*p)) ++p;
            if (p < end && (*p == '"' || *p == '\'')) {
                const char quote = *p++;
                const char* close = static_cast<const char*>(memchr(p, quote, static_cast<size_t>(end - p)));
                // A quote that never closes swallows the rest of the text, so the tag counts as
                // unfinished and the caller stops there.
                if (close == nullptr) return end;
                value = {p, static_cast<size_t>(close - p)};
                p = close + 1;
            } else {
                // Only white space or '>' ends an unquoted value, so recindex=2/> gives the value
                // 2/, which MediaNumber rejects.
                const char* v = p;
                while (p < end && !IsTagSpace(*p) && *p != '>') ++p;
                value = {v, static_cast<size_t>(p - v)};
            }
        }
        if (NameIs(name, nameSize, "src")) {
            a.hasSrc = true;
        } else if (NameIs(name, nameSize, "mediarecindex") && !a.hasMediaIndex) {
            a.hasMediaIndex = true;
            a.mediaIndex = value;
        } else if (NameIs(name, nameSize, "recindex") && !a.hasIndex) {
            a.hasIndex = true;
            a.index = value;
        }
    }
    return end;
}

// The number a run of ASCII digits gives; false for anything else.
bool MediaNumber(Span s, uint32_t& number) {
    if (s.size == 0) return false;
    for (size_t i = 0; i < s.size; ++i) {
        if (s.data[i] < '0' || s.data[i] > '9') return false;
    }
    bool fits = true;
    const int32_t value = DecimalValue(s.data, s.data + s.size, fits);
    // Set even when the value does not fit, so number may be used only after a true result.
    number = static_cast<uint32_t>(value);
    return fits;
}

}  // namespace

std::vector<TextEdit> MediaReferenceEdits(const char* text, size_t size, const MediaNames& media) {
    std::vector<TextEdit> edits;
    if (media.empty() || size == 0) return edits;
    const char* const end = text + size;
    const char* p = text;
    while (p < end) {
        const char* lt = static_cast<const char*>(memchr(p, '<', static_cast<size_t>(end - p)));
        if (lt == nullptr) break;
        const char* name = lt + 1;
        const char* q = name;
        while (q < end && ((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z'))) ++q;
        // The letters must be followed by a tag delimiter, so <video2> is not taken for video.
        bool isMedia = q < end && (IsTagSpace(*q) || *q == '/' || *q == '>');
        if (isMedia) {
            isMedia = false;
            for (const char* tag : kMediaTags) isMedia = isMedia || NameIs(name, static_cast<size_t>(q - name), tag);
        }
        if (!isMedia) {
            p = lt + 1;
            continue;
        }
        MediaAttributes a;
        const char* close = ReadAttributes(q, end, a);
        if (close >= end) break;  // the tag runs to the end of the text: no tag
        uint32_t number = 0;
        // A mediarecindex takes precedence over recindex even when its value is no number;
        // recindex is then not tried.
        const bool named = a.hasMediaIndex ? MediaNumber(a.mediaIndex, number)
                                           : a.hasIndex && MediaNumber(a.index, number);
        if (!a.hasSrc && named) {
            const auto it = media.find(number);
            if (it != media.end()) {
                // Opening and ending at the same offset makes this a pure insertion right behind
                // the tag name. For a <video tag whose '<' is at offset 10, q is at 16 and the
                // edit covers [16, 16).
                const size_t at = static_cast<size_t>(q - text);
                edits.push_back({at, at, " src=\"" + EscapeUrlPath(it->second) + "\""});
            }
        }
        p = close + 1;
    }
    return edits;
}

std::vector<TextEdit> MergeEdits(std::vector<TextEdit> a, std::vector<TextEdit> b) {
    if (b.empty()) return a;
    if (a.empty()) return b;
    std::vector<TextEdit> all;
    all.reserve(a.size() + b.size());
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() || j < b.size()) {
        // Both lists must already ascend by open. On equal offsets the edit from b goes first,
        // because the comparison is strict.
        const bool takeA = j >= b.size() || (i < a.size() && a[i].open < b[j].open);
        all.push_back(std::move(takeA ? a[i++] : b[j++]));
    }
    return all;
}
