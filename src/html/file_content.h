// A file's bytes, zero bytes included: mapped when it is a regular file, so
// the page cache is used as it is, read into memory otherwise.
#pragma once

#include <cstddef>
#include <string>

class FileContent {
public:
    FileContent() = default;
    ~FileContent();
    FileContent(const FileContent&) = delete;
    FileContent& operator=(const FileContent&) = delete;

    // False when the file cannot be opened or read whole.
    bool Load(const char* path);
    void Release();

    const char* data() const { return mapped != nullptr ? mapped : copy.data(); }
    size_t size() const { return mapped != nullptr ? mappedSize : copy.size(); }

private:
    const char* mapped = nullptr;
    size_t mappedSize = 0;
    std::string copy;
};
