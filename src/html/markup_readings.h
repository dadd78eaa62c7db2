// The start tags of a page as a browser's HTML tokenizer reads them: quote-
// aware (a quoted value may hold '<', '>' and the other quote), white space
// being space, tab, LF, FF and CR, '/' between attributes separating them,
// and an attribute allowed right after a quoted value. Comments, DOCTYPEs,
// bogus comments and the text of raw-text elements are skipped as the
// tokenizer skips them.
//
// Whether a start tag such as <style>, <title>, <noscript> or <script>, or a
// "<![CDATA[", switches the tokenizer into another state depends on the tree
// being built (foreign content, scripting on or off, the insertion mode).
// So every such point is read both ways, and each reading goes on by
// itself until it meets another at the same '<' in the same state. Every
// start tag that some reading produces is reported; one reading is the
// browser's, whatever its tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// A tag or attribute name as the tokenizer makes it (ASCII letters in lower
// case), kept only up to a length that every name the readers look for
// fits in; a longer name matches none of them.
struct MarkupName {
    static const size_t kKept = 15;
    char text[kKept];
    uint8_t size = 0;
    bool tooLong = false;

    void Clear() {
        size = 0;
        tooLong = false;
    }
    void Append(char c);
    template <size_t N>
    bool Is(const char (&name)[N]) const {
        return !tooLong && size == N - 1 && memcmp(text, name, N - 1) == 0;
    }
};

// One attribute of a start tag: its name starts at nameAt, its value is
// [valueBegin, valueEnd) of the text as written (inside the quotes;
// character references not yet decoded; empty without a value).
struct MarkupAttribute {
    MarkupName name;
    size_t nameAt, valueBegin, valueEnd;
};

class StartTagVisitor {
public:
    virtual ~StartTagVisitor() = default;
    // A start tag with its attributes in the order written, repeats kept.
    virtual void StartTag(const MarkupName& tag, const MarkupAttribute* attributes, size_t count) = 0;
};

// Limit on readings followed at once. The readings that can be apart are
// one per kind of raw text plus the ordinary one and their echoes; real
// pages need two or three.
const size_t kMaxMarkupReadings = 64;

// Reports every attribute of every start tag of every reading, in no fixed
// order and possibly more than once. Returns false when more readings were
// asked for than the limit allows (the ones past it were not followed).
bool ReadStartTags(const char* text, size_t size, StartTagVisitor& visitor);

// Where a comment that opens at `at` ("<!--") ends, as the tokenizer ends
// it: after the first "-->" or "--!>", or at once for "<!-->" and
// "<!--->". SIZE_MAX when it does not end.
size_t MarkupCommentEnd(const char* text, size_t size, size_t at);
