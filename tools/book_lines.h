// The lines mobi2html prints for a book: a summary or a failure for
// people, or one JSON object for programs.
#pragma once

#include <string>

namespace mobi2html {

// What became of one book.
struct Outcome {
    std::string book;
    std::string output;
    int operation = 0;   // the step that gave `rc`: MOBI_OP_INIT or MOBI_OP_MOBI_TO_HTML
    int rc = 0;
    bool leftAlone = false;  // -n and the HTML file was there: not converted, not a failure
    std::string message;  // the result in words, naming the cause of a failure
    bool hasTitle = false, hasAuthor = false, hasCover = false;
    std::string title, author, cover;  // book bytes as the library gives them
    long pictures = 0;                 // pictures this conversion wrote
    long fonts = 0;                    // fonts this conversion wrote
    long media = 0;                    // sound and video files it wrote
    std::string part;                  // the part converted, "kf8" or "mobi6"; empty when none
    bool hasMetadata = false;
    std::string metadata;              // the library's metadata object (JSON)
};

// The part a conversion converted, from the book's format in its metadata
// and the part asked for: a combined book gives the one asked for, a book of
// one part its own; "" for a book without parts (an old e-text).
std::string ConvertedPart(const std::string& metadata, const std::string& asked);

// Book bytes (title, author) and file names as UTF-8: well-formed UTF-8
// sequences are kept, every other byte is read as Windows-1252.
std::string DecodeText(const std::string& bytes);

// A JSON string of UTF-8 text, quotes included.
std::string JsonString(const std::string& utf8);

// The book's JSON object, one line with its newline. Its target is the
// HTML file the book was to become, its output that file once written (null
// unless the book was converted); its result is null for a book left alone.
std::string JsonLine(const Outcome& o);

// The book's line for people, with its newline: the summary of a converted
// book or of one left alone (for stdout), or "mobi2html: BOOK: MESSAGE
// (code N)" (for stderr).
std::string PeopleLine(const Outcome& o);

// "412/10000 books, 3 failed".
std::string ProgressLine(size_t done, size_t total, size_t failed);

}  // namespace mobi2html
