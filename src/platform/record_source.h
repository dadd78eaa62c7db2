// The records of a Palm database as the stages read them: how many there
// are, each one's length, and its first bytes into caller room. The open
// book is one; a test gives the records it holds in memory.
#pragma once

#include <cstddef>
#include <cstdint>

class RecordSource {
public:
    virtual uint64_t RecordCount() const = 0;
    // 0 for an empty record or one past the last.
    virtual uint64_t Length(uint64_t k) const = 0;
    // Record k's first min(Length(k), limit) bytes into `to`: the bytes
    // read, fewer where the file ends.
    virtual size_t ReadRecord(uint64_t k, uint64_t limit, char* to) const = 0;

protected:
    ~RecordSource() = default;
};
