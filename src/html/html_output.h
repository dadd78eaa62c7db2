// The HTML file: opened once, before the text is assembled, so that a path
// that cannot be written is refused before the work; written once, when all
// of its bytes are known, as a list of pieces that point into the text and
// its replacements; never read back.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// A stretch of the file's bytes; the pieces in order make the file.
struct HtmlPiece {
    const char* data;
    size_t size;
};

// The file's bytes after the declaration: [at, at + size) of `text`, or of
// `converted` when that holds them.
struct HtmlBody {
    std::string text;
    std::unique_ptr<char, void (*)(void*)> converted{nullptr, free};
    size_t convertedRoom = 0;  // bytes of the block `converted` points to
    size_t at = 0;
    size_t size = 0;

    const char* data() const { return (converted ? converted.get() : text.data()) + at; }
};

class HtmlFile {
public:
    HtmlFile() = default;
    ~HtmlFile();
    HtmlFile(const HtmlFile&) = delete;
    HtmlFile& operator=(const HtmlFile&) = delete;

    // Opens the file for writing, creating it (mode 0666 less the umask)
    // when it is not there. An existing file is not cut here: it is written
    // over and cut to its new size after the write, so that a file system
    // never waits for a truncation it need not make. A FIFO that nothing
    // opens for reading within about a second is refused.
    bool Open(const char* path);

    // Writes the pieces in order from the file's start, then cuts a regular
    // file to their total and closes it. A pipe or terminal gets the bytes
    // once. False when any write, the cut or the close failed.
    bool WriteAndClose(const std::vector<HtmlPiece>& pieces);

private:
    int fd = -1;
};
