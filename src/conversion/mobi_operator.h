// The converter: owns one open book and runs its conversion. Each step of
// the conversion is a member defined in a file of its own in this folder:
//   mobi_operator.cpp         Init, Destroy, LoadSection, the title, author and cover
//   unpack_book.cpp           UnpackBook, the pipeline
//   process_zero_record.cpp   ProcessZeroRecord: record 0 read and parsed
//   process_meta_info.cpp     ProcessMetaInfo: title, author, cover
//   expand_book_text.cpp      ExpandBookText: the text records joined (ExpandTextRecords)
//   process_image_record.cpp  GenImage, ProcessImageRecord: the pictures (the picture walk)
//   process_text_record.cpp   ProcessTextRecord: the older format's document
//   process_kf8_document.cpp  ProcessKf8Document: the newer format's document
//   read_contents.cpp         ReadContents: the converted part's NCX index
//   book_metadata.cpp         BookMetadataJson: the metadata object
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "conversion/book_file.h"
#include "conversion/conversion_options.h"
#include "conversion/metadata_json.h"
#include "conversion/pdb_record0.h"
#include "kf8/ncx_index.h"

class HuffDecompressor;
struct FileposPieces;
struct HtmlBody;
struct Kf8Page;
class TextBlock;
class ThreadCrew;

class MobiOperator {
public:
    MobiOperator();
    ~MobiOperator();
    MobiOperator(const MobiOperator&) = delete;
    MobiOperator& operator=(const MobiOperator&) = delete;

    // Opens the book and checks its type and creator ("BOOKMOBI", or
    // "TEXtREAd" for an old e-text): MOBI_OK, MOBI_ERR_OPEN or MOBI_ERR_NOT_MOBI.
    int Init(const char* bookPath);
    // True between a successful Init and Destroy.
    bool IsOpen() const { return book.IsOpen() && opened; }

    // The converter's own storage; the C interface copies it. Title and
    // author are known once a conversion has read the metadata.
    const char* GetTitle() const;
    const char* GetAuthor() const;
    std::string& GetCoverImageName();

    // The length of record `index`, as the book file's table gives it: 0 for
    // a record that does not exist, lies at or past the end of the file,
    // whose successor starts before it, or that starts inside an earlier
    // record other than record 0 (so the lengths of the records after record
    // 0 add up to at most the file).
    unsigned long LoadSection(unsigned long index) const;

    // Releases the book file and the owned objects; may run more than once.
    void Destroy();

    // The whole conversion into the HTML file at htmlPath: MOBI_OK or a code.
    int UnpackBook(const char* htmlPath);
    // The host's options for the conversions that follow.
    void SetOptions(const ConversionOptions& chosen) { options = chosen; }
    // The open book's metadata as one JSON object (MetadataJson): the EXTH
    // of the part the last conversion converted, or before any conversion
    // of the part the options name; cover and table of contents as the last
    // conversion left them.
    std::string BookMetadataJson() const;
    // A conversion has read record 0 and the metadata.
    bool IsConverted() const { return metadataRead; }

private:
    // The stage benchmarks time the steps one by one (bench/operator_stages.h).
    friend struct MobiOperatorStages;

