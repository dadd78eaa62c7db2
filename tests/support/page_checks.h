// What holds for the page of any converted book, read without an HTML
// library: the checks of the corpus check.
#pragma once

#include <string>
#include <vector>

namespace testbook {

// What is wrong with a converted page whose HTML file lies in `folder`;
// empty when nothing is: the byte order mark and XML declaration, valid
// UTF-8 without NUL bytes, one <html> and one <body> element, </html> at
// the end, well-formed XML where the page declares the XHTML namespace, no
// id twice, every "#X" link landing on an id or an <a name>, and every
// relative src, poster, <link> href and url() reference naming a file that is there
// (but for "invalid.jpg", the converter's name for a resource the book lacks).
std::vector<std::string> PageFaults(const std::string& html, const std::string& folder);

}  // namespace testbook
