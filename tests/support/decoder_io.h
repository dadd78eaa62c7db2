// Runs the text decoders over bytes held in memory, through a real FILE, and
// reads the text records of a book file the way the text assembly does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "decompress/huff_decompressor.h"
#include "platform/bytes.h"

namespace testbook {

// A temporary file holding the given bytes, open for reading.
class MemFile {
public:
    explicit MemFile(const std::string& bytes);
    ~MemFile();
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    FILE* get() const { return file_; }

private:
    FILE* file_ = nullptr;
};

// The decoder over the HUFF record and the group's CDIC records given one
// by one: the dictionary data is their bytes one after another, each record
// starting where the one before it ends.
std::unique_ptr<HuffDecompressor> HuffDecoderOfRecords(ByteView huff, const std::vector<ByteView>& cdic,
                                                       uint32_t extraFlags);

// PalmDOC-decodes `record` (given as bytes) into an area of outCap bytes first filled with
// `fill`; returns the whole area, and the count through `written`.
std::string DocDecode(const std::string& record, unsigned long outCap, unsigned long* written = nullptr,
                      char fill = 0);

// The fields of record 0 that the text needs, read from a book's bytes.
struct BookLayout {
    std::vector<uint32_t> offsets;  // record offsets
    uint16_t compression = 0;
    uint16_t textRecordCount = 0;
    uint16_t textRecordSize = 0;
    uint32_t mobiHeaderLength = 0;
    uint32_t firstHuffRecord = 0;
    uint32_t huffRecordCount = 0;
    uint32_t extraFlags = 0;
};
BookLayout ReadLayout(const std::string& book);

// The book's expanded text: every text record given whole to its decoder
// with the record size as room (uncompressed: the record cut to the record
// size, one trailing zero dropped). `huffError` tells whether the HUFF/CDIC
// decoder ended in error.
std::string ExpandBookText(const std::string& path, bool* huffError = nullptr);
// The same through the decoders' byte forms: the Huffman tables from the
// group's records as bytes, each record given as bytes.
std::string ExpandBookTextFromBytes(const std::string& path, bool* huffError = nullptr);

// The text up to and including its last "</html>" (all of it when none).
std::string UpToLastHtmlEnd(const std::string& text);

}  // namespace testbook
