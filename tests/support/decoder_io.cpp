/*
 * Feeds bytes to the text decoders, and expands a whole book in two ways: ExpandBookText goes
 * through an open file, ExpandBookTextFromBytes through views of the bytes in memory. Both take
 * the record positions from ReadLayout and, for compression 17480, set up one Huffman decoder
 * before the first text record. They then walk the records from index 1 and append what each one
 * decodes to.
 */
#include "support/decoder_io.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "decompress/doc_decompressor.h"
#include "decompress/huff_decompressor.h"
#include "support/book_writer.h"

namespace testbook {

std::unique_ptr<HuffDecompressor> HuffDecoderOfRecords(ByteView huff, const std::vector<ByteView>& cdic,
                                                       uint32_t extraFlags) {
    std::string dictionary;
    // Where each record begins within the joined dictionary: records of 100 and 50 bytes give 0
    // and 100.
    std::vector<uint64_t> starts;
    for (const ByteView& record : cdic) {
        starts.push_back(dictionary.size());
        dictionary.append(reinterpret_cast<const char*>(record.data), record.size);
    }
    return std::unique_ptr<HuffDecompressor>(
        new HuffDecompressor(huff, ByteView(dictionary.data(), dictionary.size()), starts, extraFlags));
}

MemFile::MemFile(const std::string& bytes) {
    file_ = tmpfile();
    if (file_ == nullptr) throw std::runtime_error("tmpfile failed");
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file_);
    // A stream that was written to must be flushed or repositioned before it is read. The rewind
    // also makes the reader start at the first byte.
    fflush(file_);
    rewind(file_);
}

MemFile::~MemFile() {
    if (file_ != nullptr) fclose(file_);
}

std::string DocDecode(const std::string& record, unsigned long outCap, unsigned long* written, char fill) {
    // The area keeps its full outCap size whatever the decoder reports, so bytes it did not write
    // still show `fill`. With outCap 0 the decoder is given a null pointer.
    std::string out(outCap, fill);
    DocDecompressor doc;
    const unsigned long n = doc.Decompress(reinterpret_cast<const uint8_t*>(record.data()), record.size(),
                                           out.empty() ? nullptr : &out[0], outCap);
    if (written != nullptr) *written = n;
    return out;
}

namespace {

// Reads a big-endian number, taking bytes past the end of the book as zero, so a book cut short
// gives smaller or zero fields rather than a read out of bounds. The bytes 12 34 give 0x1234; if
// the second is missing, the result is 0x1200.
uint32_t Get(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int k = 0; k < bytes; ++k)
        v = (v << 8) | (at + k < b.size() ? static_cast<unsigned char>(b[at + k]) : 0u);
    return v;
}

}  // namespace

BookLayout ReadLayout(const std::string& book) {
    BookLayout l;
    const uint32_t count = Get(book, 76, 2);
    for (uint32_t i = 0; i < count; ++i) l.offsets.push_back(Get(book, 78 + 8 * i, 4));
    // Without a record 0 the other fields stay zero, and the loops over text records then have
    // nothing to do.
    if (l.offsets.empty()) return l;
    const size_t r0 = l.offsets[0];
    l.compression = static_cast<uint16_t>(Get(book, r0, 2));
    l.textRecordCount = static_cast<uint16_t>(Get(book, r0 + 8, 2));
    l.textRecordSize = static_cast<uint16_t>(Get(book, r0 + 10, 2));
    l.mobiHeaderLength = Get(book, r0 + 20, 4);
    l.firstHuffRecord = Get(book, r0 + 112, 4);
    l.huffRecordCount = Get(book, r0 + 116, 4);
    // Shorter headers are taken to have no extra flags, whatever bytes lie at that place.
    l.extraFlags = l.mobiHeaderLength >= 244 ? Get(book, r0 + 242, 2) : 0;
    return l;
}

