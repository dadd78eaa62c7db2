// The one open book: its descriptor, size and identity, the Palm database's
// record table with every record's length, and the one way the conversion
// reads records. Nothing else in the library reads the book.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pdb/record_list.h"
#include "platform/record_source.h"

class BookFile final : public RecordSource {
public:
    // A limit that takes the whole record.
    static constexpr uint64_t kWhole = UINT64_MAX;

    BookFile() = default;
    ~BookFile();
    BookFile(const BookFile&) = delete;
    BookFile& operator=(const BookFile&) = delete;

    // Opens the file at `path` and reads its header and record table. False
    // when no file could be opened (the table is then empty). A file whose
    // header is short or of another type opens all the same: TypeCreator tells.
    // Only a regular file is read: a folder, FIFO or device gives true with
    // an empty table (and IsOpen false), at once, as a file that is no book.
    bool Open(const char* path);
    // Closes the file and forgets the table; may run more than once.
    void Close();
    bool IsOpen() const { return descriptor >= 0; }

    // Bytes in the file, from the opened descriptor.
    uint64_t Size() const override { return size; }
    // The device and inode of the opened descriptor, so that an output path
    // naming the book itself (directly or through a link) can be refused.
    bool IdentityKnown() const { return identityKnown; }
    uint64_t Device() const { return device; }
    uint64_t Inode() const { return inode; }

    // The header's database name (32 bytes as stored), its type and creator
    // (8 bytes) and where the record entries end.
    const std::string& Name() const { return list.name; }
    const std::string& TypeCreator() const { return list.typeCreator; }
    uint64_t ListEnd() const { return list.listEnd; }
    // The record table: entry k's offset as stored, and the record's length
    // by RecordLengths (0 for a record that does not exist, starts at or past
    // the end of the file, whose successor starts before it, or that starts
    // inside an earlier record other than record 0).
    const std::vector<uint32_t>& Offsets() const { return list.offsets; }
    uint64_t RecordCount() const override { return list.offsets.size(); }
    uint64_t Offset(uint64_t k) const override { return k < list.offsets.size() ? list.offsets[k] : 0; }
    uint64_t Length(uint64_t k) const override { return k < lengths.size() ? lengths[k] : 0; }

    // Record k's first bytes, at most `limit` of them; fewer where the file
    // ends, none for an empty or missing record.
    std::string Bytes(uint64_t k, uint64_t limit = kWhole) const;
    // The same into `to`, which has room for min(Length(k), limit) bytes:
    // the bytes read.
    size_t ReadRecord(uint64_t k, uint64_t limit, char* to) const override;
    // The `count` bytes of the file from `offset` on, read with one call: a
    // run of consecutive records, whose places come from the table. The
    // bytes read, fewer where the file ends.
    size_t ReadRun(uint64_t offset, size_t count, char* to) const override;

private:
    int descriptor = -1;
    uint64_t size = 0;
    bool identityKnown = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    RecordListResult list;
    std::vector<uint64_t> lengths;
};
