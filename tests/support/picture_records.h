// Picture records and other non-text records for test books, a reader that
// splits a Palm database back into its records, the records of a book held
// in memory as the stages read them, and the picture walk over them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "images/picture_walk.h"
#include "pdb/record0.h"
#include "platform/record_source.h"
#include "support/book_writer.h"

namespace testbook {

// Records beginning with a picture signature, followed by `payload` bytes
// that differ from picture to picture (seeded by `seed`).
std::string JpegRecord(size_t payload = 64, unsigned seed = 1);
std::string PngRecord(size_t payload = 64, unsigned seed = 2);
std::string GifRecord(size_t payload = 64, unsigned seed = 3);

// A record that starts with a four-letter tag, e.g. "FLIS", then filler.
std::string TaggedRecord(const std::string& tag, size_t payload = 28);

// The 4-byte end-of-file record that closes a book.
std::string EofRecord();

// The records of a Palm database: record k runs from its offset to the next
// one, the last to the end of the bytes.
std::vector<std::string> RecordsOf(const std::string& pdb);

// A book's records held in memory, with the lengths the book file gives
// them (RecordLengths over the record list and the book's size): the
// stages' cores read them as they read the open book.
class MemoryRecords : public RecordSource {
public:
    explicit MemoryRecords(std::string bookBytes);
    uint64_t RecordCount() const override { return offsets_.size(); }
    uint64_t Size() const override { return bytes_.size(); }
    uint64_t Offset(uint64_t k) const override { return k < offsets_.size() ? offsets_[k] : 0; }
    uint64_t Length(uint64_t k) const override { return k < lengths_.size() ? lengths_[k] : 0; }
    size_t ReadRecord(uint64_t k, uint64_t limit, char* to) const override;
    size_t ReadRun(uint64_t offset, size_t count, char* to) const override;
    // Record k's first bytes, at most `limit` of them.
    std::string Bytes(uint64_t k, uint64_t limit = UINT64_MAX) const;
    const std::string& bytes() const { return bytes_; }
    const std::vector<uint32_t>& Offsets() const { return offsets_; }

private:
    std::string bytes_;
    std::vector<uint32_t> offsets_;
    std::vector<uint64_t> lengths_;
};

// The picture walk over a book's records in memory, its output locations
// those of a conversion into dir / "<bookName>.html", so the image folder is
// dir / "<bookName>_files". Record 0 is parsed by ParseRecord0; the walk's
// first image record is its field.
class PictureBook {
public:
    explicit PictureBook(const std::string& bookBytes, const std::string& bookName = "book");
    const Record0Result& record0() const { return record0_; }
    // The walk from the first image record: its names are appended.
    void Walk();
    // Names one record, as the walk and the metadata step do.
    bool Name(uint32_t record, std::string& name);
    // The metadata step's cover: the record the EXTH cover offset names from
    // the first image record, named into entry 0 when it gets a name.
    void NameCover();
    // A new conversion: the names back to the empty cover entry, nothing
    // written, no media, no failure.
    void Reset();
    // Entry 0 the cover's name, then one entry per record the walk named.
    const std::vector<std::string>& names() const { return names_; }
    const std::map<uint32_t, std::string>& mediaNames() const { return mediaNames_; }
    bool failed() const { return failed_; }
    const TempDir& dir() const { return dir_; }
    std::string imageFolder() const { return dir_ / (bookName_ + "_files"); }
    // The names in the image folder, sorted; empty when it does not exist.
    std::vector<std::string> ImageFiles() const;

private:
    PictureTarget Target();

    TempDir dir_;
    MemoryRecords records_;
    Record0Result record0_;
    std::string outputDir_;
    std::string bookName_;
    std::vector<std::string> names_{std::string()};
    std::vector<uint32_t> written_;
    std::map<uint32_t, std::string> mediaNames_;
    bool failed_ = false;
};

}  // namespace testbook
