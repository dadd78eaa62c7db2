// The converter: owns one open book and runs its conversion.
//
// The members are spread over the subsystem folders:
//   conversion/  Init, Destroy, LoadSection, accessors, UnpackBook
//   pdb/         ProcessZeroRecord, ProcessMetaInfo
//   html/        ProcessTextRecord
//   images/      GenImage, ProcessImageRecord
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "html/image_references.h"

class PdbHeader;
class PdbRecord0;
class HuffDecompressor;
struct Index;

class MobiOperator {
public:
    MobiOperator() = default;
    ~MobiOperator();
    MobiOperator(const MobiOperator&) = delete;
    MobiOperator& operator=(const MobiOperator&) = delete;

    // Opens the book and checks its type and creator: 0, 1, 3 or 4.
    int Init(const char* bookPath);

    // The converter's own storage; the C interface copies it.
    char* GetTitle();
    char* GetAuthor();
    std::string& GetCoverImageName();

    // Moves the book file to the first byte of record `index` and returns
    // the record's length, never more than the file holds from there; 0 for
    // a record that does not exist or lies at or past the end of the file.
    unsigned long LoadSection(unsigned long index);

    // Releases the book file and the owned objects; may run more than once.
    void Destroy();

    // The whole conversion into the HTML file at htmlPath: 0 or a code.
    int UnpackBook(const char* htmlPath);

    int ProcessZeroRecord();
    int ProcessMetaInfo();
    int ProcessTextRecord(const char* htmlPath);
    int ProcessImageRecord();
    int GenImage(int index, std::string& imageName);

    // Books in the newer format (kf8/): isKf8 tells whether this book is
    // one; when it is, the HTML file and its fonts and flows are written
    // here instead of by the text step and the picture-reference pass.
    int ProcessKf8Document(const char* htmlPath, bool& isKf8);
    int ExpandKf8Text(uint32_t extraFlags, std::string& text);
    bool LoadKf8Index(uint32_t first, Index& index, std::vector<std::string>& cncx);
    // Record `index` read whole (at most `limit` bytes); false when there is no such record.
    bool LoadRecordBytes(unsigned long index, std::string& bytes, size_t limit);

    FILE* bookFile = nullptr;
    std::unique_ptr<char[]> bookBuffer;  // bookFile's buffer, released after it
    static const size_t kBookBufferSize = 64 * 1024;
    PdbHeader* pdbHeader = nullptr;
    HuffDecompressor* huffDecompressor = nullptr;
    std::string outputDir;
    std::string bookName;
    PdbRecord0* record0 = nullptr;
    std::vector<std::string> imageNames;
    uint64_t bookSize = 0;  // bytes in the book file, measured by Init
    // The open book's device and inode, so that an HTML path naming the book
    // itself (directly or through a link) is refused before anything is written.
    bool bookIdentityKnown = false;
    uint64_t bookDevice = 0;
    uint64_t bookInode = 0;
    // Set by the picture steps when a recognised picture could not be
    // written completely; the conversion then ends with MOBI_ERR_SHORT_WRITE.
    bool pictureFailed = false;
    WrittenHtml writtenHtml;  // the HTML file as the text step left it
};
