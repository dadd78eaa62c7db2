// Picture records and other non-text records for test books, a converter
// opened on a book written to a temporary folder, and a reader that splits a
// Palm database back into its records.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "conversion/mobi_operator.h"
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

// A converter on a book written into a fresh temporary folder, opened with
// Init, its output locations those of a conversion into dir / "book.html",
// so the image folder is dir / "book_files".
class OpenedBook {
public:
    explicit OpenedBook(const std::string& bookBytes, const std::string& bookName = "book");
    MobiOperator& op() { return *op_; }
    MobiOperator* operator->() { return op_.get(); }
    int initResult() const { return initResult_; }
    const TempDir& dir() const { return dir_; }
    std::string imageFolder() const { return dir_ / (bookName_ + "_files"); }
    // The names in the image folder, sorted; empty when it does not exist.
    std::vector<std::string> ImageFiles() const;

private:
    TempDir dir_;
    std::unique_ptr<MobiOperator> op_;
    int initResult_ = -1;
    std::string bookName_;
};

}  // namespace testbook
