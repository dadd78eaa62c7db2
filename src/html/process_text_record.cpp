// The HTML file: every text record expanded and joined into the book text,
// anchors and links for its filepos references, written in UTF-8 behind an
// XML declaration.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "decompress/doc_decompressor.h"
#include "decompress/huff_decompressor.h"
#include "html/cp1252_to_utf8.h"
#include "html/filepos_passes.h"
#include "html/html_output.h"
#include "images/create_file.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

const uint16_t kNoCompression = 1;
const uint16_t kPalmDoc = 2;
const uint16_t kHuffCdic = 17480;

// Start of the first "</" at or after from, or size.
size_t NextClosingTag(const char* data, size_t size, size_t from) {
    if (from >= size) return size;
    const void* p = memmem(data + from, size - from, "</", 2);
    return p != nullptr ? static_cast<size_t>(static_cast<const char*>(p) - data) : size;
}

// Start of the last "</html>" in [data, data + size), or size.
size_t LastHtmlEnd(const char* data, size_t size) {
    static const char kEnd[] = "</html>";
    const size_t n = sizeof kEnd - 1;
    size_t to = size;
    while (to >= n) {
        const void* p = memrchr(data, '<', to - n + 1);
        if (p == nullptr) break;
        const size_t at = static_cast<size_t>(static_cast<const char*>(p) - data);
        if (memcmp(data + at, kEnd, n) == 0) return at;
        to = at + n - 1;
    }
    return size;
}

// Bytes of the file: the XML declaration, then the text up to `last` with
// the link openings replaced.
size_t OutputSize(const std::vector<FileposLink>& links, size_t last) {
    size_t size = sizeof kXmlDeclaration - 1 + last;
    for (const FileposLink& link : links) size = size - (link.end - link.open) + LinkReplacementSize(link);
    return size;
}

// Lays the file's bytes out inside the text's own room, from offset
// `placed` on, when they fit: each stretch of text moves to or past where
// it stands, so going from the last stretch to the first, nothing is
// overwritten before it has moved (a replacement is built aside first, as
// it may land over its own opening). False (the text unchanged) otherwise.
bool PlaceInOwnRoom(std::string& text, const std::vector<FileposLink>& links, size_t last, size_t& placed) {
    const size_t declaration = sizeof kXmlDeclaration - 1;
    // The least start at which no stretch moves towards the front.
    size_t start = 0;
    size_t out = declaration;  // output offset of the next stretch
    size_t in = 0;             // its source offset
    for (const FileposLink& link : links) {
        if (in > out && in - out > start) start = in - out;
        out += link.open - in + LinkReplacementSize(link);
        in = link.end;
    }
    if (in > out && in - out > start) start = in - out;
    const size_t size = out + (last - in);
    if (size > text.capacity() || start > text.capacity() - size) return false;
    if (start + size > text.size()) text.resize(start + size);

    char* base = &text[0];
    size_t to = start + size;
    size_t stretchEnd = last;
    std::string replacement;
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        const size_t n = stretchEnd - it->end;
        to -= n;
        memmove(base + to, base + it->end, n);
        replacement.clear();
        AppendLinkReplacement(base, *it, replacement);
        to -= replacement.size();
        memcpy(base + to, replacement.data(), replacement.size());
        stretchEnd = it->open;
    }
    to -= stretchEnd;
    memmove(base + to, base, stretchEnd);
    to -= declaration;
    memcpy(base + to, kXmlDeclaration, declaration);
    placed = to;
    return true;
}

// The book text is touched page by page as the records expand into it;
// huge pages, where the system gives them on request, turn the thousands
// of page faults of a large book into a few. Only a hint.
void AdviseHugePages(char* data, size_t size) {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0 || size < (size_t(2) << 20)) return;
    const uintptr_t mask = static_cast<uintptr_t>(page) - 1;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + mask) & ~mask;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~mask;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Windows-1252 text is converted in chunks that end before each "</" (a
// chunk never ends at its own first byte); the conversion stops early only
// where a byte cannot be converted, and then just for the rest of that
// chunk. Chunks run up to limit; the "</" that ends one is looked for in
// the first size bytes.
void WriteConverted(HtmlOutput& out, Utf8Converter& converter, const char* data, size_t size,
                    size_t limit) {
    size_t start = 0;
    while (start < limit) {
        size_t end = NextClosingTag(data, size, start + 1);
        if (end > limit) end = limit;
        unsigned long converted = 0;
        char* utf8 = CP1252ToUTF8(converter, data + start, end - start, &converted);
        if (utf8 != nullptr) {
            out.Write(utf8, converted);
            free(utf8);
        } else {
            out.Write(data + start, end - start);
        }
        start = end;
    }
}

// The expanded text of a real book is a few times the size of its file.
// Records may overlap, or each expand a few bytes into a whole record, so a
// small file can name gigabytes of text; beyond this much the book is
// refused (code 10, as for memory that cannot be had) instead of held.
uint64_t TextLimit(uint64_t bookSize) { return std::max<uint64_t>(uint64_t{64} << 20, 4 * bookSize); }

}  // namespace

