#include "html/html_output.h"

#include <cstring>

HtmlOutput::HtmlOutput(FILE* file) : file(file), buffer(new char[kBufferSize]) {
    // This buffer does the buffering; stdio's own would only copy again.
    setvbuf(file, nullptr, _IONBF, 0);
}

HtmlOutput::~HtmlOutput() { Close(); }

void HtmlOutput::Flush() {
    if (used == 0) return;
    if (fwrite(buffer.get(), 1, used, file) != used) failed = true;
    used = 0;
}

void HtmlOutput::Write(const char* data, size_t size) {
    if (file == nullptr || size == 0) return;
    if (size <= kBufferSize - used) {
        memcpy(buffer.get() + used, data, size);
        used += size;
        return;
    }
    Flush();
    if (size >= kBufferSize) {
        if (fwrite(data, 1, size, file) != size) failed = true;
        return;
    }
    memcpy(buffer.get(), data, size);
    used = size;
}

bool HtmlOutput::Close() {
    if (file == nullptr) return !failed;
    Flush();
    if (fclose(file) != 0) failed = true;
    file = nullptr;
    return !failed;
}