    // The steps of a conversion, run in this order by UnpackBook.
    // Record 0 read once and parsed (both formats' fields), its checks, and
    // for HUFF/CDIC books the decoder: MOBI_OK or a code.
    int ProcessZeroRecord();
    // Title, author and cover from the parsed record 0; the cover is written.
    int ProcessMetaInfo();
    // Every text record expanded and joined in record order, for both
    // formats: MOBI_OK, or MOBI_ERR_COMPRESSION, MOBI_ERR_HUFFMAN or
    // MOBI_ERR_INTERNAL (text past its limit).
    // The newer format's positions count text bytes alone, so there the
    // trailing entries of stored records are cut off too, by the newer
    // format's extra-data flags (`withoutStoredTrailingEntries`).
    // The text goes into a block whose growth is not filled.
    int ExpandBookText(TextBlock& bookText, bool withoutStoredTrailingEntries = false);
    // The older text made ready for the HTML file (anchors, links, the cut
    // after the last "</html>", UTF-8): takes the book text, leaves the
    // bytes after the declaration in body. MOBI_OK or MOBI_ERR_INTERNAL.
    // With `pieced`, a UTF-8 page may instead be left as pieces over the
    // text (kept in body), its picture edits applied (pieced->inPieces).
    int ProcessTextRecord(TextBlock& bookText, HtmlBody& body, FileposPieces* pieced = nullptr);
    // The entries of `ncx` whose positions have anchors, into `contents`.
    void PlaceContents(const std::vector<int32_t>& anchors, size_t textSize);
    // True for a book of the newer format (record 0 file version 8 or more).
    bool IsKf8Book() const { return record0.kf8.isKf8; }
    // The newer format's document, in place of ProcessTextRecord: takes the
    // book text (after the pictures have been written and named) and leaves
    // the HTML file's bytes after the declaration in `document`; writes its
    // own extra files. MOBI_OK or a code (MOBI_ERR_BAD_INDEX for an index
    // that cannot be used).
    int ProcessKf8Document(TextBlock& bookText, Kf8Page& page);
    // The converted part's NCX index into `ncx` (hasNcx false when it has
    // none or it cannot be used); run after ProcessZeroRecord. The document
    // steps fill `contents` with the entries they can place.
    void ReadContents();
    // Every record from the first image record on, up to a boundary record,
    // named as GenImage names one (WalkPictureRecords): the names enter the
    // image name list. MOBI_OK; a picture not written raises pictureFailed.
    int ProcessImageRecord();
    // Names record `index` into imageName (a picture's path relative to the
    // HTML file's folder, or the placeholder) and writes a picture's file
    // once per conversion; false for a record that gets no name (missing,
    // empty, a bookkeeping record, a picture that could not be written).
    bool GenImage(int index, std::string& imageName);
    // Forgets the pictures written and named so far (the image name list
    // back to its empty cover entry); run at the start of a conversion.
    void ResetPictureState();
    // The output locations of a conversion into the HTML file at htmlPath:
    // its folder and the book name (the file's name without its extension).
    // MOBI_OK, MOBI_ERR_NO_FOLDER when the folder does not exist, or
    // MOBI_ERR_OPEN when the path names the open book itself.
    int SetOutputPaths(const char* htmlPath);

    BookFile book;
    bool opened = false;  // Init succeeded
    PdbRecord0 record0;
    bool metadataRead = false;  // ProcessMetaInfo ran
    std::unique_ptr<HuffDecompressor> huffDecompressor;
    std::string outputDir;
    std::string bookName;
    std::vector<std::string> imageNames;
    // Set by the picture steps when a recognised picture could not be
    // written completely; the conversion then ends with MOBI_ERR_SHORT_WRITE.
    bool pictureFailed = false;
    // Record numbers of the pictures this conversion has written, ascending:
    // the walk names the cover again without writing it a second time.
    std::vector<uint32_t> writtenPictures;
    // The media files this conversion wrote: media number (counted as
    // picture numbers are) to the path relative to the HTML file.
    std::map<uint32_t, std::string> mediaNames;
    ConversionOptions options;
    // The helpers of the conversion running, when it has some (threads > 1):
    // started before the first step, so that they are running once the text
    // records are decoded; owned by UnpackBook.
    ThreadCrew* threadCrew = nullptr;
    // A step that does not need the text, run while the crew decodes it.
    std::function<void()> whileDecoding;
    bool hasNcx = false;
    NcxTable ncx;
    std::vector<TocItem> contents;  // valid when hasNcx, after the document was built
    bool contentsPlaced = false;    // a document step placed the entries
};

// The record number of a combined book's KF8 record 0: named by the older
// record 0 (EXTH 121), inside the book, behind a BOUNDARY record, itself a
// KF8 record 0. 0 when the book has no such part.
uint64_t Kf8PartOf(const BookFile& book, ByteView record0);