int MobiOperator::ProcessTextRecord(const char* htmlPath) {
    CreateFile(htmlPath);
    FILE* file = fopen(htmlPath, "wb");
    if (file == nullptr) return 1;
    HtmlOutput out(file);
    out.Write(kXmlDeclaration, sizeof kXmlDeclaration - 1);

    const uint16_t compression = record0->compression;
    const unsigned long recordSize = record0->textRecordSize;
    const unsigned long count = record0->textRecordCount;

    // Room for every record expanded to its full size and for the anchors
    // (an eighth more), though never more than a generous multiple of the
    // file. Untouched room costs no memory; the text still grows if the
    // guess is short.
    std::string bookText;
    const uint64_t full = static_cast<uint64_t>(count) * recordSize;
    const uint64_t room = full + full / 8;
    const uint64_t bound = 8 * bookSize;
    bookText.reserve(static_cast<size_t>(room < bound ? room : bound));
    AdviseHugePages(&bookText[0], bookText.capacity());

    for (unsigned long i = 0; i < count; ++i) {
        unsigned long length = LoadSection(i + 1);
        if (length == 0) continue;
        if (compression != kNoCompression && compression != kPalmDoc && compression != kHuffCdic) {
            out.Close();
            return 7;
        }
        if (compression == kHuffCdic && huffDecompressor == nullptr) {
            out.Close();
            return 9;
        }

        // Each record expands into a cleared record-size area at the end of
        // the book text, which is then cut to what was written.
        const size_t at = bookText.size();
        if (at + recordSize > TextLimit(bookSize)) {
            out.Close();
            return 10;
        }
        bookText.resize(at + recordSize);
        char* area = &bookText[at];
        unsigned long written = 0;
        if (compression == kNoCompression) {
            // Stored text: at most a record's size of it; one trailing zero
            // byte is padding.
            if (length > recordSize) length = recordSize;
            written = static_cast<unsigned long>(fread(area, 1, length, bookFile));
            if (written > 0 && area[written - 1] == '\0') --written;
        } else if (compression == kPalmDoc) {
            // Compressed records go to the decoder whole: text that does
            // not compress makes them longer than a record's size.
            DocDecompressor decoder;
            written = decoder.Decompress(bookFile, area, length, recordSize);
        } else {
            written = huffDecompressor->Decompress(bookFile, area, length, recordSize);
        }
        if (written > recordSize) written = recordSize;
        bookText.resize(at + written);
    }

    // The positions name bytes of the whole text, so the anchors are taken
    // from it once it is complete: a tag may span two records.
    FileposPatterns patterns;
    {
        FileposPositions anchors;
        CollectFileposAnchors(bookText, anchors, patterns);
        InsertFileposAnchors(bookText, anchors);
    }

    const bool convert = record0->textEncoding == 1252;
    if (!convert && record0->textEncoding != 65001) {
        out.Close();
        return 6;
    }
    std::unique_ptr<Utf8Converter> converter;
    if (convert) converter.reset(new Utf8Converter("CP1252"));

    const char* text = bookText.data();
    size_t from = 0;
    std::string piece;
    if (convert) {
        while (NextFileposLink(bookText, from, piece, patterns)) {
            WriteConverted(out, *converter, piece.data(), piece.size(), piece.size());
        }
        // The tail ends with the last "</html>"; what follows the markup
        // (such as the padding of the last record) is dropped.
        const char* tail = text + from;
        const size_t tailSize = bookText.size() - from;
        const size_t htmlEnd = LastHtmlEnd(tail, tailSize);
        const size_t cut = htmlEnd < tailSize ? htmlEnd + 7 : tailSize;
        WriteConverted(out, *converter, tail, tailSize, cut);
        return out.Close() ? 0 : 2;
    }

    // UTF-8 text goes out as it is, the link openings replaced and the tail
    // cut after the last "</html>" (dropping what follows the markup, such
    // as the padding of the last record).
    std::vector<FileposLink> links;
    FileposLink link;
    while (FindFileposLink(bookText, from, link, patterns)) {
        links.push_back(link);
        from = link.end;
    }
    const size_t tailSize = bookText.size() - from;
    const size_t htmlEnd = LastHtmlEnd(text + from, tailSize);
    const size_t cut = htmlEnd < tailSize ? htmlEnd + 7 : tailSize;

    const size_t declaration = sizeof kXmlDeclaration - 1;
    size_t placed = 0;
    if (PlaceInOwnRoom(bookText, links, from + cut, placed)) {
        // The file's bytes now lie whole in the book text's room; they are
        // kept for the image pass, which then need not read the file back.
        const size_t size = OutputSize(links, from + cut);
        out.Write(bookText.data() + placed + declaration, size - declaration);
        if (!out.Close()) return 2;
        writtenHtml.buffer.swap(bookText);
        writtenHtml.at = placed;
        writtenHtml.size = size;
        writtenHtml.Record(htmlPath);
        return 0;
    }
    from = 0;
    for (const FileposLink& l : links) {
        out.Write(text + from, l.open - from);
        piece.clear();
        AppendLinkReplacement(text, l, piece);
        out.Write(piece.data(), piece.size());
        from = l.end;
    }
    out.Write(text + from, cut);

    // A short write leaves a truncated book behind: that is not a success.
    return out.Close() ? 0 : 2;
}
