// Helpers for checking converted books: converting through the C
// interface, and reading the references out of an HTML file.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace testbook {

// What every HTML file starts with: the UTF-8 byte order mark, then the
// XML declaration.
constexpr char kHtmlPrologue[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The content policy every completed page carries; on a page of the older
// formats whose text starts with markup it follows the prologue at once.
constexpr char kPolicyMeta[] =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self' data:; "
    "font-src 'self' data:; style-src 'self' 'unsafe-inline'; media-src 'self'; base-uri 'none'; "
    "form-action 'none'\"/>";
inline const std::string kPagePrologue = std::string(kHtmlPrologue) + kPolicyMeta;

// Init and MobiToHtml through the C interface, with the option
// active-content set first when one is given; the first code that is not
// MOBI_OK, or MOBI_OK.
int ConvertBook(const std::string& bookPath, const std::string& htmlPath, const char* activeContent = nullptr);

// A text the C interface handed out (title, author, cover name), freed;
// "(null)" for a null pointer.
std::string TakeText(char* text);

// The names in a folder (not "." and ".."), sorted; empty when there is none.
std::vector<std::string> ListFolder(const std::string& path);

// The value of every src attribute of an <img ...> element, in text order.
std::vector<std::string> ImageSources(const std::string& html);

// N of every href="#fileposN", and of every id="fileposN".
std::set<std::string> FileposLinks(const std::string& html);
std::set<std::string> FileposIds(const std::string& html);

}  // namespace testbook
