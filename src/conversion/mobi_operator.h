// The converter: owns one open book and runs its conversion.
//
// The members are spread over the subsystem folders:
//   conversion/  Init, Destroy, LoadSection, SectionLength, accessors, UnpackBook,
//                ExpandBookText
//   pdb/         ProcessZeroRecord, ProcessMetaInfo
//   html/        ProcessTextRecord
//   images/      GenImage, ProcessImageRecord, ResetPictureState
//   kf8/         IsKf8Book, ProcessKf8Document
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class PdbHeader;
class PdbRecord0;
class HuffDecompressor;
struct HtmlBody;

class MobiOperator {
public:
    MobiOperator() = default;
    ~MobiOperator();
    MobiOperator(const MobiOperator&) = delete;
    MobiOperator& operator=(const MobiOperator&) = delete;

    // Opens the book and checks its type and creator: MOBI_OK,
    // MOBI_ERR_OPEN, MOBI_ERR_STATE or MOBI_ERR_NOT_MOBI.
    int Init(const char* bookPath);

    // The converter's own storage; the C interface copies it.
    char* GetTitle();
    char* GetAuthor();
    std::string& GetCoverImageName();

    // Moves the book file to the first byte of record `index` and returns
    // the record's length: up to the next record's offset, for the last
    // record to the end of the file, never past the end of the file. 0 for a
    // record that does not exist, lies at or past the end of the file, whose
    // successor starts before it, or that starts inside an earlier record
    // other than record 0: the lengths of the records after record 0 add
    // up to at most the file. A missing record leaves the
    // position as it was.
    unsigned long LoadSection(unsigned long index);
    // The same length, without moving the book file.
    unsigned long SectionLength(unsigned long index) const;

    // Reads record `index` whole (LoadSection, then one fread) into `bytes`;
    // returns the bytes read, 0 for an empty or missing record.
    size_t ReadSection(unsigned long index, std::vector<uint8_t>& bytes);

    // Releases the book file and the owned objects; may run more than once.
    void Destroy();

    // The whole conversion into the HTML file at htmlPath: MOBI_OK or a code.
    int UnpackBook(const char* htmlPath);

    int ProcessZeroRecord();
    int ProcessMetaInfo();
    // Every text record expanded and joined in record order, for both
    // formats: MOBI_OK, or MOBI_ERR_COMPRESSION, MOBI_ERR_HUFFMAN or
    // MOBI_ERR_INTERNAL (text past its limit).
    // The newer format's positions count text bytes alone, so there the
    // trailing entries of stored records are cut off too
    // (`withoutStoredTrailingEntries`).
    int ExpandBookText(std::string& bookText, bool withoutStoredTrailingEntries = false);
    // The older text made ready for the HTML file (anchors, links, the cut
    // after the last "</html>", UTF-8): takes the book text, leaves the
    // bytes after the declaration in body. MOBI_OK or MOBI_ERR_INTERNAL.
    int ProcessTextRecord(std::string& bookText, HtmlBody& body);
    // True for a book of the newer format (record 0 file version 8 or more).
    bool IsKf8Book();
    // The newer format's document, in place of ProcessTextRecord: takes the
    // book text (after the pictures have been written and named) and leaves
    // the HTML file's bytes after the declaration in `document`; writes its
    // own extra files. MOBI_OK or a code (MOBI_ERR_BAD_INDEX for an index
    // that cannot be used).
    int ProcessKf8Document(std::string& bookText, std::string& document);
    int ProcessImageRecord();
    int GenImage(int index, std::string& imageName);
    // Forgets the pictures written so far; run at the start of a conversion.
    void ResetPictureState();

    FILE* bookFile = nullptr;
    std::unique_ptr<char[]> bookBuffer;  // bookFile's buffer, released after it
    static const size_t kBookBufferSize = 64 * 1024;
    // The descriptor under bookFile, for reads at an offset that leave the
    // stream alone; bookFile owns it. -1 when the book is read as a stream.
    int bookDescriptor = -1;
    PdbHeader* pdbHeader = nullptr;
    HuffDecompressor* huffDecompressor = nullptr;
    std::string outputDir;
    std::string bookName;
    PdbRecord0* record0 = nullptr;
    std::vector<std::string> imageNames;
    uint64_t bookSize = 0;  // bytes in the book file, from the opened descriptor
    // The open book's device and inode, so that an HTML path naming the book
    // itself (directly or through a link) is refused before anything is written.
    bool bookIdentityKnown = false;
    uint64_t bookDevice = 0;
    uint64_t bookInode = 0;
    // Set by the picture steps when a recognised picture could not be
    // written completely; the conversion then ends with MOBI_ERR_SHORT_WRITE.
    bool pictureFailed = false;
    // Record numbers of the pictures this conversion has written, ascending:
    // the walk names the cover again without writing it a second time.
    std::vector<uint32_t> writtenPictures;
};
