#include "conversion/book_file.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/read_file.h"
#include "platform/text_block.h"

BookFile::~BookFile() { Close(); }

bool BookFile::Open(const char* path) {
    Close();
    if (path == nullptr) return false;
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never
    // come; for a regular file the flag changes nothing.
    descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return false;
    struct stat st;
    if (fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Only a regular file holds a book: a folder, FIFO or device is
        // opened but not read (a read could wait, or never end), and holds
        // no records.
        close(descriptor);
        descriptor = -1;
        return true;
    }
    identityKnown = true;
    device = static_cast<uint64_t>(st.st_dev);
    inode = static_cast<uint64_t>(st.st_ino);
    size = static_cast<uint64_t>(st.st_size);

    // The header, then the entry table whose size it gives: two reads, into
    // a block whose growth is not filled (the reads write what is parsed).
    TextBlock bytes;
    bytes.resize(kPdbHeaderSize);
    size_t got = ReadAtOffset(descriptor, 0, bytes.data(), kPdbHeaderSize);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (got == kPdbHeaderSize) {
        bytes.resize(static_cast<size_t>(RecordListEnd(ByteView(data, got))));
        data = reinterpret_cast<const uint8_t*>(bytes.data());
        got += ReadAtOffset(descriptor, kPdbHeaderSize, bytes.data() + kPdbHeaderSize, bytes.size() - kPdbHeaderSize);
    }
    list = ParseRecordList(data, got);
    lengths = RecordLengths(list.offsets, size);
    return true;
}

void BookFile::Close() {
    if (descriptor >= 0) close(descriptor);
    descriptor = -1;
    size = 0;
    identityKnown = false;
    device = 0;
    inode = 0;
    list = RecordListResult();
    lengths.clear();
}

std::string BookFile::Bytes(uint64_t k, uint64_t limit) const {
    std::string bytes(static_cast<size_t>(std::min(Length(k), limit)), '\0');
    if (!bytes.empty()) bytes.resize(ReadRecord(k, limit, &bytes[0]));
    return bytes;
}

size_t BookFile::ReadRecord(uint64_t k, uint64_t limit, char* to) const {
    const uint64_t n = std::min(Length(k), limit);
    if (n == 0) return 0;
    return ReadRun(Offset(k), static_cast<size_t>(n), to);
}

size_t BookFile::ReadRun(uint64_t offset, size_t count, char* to) const {
    if (descriptor < 0 || count == 0) return 0;
    return ReadAtOffset(descriptor, offset, to, count);
}
