/*
 * Reads record 0 of a book, parses it, and copies the fields that describe its text into a layout.
 */
#include "support/text_layout.h"

#include <string>

#include "pdb/record0.h"

namespace testbook {

BookTextLayout LayoutOf(const RecordSource& book) {
    std::string head(static_cast<size_t>(book.Length(0)), '\0');
    // Cuts the buffer to the bytes read; an empty record 0 is parsed as empty, without a read.
    head.resize(head.empty() ? 0 : book.ReadRecord(0, head.size(), &head[0]));
    const Record0Result r = ParseRecord0(ByteView(head.data(), head.size()), static_cast<size_t>(book.RecordCount()));
    BookTextLayout layout;
    layout.code = r.code;
    layout.compression = r.compression;
    layout.textRecordCount = r.textRecordCount;
    layout.textRecordSize = r.textRecordSize;
    return layout;
}

}  // namespace testbook
