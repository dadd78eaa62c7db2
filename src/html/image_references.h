// The last pass over the written HTML file: image tags that carry a
// recindex attribute, and cover tags, become <img src="..."/> elements that
// name the extracted picture files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <sys/stat.h>

// The HTML file as the text step wrote it, kept so that the image pass need
// not read the file back. It stands for the file only while the file keeps
// the identity, size and modification time recorded after writing.
struct WrittenHtml {
    std::string buffer;  // the file's bytes are buffer[at, at + size)
    size_t at = 0;
    size_t size = 0;
    bool kept = false;
    struct stat identity {};

    // Records the file's identity; false (nothing kept) when it cannot.
    bool Record(const char* htmlPath);
    void Release();
};

int MobiHtmlProcess2(const char* htmlPath, std::vector<std::string>& imageNames);
// As above, reading the file's bytes from `written` when it still stands
// for the file.
int MobiHtmlProcess2(const char* htmlPath, std::vector<std::string>& imageNames, WrittenHtml* written);
