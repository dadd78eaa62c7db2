/*
 * Loads one index from a run of consecutive records: the header, then the data records, then the
 * CNCX records, with the header's counts steering the later reads.
 */
#include "conversion/index_records.h"

#include "mobihtml/mobi_service.h"

std::vector<ByteView> IndexRecords::CncxViews() const {
    std::vector<ByteView> views;
    for (const std::string& c : cncx) views.emplace_back(c.data(), c.size());
    return views;
}

bool LoadIndexRecords(const BookFile& book, uint64_t first, IndexRecords& out) {
    const uint64_t records = book.RecordCount();
    if (first >= records) return false;
    out.header = book.Bytes(first);
    const ByteView header(out.header.data(), out.header.size());
    const IndxCounts counts = ReadIndxCounts(header);
    // Checked before the reads below: a header at 10 counting 2 data and 1 CNCX records needs a
    // book of at least 14.
    if (counts.code != MOBI_OK || first + 1 + counts.dataRecords + counts.cncxRecords > records) return false;
    // Sized up front, since growing it would move the strings that dataViews points into.
    std::vector<std::string> data(counts.dataRecords);
    std::vector<ByteView> dataViews;
    for (uint32_t k = 0; k < counts.dataRecords; ++k) {
        data[k] = book.Bytes(first + 1 + k);
        dataViews.emplace_back(data[k].data(), data[k].size());
    }
    out.cncx.assign(counts.cncxRecords, std::string());
    for (uint32_t k = 0; k < counts.cncxRecords; ++k) out.cncx[k] = book.Bytes(first + 1 + counts.dataRecords + k);
    out.index = ParseIndex(header, dataViews);
    return out.index.code == MOBI_OK;
}
