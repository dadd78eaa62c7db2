// The converted part's table of contents: its NCX index, whose record
// number record 0 gives for books of both formats, in the part's numbering.
#include "conversion/index_records.h"
#include "conversion/mobi_operator.h"
#include "kf8/kf8_header.h"
#include "kf8/ncx_index.h"

void MobiOperator::ReadContents() {
    hasNcx = false;
    ncx = NcxTable();
    contents.clear();
    contentsPlaced = false;
    const uint32_t first = record0.kf8.ncxIndex;
    if (first == kKf8NoRecord) return;
    IndexRecords records;
    if (!LoadIndexRecords(book, record0.partBase + first, records)) return;
    ncx = ReadNcx(ByteView(records.header.data(), records.header.size()), records.index, records.CncxViews());
    hasNcx = true;
}
