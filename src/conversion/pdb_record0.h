// The values of record 0 that the conversion steps share.
#pragma once

#include <cstdint>
#include <cstdlib>

// Record 0's text encodings that the conversion knows.
constexpr uint32_t kTextEncodingWindows1252 = 1252;
constexpr uint32_t kTextEncodingUtf8 = 65001;

class PdbRecord0 {
public:
    PdbRecord0() = default;
    ~PdbRecord0() {
        free(title);
        free(author);
    }
    PdbRecord0(const PdbRecord0&) = delete;
    PdbRecord0& operator=(const PdbRecord0&) = delete;

    uint32_t firstImageIndex = 0;   // record number of the first picture
    uint16_t textRecordCount = 0;   // text records are records 1..count
    uint16_t textRecordSize = 4096; // expanded size of one text record
    uint16_t compression = 0;       // kCompression* of pdb/record0.h
    uint32_t textEncoding = 0;      // kTextEncodingWindows1252 or kTextEncodingUtf8
    uint32_t extraFlags = 0;        // trailing entries that end each text record
    char* title = nullptr;          // malloc'd, zero-terminated book bytes
    char* author = nullptr;         // malloc'd, zero-terminated book bytes
};
