// Rewrites a file over itself while reading it: the new text goes out from
// the first changed byte on, and a byte is written only over input that
// has already been read, so neither text is ever held whole in memory.
// Only the bytes the new text runs ahead of the input (the growth so far)
// wait in memory.
#pragma once

#include <cstddef>
#include <string>

class InPlaceRewriter {
public:
    // input: the file's bytes as they stand (a mapping of the file itself);
    // fd: the file, open for writing; start: the first byte that changes.
    InPlaceRewriter(int fd, const char* input, size_t size, size_t start);

    // The input up to `end` goes out unchanged.
    void Keep(size_t end);
    // The input up to `end` is dropped, and `text` goes out in its place.
    void Replace(size_t end, const std::string& text);
    // Keeps the rest of the input and cuts the file to the new length;
    // false when any write or the cut failed.
    bool Finish();

private:
    void Flush(bool all);

    int fd;
    const char* input;
    size_t size;
    size_t read;          // input before this has been taken
    size_t written;       // file offset of the first pending byte
    std::string pending;  // new text not yet written, from pendingHead on
    size_t pendingHead = 0;
    bool failed = false;
};
