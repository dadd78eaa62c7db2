// Where mobi2html puts a book's HTML file and pictures, and which paths it
// accepts as an HTML file.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mobi2html {

// The last path component: "dir/Book.mobi" gives "Book.mobi".
std::string BaseName(const std::string& path);

// The file name without its last extension: "dir/Book.mobi" gives "Book".
// A leading dot is part of the name (".mobi" stays ".mobi").
std::string Stem(const std::string& path);

// The folder holding a file, with a trailing slash: "out/x.html" gives
// "out/", "x.html" gives "./", "/x.html" gives "/".
std::string FolderOf(const std::string& path);

// The picture folder the library writes beside an HTML file: the HTML
// file's name up to its last '.', then "_files" ("out/My.Book.html" gives
// "out/My.Book_files").
std::string PictureFolder(const std::string& html);

// Does the name end in .html, .htm or .xhtml, in any case? Only such files
// are written over.
bool IsHtmlName(const std::string& path);

// The HTML file of every book converted into `outDir`: OUTDIR/NAME.html,
// where books of one NAME from different folders get NAME-2.html,
// NAME-3.html and so on, in command-line order.
std::vector<std::string> BatchOutputs(const std::string& outDir, const std::vector<std::string>& books);

}  // namespace mobi2html
