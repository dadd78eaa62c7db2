// Checks of converted documents: XML well-formedness, visible words, ids
// and internal links, read without an XML library.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace testbook {

// True when the document (after an optional byte order mark) is
// well-formed XML: one root, balanced elements, quoted attributes without
// repeats or '<', known or numeric entities. error says what is wrong.
// Every attribute name seen is added to attributeNames when it is given.
bool WellFormedXml(const std::string& doc, std::string& error, std::set<std::string>* attributeNames = nullptr);

// The words of the <body> (tags, style and script text removed, entities decoded).
std::vector<std::string> VisibleWords(const std::string& html);

// Every id attribute value, in document order.
std::vector<std::string> IdsInOrder(const std::string& html);

// The targets of every href="#..." of an <a> element in the <body>, in order.
std::vector<std::string> InternalLinks(const std::string& html);

// Number of occurrences of `what` in `text`.
size_t CountOf(const std::string& text, const std::string& what);

}  // namespace testbook
