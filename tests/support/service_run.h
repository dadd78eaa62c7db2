// A book converted through the C interface from its bytes: the book is
// written into a fresh temporary folder and converted into
// folder / "<bookName>.html"; what the host sees is kept.
#pragma once

#include <string>
#include <vector>

#include "support/book_writer.h"

namespace testbook {

struct ServiceRun {
    TempDir dir;
    int init = -1;
    int convert = -1;  // -1 when Init refused the book
    // The texts the interface hands out after the conversion; "(null)" for none.
    std::string title;
    std::string author;
    std::string cover;
    std::string html;  // the HTML file; empty when there is none
    std::string htmlPath;
    std::string imageFolder;
    // The names in the image folder, sorted; empty when there is none.
    std::vector<std::string> ImageFiles() const;
    bool HtmlWritten() const;
};

// Converts `bookBytes` as book.mobi of a fresh folder into `<bookName>.html`
// beside it.
void RunService(const std::string& bookBytes, ServiceRun& run, const std::string& bookName = "book");

}  // namespace testbook
