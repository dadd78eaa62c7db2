// The test suite's own MOBI writer: Palm database, record 0 with its PalmDOC
// and MOBI headers and an EXTH block, built in memory from named fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testbook {

std::string Be16(uint16_t v);
std::string Be32(uint32_t v);
std::string Le32(uint32_t v);

struct ExthRecord {
    uint32_t type = 0;
    std::string data;                    // the record's payload
    std::optional<uint32_t> length;      // stored length; default 8 + data size
};

// Record 0. Offsets named in comments are from the record's first byte.
struct Record0 {
    uint16_t compression = 1;            // 0: 1 none, 2 PalmDOC, 17480 HUFF/CDIC
    uint32_t textLength = 0;             // 4
    uint16_t textRecordCount = 0;        // 8
    uint16_t textRecordSize = 4096;      // 10
    uint16_t encryption = 0;             // 12
    uint32_t mobiHeaderLength = 232;     // 20, counted from offset 16
    uint32_t mobiType = 2;               // 24
    uint32_t textEncoding = 65001;       // 28
    std::string title = "Test Book";     // full name, stored after the EXTH block
    std::optional<uint32_t> fullNameOffset;  // 84; default where the title is stored
    std::optional<uint32_t> fullNameLength;  // 88; default the title's size
    uint32_t firstImageIndex = 0;        // 108
    uint32_t firstHuffRecord = 0;        // 112
    uint32_t huffRecordCount = 0;        // 116
    std::optional<uint32_t> exthFlags;   // 128; default 0x40 when exth is non-empty
    uint32_t extraFlags = 0;             // 240 (32 bits; readers take the low 16 at 242)
    std::optional<uint32_t> ncxIndex;    // 244, the NCX index's header record; default 0
    std::vector<ExthRecord> exth;        // the EXTH block, written when non-empty
    std::optional<uint32_t> exthCount;   // EXTH record count; default exth.size()
    std::string exthMagic = "EXTH";
};

std::string BuildRecord0(const Record0& r0);

struct PdbOptions {
    std::string name = "Test_Book";
    std::string typeCreator = "BOOKMOBI";
    std::optional<std::vector<uint32_t>> offsets;  // stored offsets instead of the real ones
    std::optional<uint16_t> recordCount;           // stored count instead of the real one
};

// A Palm database holding `records` back to back after the header.
std::string BuildPdb(const std::vector<std::string>& records, const PdbOptions& options = {});

// Record 0 from r0, then `records` (text records first, then whatever
// follows them). textRecordCount and textLength are the caller's to set.
std::string BuildBook(const Record0& r0, const std::vector<std::string>& records,
                      const PdbOptions& options = {});

// `n` bytes that look random and differ from seed to seed (xorshift), for
// picture and media payloads.
std::string Filler(size_t n, unsigned seed);

// Cuts text into records of `size` bytes (the last may be shorter).
std::vector<std::string> SplitText(const std::string& text, size_t size = 4096);

// A book of uncompressed text records in the given encoding.
std::string PlainTextBook(const std::string& text, uint32_t encoding = 65001,
                          const std::vector<std::string>& after = {});

// Small files and folders.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The fixture books of the repository: the MOBI 6 books (with their
// manifest.json) and the KF8 books.
std::string BooksDir();
std::string Kf8BooksDir();
// The large books, for the benchmarks alone; empty when the folder is not there.
std::string BenchDir();

// The file names of the .mobi books in `dir`, sorted; none when `dir` is
// empty or missing (callers of the fixtures assert they got some). MobiBookPaths gives the same books as dir + "/" + name.
std::vector<std::string> MobiBookNames(const std::string& dir);
std::vector<std::string> MobiBookPaths(const std::string& dir);

}  // namespace testbook
