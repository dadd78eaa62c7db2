// Exact matchers of the tag patterns of the book text, each over one tag:
// `tag` is a '<' up to the first '>' after it, with neither '<' nor '>'
// between them, which is the only stretch the patterns can match. Each
// looks at every byte of the tag a bounded number of times.
//
// Attribute names and "a"/"img" match in any ASCII letter case (the cover
// tag's "image" only in lower case); a blank is a space or a tab. Where a
// tag holds an attribute more than once, the last one with a value counts:
// `[^<>]*` before it reads greedily.
#pragma once

#include <cstddef>

// A span [at, at + count) of digits inside the tag.
struct DigitSpan {
    size_t at = 0;
    size_t count = 0;
};

// <[^<>]+filepos=['"]?(\d+)[^<>]*> : any tag naming a text position.
// digits is group 1.
bool MatchAnchorTag(const char* tag, size_t size, DigitSpan& digits);

// <a[ \t]+filepos=['"]?0*(\d+)['"]?[ \t]*> : a link opening that holds
// nothing but the position. digits is group 1, the digits without their
// leading zeros (at least one digit stays).
bool MatchLinkTag(const char* tag, size_t size, DigitSpan& digits);

// <[ \t]?img[ \t][^<>]*(recindex=['"]?(\d+))[^<>]*> : a picture tag.
// digits is group 2, the picture's number.
bool MatchPictureTag(const char* tag, size_t size, DigitSpan& digits);

// <[ \t]image[ \t][^<>]*> (case-sensitive): a cover tag.
bool MatchCoverTag(const char* tag, size_t size);
// Its first 8 bytes ("<", blank, "image", blank); `tag` holds at least 8.
bool StartsLikeCoverTag(const char* tag);

// The attribute of a footnote link: `filepos=VALUE` spans [at, end) of the
// tag, and digits is its position without leading zeros.
struct FileposAttribute {
    size_t at = 0;
    size_t end = 0;
    DigitSpan digits;
};

// A link opening that the link pattern does not take whole, such as
// <a id="note-ref1"  filepos=0000084506 >: a tag <a[ \t\r\n][^<>]*>
// holding no `href=` after a blank, CR or LF, whose last `filepos=` after a
// blank, CR or LF has a value ['"]?0*(\d+)['"]?. The caller tries the link
// pattern first.
bool MatchFootnoteTag(const char* tag, size_t size, FileposAttribute& attribute);
