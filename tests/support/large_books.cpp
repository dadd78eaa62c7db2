/*
 * Makes one long text out of a fixture book and writes it as three books, one per compression. The
 * fixture's text is gathered from its records, its body is repeated until the text is long enough,
 * and the same string goes to each writer. The three files therefore differ in packing, not in
 * text.
 */
#include "support/large_books.h"

#include <cstdint>
#include <stdexcept>

#include "decompress/trailing_entries.h"

#include "support/book_writer.h"
#include "support/decoder_io.h"
#include "support/huff_writer.h"
#include "support/palmdoc_writer.h"

namespace testbook {

namespace {

// The stored text of an uncompressed book, its records' trailing entries removed.
std::string StoredText(const std::string& book) {
    const BookLayout l = ReadLayout(book);
    if (l.compression != 1) throw std::runtime_error("not an uncompressed book");
    std::string text;
    // Text starts at record 1, after the header record. A record ends where the next one begins,
    // so offset i + 1 must exist.
    for (size_t i = 1; i <= l.textRecordCount && i + 1 < l.offsets.size(); ++i) {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(book.data()) + l.offsets[i];
        const size_t size = l.offsets[i + 1] - l.offsets[i];
        const uint64_t entries = SizeOfTrailingEntries(data, size, l.extraFlags);
        // A record that is all trailing entries adds no text; a larger claim would make the
        // subtraction wrap.
        if (entries < size) text.append(reinterpret_cast<const char*>(data), size - entries);
    }
    return text;
}

}  // namespace

std::string LargeText(size_t size) {
    const std::string text = UpToLastHtmlEnd(StoredText(ReadFile(BooksDir() + "/compiler-none.mobi")));
    const size_t open = text.find("<body>");
    const size_t close = text.rfind("</body>");
    if (open == std::string::npos || close == std::string::npos || close < open)
        throw std::runtime_error("the fixture compiler-none.mobi has no body");
    const size_t from = open + 6;
    const std::string body = text.substr(from, close - from);
    // The opening and closing parts appear once. Whole bodies are appended, so the result can
    // overshoot `size` but never cuts through markup.
    std::string large = text.substr(0, from);
    while (large.size() < size) large += body;
    return large + text.substr(close);
}

std::vector<std::string> WriteLargeBooks(const std::string& dir, size_t size) {
    const std::string text = LargeText(size);
    const std::vector<std::string> paths = {dir + "/large-none.mobi", dir + "/large-palmdoc.mobi",
                                            dir + "/large-huffcdic.mobi"};
    WriteFile(paths[0], PlainTextBook(text));
    WriteFile(paths[1], PalmDocBook(text));
    WriteFile(paths[2], HuffTextBook(text));
    return paths;
}

}  // namespace testbook
