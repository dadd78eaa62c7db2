// An index of the book (INDX header record, its data records, its CNCX
// records) read from the open book and parsed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conversion/book_file.h"
#include "kf8/kf8_index.h"

struct IndexRecords {
    std::string header;             // the header record (with TAGX)
    std::vector<std::string> cncx;  // its CNCX records
    Index index;
    std::vector<ByteView> CncxViews() const;
};

// The index whose header is record `first`: false when that record, or a
// record the header counts, is missing, or the index cannot be parsed.
bool LoadIndexRecords(const BookFile& book, uint64_t first, IndexRecords& out);
