// The records of a Palm database as the stages read them: how many there
// are, each one's offset and length, its first bytes into caller room, and
// a run of the file's bytes in one read. The open book is one; a test gives
// the records it holds in memory.
#pragma once

#include <cstddef>
#include <cstdint>

class RecordSource {
public:
    virtual uint64_t RecordCount() const = 0;
    // Bytes in the file.
    virtual uint64_t Size() const = 0;
    // Entry k's offset as stored; 0 past the last.
    virtual uint64_t Offset(uint64_t k) const = 0;
    // 0 for an empty record or one past the last.
    virtual uint64_t Length(uint64_t k) const = 0;
    // Record k's first min(Length(k), limit) bytes into `to`: the bytes
    // read, fewer where the file ends.
    virtual size_t ReadRecord(uint64_t k, uint64_t limit, char* to) const = 0;
    // The `count` bytes of the file from `offset` on: the bytes read, fewer
    // where the file ends.
    virtual size_t ReadRun(uint64_t offset, size_t count, char* to) const = 0;

protected:
    ~RecordSource() = default;
};