std::string ExpandBookText(const std::string& path, bool* huffError) {
    const std::string book = ReadFile(path);
    const BookLayout l = ReadLayout(book);
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("cannot open " + path);
    std::unique_ptr<HuffDecompressor> huff;
    if (l.compression == 17480) {
        const size_t end = l.firstHuffRecord + l.huffRecordCount;
        // The group needs its HUFF record and at least one CDIC. There must also be a record after
        // it, because that record's offset marks where the last CDIC ends.
        if (l.huffRecordCount < 2 || end >= l.offsets.size()) throw std::runtime_error("no Huffman group");
        huff.reset(new HuffDecompressor(file, l.offsets.begin() + l.firstHuffRecord, l.offsets.begin() + end,
                                        l.offsets[end], l.extraFlags));
    }
    std::string text;
    std::vector<char> buffer(l.textRecordSize);
    for (size_t i = 1; i <= l.textRecordCount && i < l.offsets.size(); ++i) {
        const size_t begin = l.offsets[i];
        const size_t end = i + 1 < l.offsets.size() ? l.offsets[i + 1] : book.size();
        const unsigned long n = end > begin ? static_cast<unsigned long>(std::min(end, book.size()) - begin) : 0;
        if (n == 0) continue;
        // The buffer serves all records, so it is cleared to keep bytes of the previous record out
        // of this one's text.
        std::fill(buffer.begin(), buffer.end(), 0);
        fseek(file, static_cast<long>(begin), SEEK_SET);
        unsigned long m = 0;
        if (l.compression == 17480) {
            m = huff->Decompress(file, buffer.data(), n, l.textRecordSize);
        } else if (l.compression == 2) {
            DocDecompressor doc;
            m = doc.Decompress(file, buffer.data(), n, l.textRecordSize);
        } else {
            m = static_cast<unsigned long>(fread(buffer.data(), 1, std::min<unsigned long>(n, l.textRecordSize), file));
            if (m != 0 && buffer[m - 1] == 0) --m;
        }
        text.append(buffer.data(), m);
    }
    // Read after the last record, while the decoder still exists; a book without Huffman coding
    // reports false.
    if (huffError != nullptr) *huffError = huff && huff->Error();
    fclose(file);
    return text;
}

std::string ExpandBookTextFromBytes(const std::string& path, bool* huffError) {
    const std::string book = ReadFile(path);
    const BookLayout l = ReadLayout(book);
    // Both ends are clamped to the book's size, so offsets that run past the end or backwards give
    // an empty view. In a 450-byte book, offsets 500 and 400 give begin 450 and end 400, hence
    // size 0. The views point into `book`, which has to outlive them. The index must be below
    // offsets.size().
    auto record = [&](size_t i) {
        const size_t begin = std::min<size_t>(l.offsets[i], book.size());
        const size_t end = i + 1 < l.offsets.size() ? std::min<size_t>(l.offsets[i + 1], book.size()) : book.size();
        return ByteView(book.data() + begin, end > begin ? end - begin : 0);
    };
    std::unique_ptr<HuffDecompressor> huff;
    if (l.compression == 17480) {
        const size_t end = l.firstHuffRecord + l.huffRecordCount;
        if (l.huffRecordCount < 2 || end >= l.offsets.size()) throw std::runtime_error("no Huffman group");
        std::vector<ByteView> cdic;
        // The first record of the group is the HUFF record, so the CDIC records start one later
        // and stop before `end`.
        for (size_t k = l.firstHuffRecord + 1; k < end; ++k) cdic.push_back(record(k));
        huff = HuffDecoderOfRecords(record(l.firstHuffRecord), cdic, l.extraFlags);
    }
    std::string text;
    std::vector<char> buffer(l.textRecordSize);
    for (size_t i = 1; i <= l.textRecordCount && i < l.offsets.size(); ++i) {
        const ByteView r = record(i);
        if (r.size == 0) continue;
        std::fill(buffer.begin(), buffer.end(), 0);
        unsigned long m = 0;
        if (l.compression == 17480) {
            m = huff->Decompress(r.data, r.size, buffer.data(), buffer.size());
        } else if (l.compression == 2) {
            DocDecompressor doc;
            m = doc.Decompress(r.data, r.size, buffer.data(), buffer.size());
        } else {
            m = static_cast<unsigned long>(std::min<size_t>(r.size, l.textRecordSize));
            memcpy(buffer.data(), r.data, m);
            // The test for m = 0 comes first because buffer[m - 1] would otherwise lie before the
            // buffer.
            if (m != 0 && buffer[m - 1] == 0) --m;
        }
        text.append(buffer.data(), m);
    }
    if (huffError != nullptr) *huffError = huff && huff->Error();
    return text;
}

std::string UpToLastHtmlEnd(const std::string& text) {
    const size_t at = text.rfind("</html>");
    // The 7 is the length of "</html>", so "a</html>b" with the tag at 1 keeps 8 characters.
    return at == std::string::npos ? text : text.substr(0, at + 7);
}

}  // namespace testbook
