// What keeps a converted page from acting in the reader's browser: the
// content policy every page carries, where it goes, the attributes made
// inert by writing "data-" before their names (what a policy cannot stop),
// and the escaping of a stylesheet inlined into a <style> element.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "html/html_output.h"
#include "html/tag_openings.h"

// Nothing but the page's own pictures, fonts, styles and media; no base,
// no form target.
inline constexpr char kPolicyMeta[] =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self' data:; "
    "font-src 'self' data:; style-src 'self' 'unsafe-inline'; media-src 'self'; base-uri 'none'; "
    "form-action 'none'\"/>";
inline constexpr size_t kPolicyMetaSize = sizeof kPolicyMeta - 1;

// Written before an attribute's name to make it inert.
inline constexpr char kInertPrefix[] = "data-";
inline constexpr size_t kInertPrefixSize = sizeof kInertPrefix - 1;

// Where the policy goes in a page of the older formats, counted from the
// start of the text that follows the byte order mark and the declaration:
// past the text's leading white space, comments and bogus comments ("<?"),
// and one DOCTYPE, since an element ahead of a DOCTYPE cancels it. A
// construct that does not end stays after the policy.
size_t PolicyMetaPosition(const char* text, size_t size);

// Positions, ascending and distinct, of the attribute names before which
// "data-" is written: http-equiv="refresh" of a <meta>, and an <iframe> or
// <frame> src, a <form> action or the href of a <link rel=preconnect> or
// rel=dns-prefetch, whose value, read as a URL, starts with a scheme or
// "//" (a browser opens a connection to those under any policy). Every reading of the text is looked at (see
// markup_readings.h).
std::vector<size_t> InertAttributePositions(const char* text, size_t size);
// The same, the page read whatever it holds: the plain form of the above,
// which skips the reading when MayHoldInertAttributes clears the page.
std::vector<size_t> InertAttributePositionsRead(const char* text, size_t size);

// False when no start tag of the page, in any reading, has an attribute
// that InertAttributePositions makes inert, so that it finds none. A start
// tag's name is the bytes right after its '<', and its attributes are read
// from the bytes from there to its end whatever the reading: so each '<' of
// the page (its pieces in order) followed by "meta", "iframe", "frame",
// "form" or "link" in any case is read alone as a tag, and none may mark a
// name. True tells only that one may.
bool MayHoldInertAttributes(const HtmlPiece* pieces, size_t count);
// The same for pieces of which some point into a text whose every '<' is
// listed (`openings`, when complete): their '<' are taken from the list.
bool MayHoldInertAttributes(const HtmlPiece* pieces, size_t count, const TagOpenings& openings);

// The URL value test above, on a value as written in the markup (character
// references decoded here): tabs and line breaks dropped, leading spaces
// and controls trimmed, '\' read as '/'.
bool UrlValueLeavesThePage(const char* value, size_t size);
// The http-equiv test: "refresh" in any case, character references decoded.
bool HttpEquivIsRefresh(const char* value, size_t size);
// The rel test of a <link>: a token "preconnect" or "dns-prefetch", in any case.
bool RelOpensAConnection(const char* value, size_t size);

// Appends a stylesheet for the text of a <style> element: "</style" in any
// case gets a '\' before its '/' and "]]>" becomes "]]\>", which read the
// same to CSS and end neither the element nor a CDATA section.
void AppendInertStyleText(const char* css, size_t size, std::string& out);

// The pieces of a page's final text with the policy inserted at `policyAt`
// and "data-" at each of `inert` (ascending); the pieces point into text
// and into constant storage.
void AppendGuardedPage(const char* text, size_t size, size_t policyAt, const std::vector<size_t>& inert,
                       std::vector<HtmlPiece>& pieces);
// The same for a page given as pieces in which no name is made inert
// (MayHoldInertAttributes false): the policy inserted at byte `policyAt`.
void AppendGuardedPieces(const std::vector<HtmlPiece>& page, size_t policyAt, std::vector<HtmlPiece>& pieces);
