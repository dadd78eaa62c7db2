// The text records of the book, expanded and joined by the text assembly
// over the open book, with record 0's fields of the converted part.
#include <string>

#include "conversion/book_file.h"
#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "decompress/book_text.h"
#include "decompress/huff_decompressor.h"

int MobiOperator::ExpandBookText(std::string& bookText, bool withoutStoredTrailingEntries) {
    const Record0Result& r0 = record0.mobi;
    BookTextLayout layout;
    layout.code = r0.code;
    layout.compression = r0.compression;
    layout.textRecordCount = r0.textRecordCount;
    layout.textRecordSize = r0.textRecordSize;
    layout.partBase = record0.partBase;
    layout.withoutStoredTrailingEntries = withoutStoredTrailingEntries;
    layout.kf8ExtraFlags = record0.kf8.extraFlags;
    layout.threads = options.threads > 1 ? static_cast<unsigned>(options.threads) : 1;
    layout.crew = threadCrew;
    layout.alongside = whileDecoding;
    return ExpandTextRecords(book, layout, huffDecompressor.get(), bookText);
}
