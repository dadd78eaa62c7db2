// Finds the tags of a text that carry a given attribute, without looking at
// every byte: the attribute's '=' is found with memchr, and the tag around
// it with memrchr/memchr. A tag is a '<'
// up to the first '>' with neither '<' nor '>' between them, which is the
// only shape the book's patterns can match; each tag is reported once, in
// text order, and only when it is closed. Every byte is looked at a bounded
// number of times, whatever the text holds.
#pragma once

#include <cstddef>

// A span [open, end) of the text that a pass read as one tag.
struct TagSpan {
    size_t open;
    size_t end;
};

class TagScanner {
public:
    // keyword is searched ignoring ASCII letter case; it must end in a byte
    // that is not a letter, such as "filepos=".
    TagScanner(const char* text, size_t size, const char* keyword);
    // Two keywords in one walk: they end in the same byte, and neither can
    // start inside the other. Each tag holding either is reported once.
    TagScanner(const char* text, size_t size, const char* keyword, const char* second);

    // Starts the search at `from`; a tag must open at or after it.
    void Restart(size_t from);

    // The next tag holding the keyword: open is its '<', close its '>'.
    bool Next(size_t& open, size_t& close);
    // The same with two keywords: which of them the tag holds.
    bool Next(size_t& open, size_t& close, bool& holdsFirst, bool& holdsSecond);

private:
    bool FindKeyword(size_t& at);
    // Which keyword ends at text[last]: 1, 2, or 0 for none.
    int KeywordEndingAt(size_t last) const;
    bool HoldsKeyword(int which, size_t from, size_t to) const;
    size_t NextOf(char c, size_t from, size_t& cachedAt, size_t& cachedFrom) const;

    const char* text;
    size_t size;
    const char* keyword;
    size_t keywordLength;
    const char* second = nullptr;
    size_t secondLength = 0;
    int found = 0;          // the keyword FindKeyword found last

    size_t pos = 0;         // where the keyword search goes on
    size_t backFrom = 0;    // [from, backFrom) has been searched for '<' and '>'
    size_t lastOpen = 0;    // last '<' before backFrom, or npos
    size_t lastClose = 0;   // last '>' before backFrom, or npos
    size_t nextOpen = 0;    // first '<' at or after nextOpenFrom, or npos
    size_t nextOpenFrom = 0;
    size_t nextClose = 0;   // first '>' at or after nextCloseFrom, or npos
    size_t nextCloseFrom = 0;
};
