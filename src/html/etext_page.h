// Old e-texts: whether the text is HTML, and the page a plain text becomes.
//
// An e-text is Windows-1252 unless it begins with the UTF-8 byte order
// mark, which then is no part of the text. Text that begins, after that
// mark and white space, with "<html" or "<!doctype" in any case is HTML
// and is converted as a MOBI book's text is; any other text is plain.
#pragma once

#include <string>

#include "platform/bytes.h"

constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kUtf8ByteOrderMarkBytes = sizeof kUtf8ByteOrderMark - 1;

bool StartsWithByteOrderMark(ByteView text);

bool IsHtmlText(ByteView text);

// The page of a plain text: everything that follows the XML declaration.
//   "\n" <html xmlns=...> <head> <meta ... charset=utf-8"/> <title>T</title>
//   </head> <body> <p>...</p> per paragraph </body> </html>
// each followed by "\n". T is `title`, converted and escaped like the text:
// in the text's encoding, except that a title that is no UTF-8 is read as
// Windows-1252. In the text '&', '<' and '>' become references;
// control characters other than tab, LF and CR are dropped (XML forbids
// them) before the lines are looked at; CR LF, a lone CR and LF end lines.
// A run of lines holding only spaces and tabs separates paragraphs, whose
// lines are kept as they are, joined by "\n"; a text without such a line
// has one paragraph per line. Work and size are linear in the text.
std::string PlainTextPage(ByteView text, ByteView title);
