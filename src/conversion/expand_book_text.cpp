// The text records of the book, expanded and joined by the text assembly
// over the open book, with record 0's fields of the converted part.
#include <functional>
#include <string>

#include "conversion/book_file.h"
#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "decompress/book_text.h"
#include "decompress/huff_decompressor.h"
#include "platform/text_block.h"

namespace {

BookTextLayout LayoutOf(const PdbRecord0& record0, int threads, ThreadCrew* crew,
                        const std::function<void()>& alongside, bool withoutStoredTrailingEntries) {
    const Record0Result& r0 = record0.mobi;
    BookTextLayout layout;
    layout.code = r0.code;
    layout.compression = r0.compression;
    layout.textRecordCount = r0.textRecordCount;
    layout.textRecordSize = r0.textRecordSize;
    layout.partBase = record0.partBase;
    layout.withoutStoredTrailingEntries = withoutStoredTrailingEntries;
    layout.kf8ExtraFlags = record0.kf8.extraFlags;
    layout.threads = threads > 1 ? static_cast<unsigned>(threads) : 1;
    layout.crew = crew;
    layout.alongside = alongside;
    return layout;
}

}  // namespace

int MobiOperator::ExpandBookText(TextBlock& bookText, bool withoutStoredTrailingEntries) {
    const BookTextLayout layout =
        LayoutOf(record0, options.threads, threadCrew, whileDecoding, withoutStoredTrailingEntries);
    return ExpandTextRecords(book, layout, huffDecompressor.get(), bookText);
}
