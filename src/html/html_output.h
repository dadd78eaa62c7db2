// Buffered writing of the HTML file: the text goes out in large blocks,
// not one write per piece, and any failed write is remembered.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

class HtmlOutput {
public:
    // Takes the open file; it is closed by Close or by the destructor.
    explicit HtmlOutput(FILE* file);
    ~HtmlOutput();
    HtmlOutput(const HtmlOutput&) = delete;
    HtmlOutput& operator=(const HtmlOutput&) = delete;

    void Write(const char* data, size_t size);

    // Writes what is buffered and closes the file: false when any write,
    // the flush or the close failed.
    bool Close();

private:
    void Flush();

    static const size_t kBufferSize = 256 * 1024;
    FILE* file;
    std::unique_ptr<char[]> buffer;
    size_t used = 0;
    bool failed = false;
};
