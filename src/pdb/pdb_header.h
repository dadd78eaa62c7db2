// The Palm database header: a 78-byte header followed by one 8-byte entry per
// record. Only the name, attributes, type/creator and the record offsets are
// kept; records are reached through their absolute offsets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class PdbHeader {
public:
    PdbHeader() = default;
    ~PdbHeader() = default;
    PdbHeader(const PdbHeader&) = delete;
    PdbHeader& operator=(const PdbHeader&) = delete;

    // Reads the header and the record entries from the file's current
    // position (ParseRecordList over the bytes read). True when all of them
    // were read; entries the file does not hold are 0.
    bool read(FILE* file);

    std::string name;                     // 32 bytes as stored
    unsigned short attributes = 0;
    std::string typeCreator;              // 8 bytes, file offsets 60..67
    std::vector<uint32_t> recordOffsets;  // absolute offset of record k
    uint64_t listEnd = 0;                 // 78 + 8 * n: where the entries end
    std::vector<uint64_t> recordLengths;  // by RecordLengths, once the file's size is known
};
