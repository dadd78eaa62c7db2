// The book text: every text record of the converted part expanded and
// joined in record order, for the older format and the newer alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/record_source.h"

class HuffDecompressor;
class TextBlock;
class ThreadCrew;

// What the assembly takes from record 0 and the conversion.
struct BookTextLayout {
    int code = 0;                    // record 0's checks: only MOBI_OK is expanded
    uint16_t compression = 0;        // kCompressionNone, kCompressionPalmDoc or kCompressionHuffCdic
    unsigned long textRecordCount = 0;
    unsigned long textRecordSize = 0;
    uint64_t partBase = 0;           // the converted part's record 0: its text records follow it
    // The newer format's positions count text bytes alone: there the
    // trailing entries of stored records are cut off too, by the newer
    // format's extra-data flags.
    bool withoutStoredTrailingEntries = false;
    uint32_t kf8ExtraFlags = 0;
    unsigned threads = 1;            // more than 1: decoded on that many threads where it can be
    ThreadCrew* crew = nullptr;      // with threads: helpers already running, used in place of new ones
    std::function<void()> alongside; // with the crew: run on the calling thread while the crew decodes
};

// The text records expanded and joined into bookText: MOBI_OK, the layout's
// code for a refused record 0, or MOBI_ERR_COMPRESSION, MOBI_ERR_HUFFMAN (a
// HUFF/CDIC book without its decoder, `huff`) or MOBI_ERR_INTERNAL (text
// past its limit, TextLimit of the book's size).
int ExpandTextRecords(const RecordSource& book, const BookTextLayout& layout, HuffDecompressor* huff,
                      std::string& bookText);
// The same text in a room whose growth is not filled: the same bytes, with
// one pass less over them.
int ExpandTextRecords(const RecordSource& book, const BookTextLayout& layout, HuffDecompressor* huff,
                      TextBlock& bookText);
