// The words of a failed book: the library's result code says what failed,
// and what the file system says about the paths concerned says why.
#pragma once

#include <string>

namespace mobi2html {

// What stat and access found after a failing code. An errno value of 0
// means no cause was found.
struct PathFacts {
    bool bookIsFolder = false;
    bool bookNotRegular = false;    // a FIFO, device or socket: never read
    int bookErrno = 0;              // why the book cannot be read
    bool outputIsBook = false;      // the HTML path names the book itself
    bool outputFifoUnread = false;  // the HTML path is a FIFO that nothing reads
    int outputErrno = 0;            // why the HTML file cannot be written
    int folderErrno = 0;            // why the HTML file's folder cannot be used
    bool pictureFolderIsFile = false;
    int pictureFolderErrno = 0;     // why the picture folder cannot be written
    bool noSpace = false;           // the HTML file's file system is full
};

// Looks at the paths of a book whose `operation` (MOBI_OP_INIT or
// MOBI_OP_MOBI_TO_HTML) gave `code`.
PathFacts ProbePaths(int operation, int code, const std::string& book, const std::string& html);

// The failure in words, without the book's path or the code:
// "cannot open the book: No such file or directory".
std::string FailureText(int operation, int code, const std::string& html, const PathFacts& facts);

}  // namespace mobi2html
