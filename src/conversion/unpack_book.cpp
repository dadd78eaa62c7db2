// The conversion pipeline: output locations, record 0, metadata and cover,
// the HTML file opened, the text assembled, the pictures, the document with
// its links and picture references, and last the one write of the HTML file.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "conversion/kf8_page.h"
#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "decompress/record_decoding.h"
#include "html/active_content.h"
#include "html/edits_in_place.h"
#include "html/etext_page.h"
#include "html/filepos_pieces.h"
#include "html/html_output.h"
#include "html/media_references.h"
#include "html/picture_references.h"
#include "mobihtml/mobi_service.h"
#include "platform/memory_hints.h"
#include "platform/output_names.h"
#include "platform/text_block.h"
#include "platform/thread_crew.h"
#include "platform/zk_tool.h"

namespace {

// The UTF-8 byte order mark: HTML readers ignore the XML declaration and
// would otherwise guess the encoding of an unlabelled file.
const char kByteOrderMark[] = "\xEF\xBB\xBF";
const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// True when the HTML path already names the open book, directly or through
// a hard or symbolic link: writing it would destroy the book.
bool NamesTheBook(const BookFile& book, const char* htmlPath) {
    struct stat target;
    if (!book.IdentityKnown() || stat(htmlPath, &target) != 0) return false;
    return static_cast<uint64_t>(target.st_dev) == book.Device() &&
           static_cast<uint64_t>(target.st_ino) == book.Inode();
}

// What precedes the document in the file.
void AppendPrologue(std::vector<HtmlPiece>& pieces) {
    pieces.push_back({kByteOrderMark, sizeof kByteOrderMark - 1});
    pieces.push_back({kXmlDeclaration, sizeof kXmlDeclaration - 1});
}

// A conversion refused once the HTML file is open leaves the file holding
// only what precedes the document; the refusal's code stands.
int EndWithPrologue(HtmlFile& html, int rc) {
    std::vector<HtmlPiece> pieces;
    AppendPrologue(pieces);
    html.WriteAndClose(pieces);
    return rc;
}

// The body's text with the edits applied inside its own memory: false when
// it has not the room.
bool EditInPlace(HtmlBody& body, const std::vector<TextEdit>& edits, const char*& text, size_t& size) {
    size_t at = 0;
    if (body.converted) {
        if (!ApplyEditsInPlace(body.converted.get(), body.convertedRoom, body.at, body.size, edits, at, size)) return false;
        text = body.converted.get() + at;
        return true;
    }
    // Room for the text and every edit's growth is enough; the string is
    // grown inside its capacity only.
    size_t growth = 0;
    for (const TextEdit& e : edits) {
        if (e.text.size() > e.end - e.open) growth += e.text.size() - (e.end - e.open);
    }
    const size_t wanted = body.at + body.size + growth;
    const size_t room = wanted < body.text.capacity() ? wanted : body.text.capacity();
    if (room > body.text.size()) body.text.resize(room);
    if (!ApplyEditsInPlace(&body.text[0], body.text.size(), body.at, body.size, edits, at, size)) return false;
    text = body.text.data() + at;
    return true;
}

// The body's bytes with the edits applied, as pieces pointing into the body
// and into the edits' texts.
void AppendBody(const char* body, size_t size, const std::vector<TextEdit>& edits,
                std::vector<HtmlPiece>& pieces) {
    size_t kept = 0;
    for (const TextEdit& edit : edits) {
        if (edit.open > kept) pieces.push_back({body + kept, edit.open - kept});
        if (!edit.text.empty()) pieces.push_back({edit.text.data(), edit.text.size()});
        kept = edit.end;
    }
    if (size > kept) pieces.push_back({body + kept, size - kept});
}

// The pieces' bytes in one new block, for a pass that reads the page whole:
// null when it cannot be had.
std::unique_ptr<char, void (*)(void*)> Gathered(const std::vector<HtmlPiece>& parts, size_t& size) {
    size_t total = 0;
    for (const HtmlPiece& p : parts) total += p.size;
    std::unique_ptr<char, void (*)(void*)> page(static_cast<char*>(malloc(total == 0 ? 1 : total)), free);
    if (page == nullptr) return page;
    AdviseHugePages(page.get(), total);
    PrefaultRoom(page.get(), total);
    size = 0;
    for (const HtmlPiece& p : parts) {
        memcpy(page.get() + size, p.data, p.size);
        size += p.size;
    }
    return page;
}

// A page's final text of the older formats with the policy and the inert
// names placed on it.
void AppendGuardedOlderPage(const char* text, size_t size, std::vector<HtmlPiece>& pieces) {
    AppendGuardedPage(text, size, PolicyMetaPosition(text, size), InertAttributePositions(text, size), pieces);
}

}  // namespace

int MobiOperator::SetOutputPaths(const char* htmlPath) {
    // The block is freed even when copying it runs out of memory.
    const std::unique_ptr<char, void (*)(void*)> dir(ZKGetRunDirectory(htmlPath), free);
    outputDir = dir.get();
    bookName = BookNameOf(htmlPath);

    if (ZKIsFileOrDirExists(outputDir.c_str()) == 0) return MOBI_ERR_NO_FOLDER;
    if (NamesTheBook(book, htmlPath)) return MOBI_ERR_OPEN;
    return MOBI_OK;
}

int MobiOperator::UnpackBook(const char* htmlPath) {
    // Every conversion starts afresh: a second one of the same book names
    // its own pictures, not those of the first.
    ResetPictureState();
    hasNcx = false;
    contents.clear();
    contentsPlaced = false;
    int rc = SetOutputPaths(htmlPath);
    if (rc != MOBI_OK) return rc;

    rc = ProcessZeroRecord();
    if (rc != MOBI_OK) return rc;
    // A thread can take long to get a processor: the helpers start as soon
    // as the part's records are known to be decoded or read on threads, and
    // take their work when the text records are expanded (compressed ones
    // decoded, a stored run read in stretches). The crew is dismissed after
    // the expansion and joined at the end of this call.
    std::unique_ptr<ThreadCrew> crew;
    const uint16_t compression = record0.mobi.compression;
    const unsigned threads = options.threads > 1 ? static_cast<unsigned>(options.threads) : 1;
    size_t helpers = 0;
    if (compression == kCompressionPalmDoc || compression == kCompressionHuffCdic) {
        helpers = DecodingHelpers(record0.mobi.textRecordCount, threads);
    } else if (compression == kCompressionNone) {
        // A stored text is no larger than the file that holds it, whatever
        // record 0 says.
        const uint64_t declared = uint64_t{record0.mobi.textRecordCount} * record0.mobi.textRecordSize;
        helpers = StoredReadHelpers(std::min(declared, book.Size()), threads);
    }
    if (helpers != 0) crew.reset(new ThreadCrew(helpers));
    rc = ProcessMetaInfo();
    if (rc != MOBI_OK) return rc;
    ReadContents();

    HtmlFile html;
    if (!html.Open(htmlPath)) return MOBI_ERR_OPEN;

    const bool kf8 = IsKf8Book();
    // The text goes into a block whose growth is not filled first.
    TextBlock bookText;
    // The pictures do not depend on the text but for a plain e-text (which
    // has none) or an encoding that is refused: for every other book they
    // are written while the crew decodes or reads the text, which then
    // succeeds.
    const uint32_t firstEncoding = record0.mobi.textEncoding;
    const bool picturesFollow = !record0.plainEText && (firstEncoding == kTextEncodingWindows1252 ||
                                                        firstEncoding == kTextEncodingUtf8);
    bool picturesWritten = false;
    int picturesRc = MOBI_OK;
    {
        // The crew and the step are the expansion's only.
        struct Lend {
            MobiOperator& op;
            ~Lend() {
                op.threadCrew = nullptr;
                op.whileDecoding = nullptr;
            }
        } lend{*this};
        threadCrew = crew.get();
        if (crew && picturesFollow) {
            whileDecoding = [this, &picturesWritten, &picturesRc] {
                picturesRc = ProcessImageRecord();
                picturesWritten = true;
            };
        }
        rc = ExpandBookText(bookText, kf8);
    }
    // The helpers end while the page is made; they are joined on return.
    if (crew) crew->Dismiss();
    if (rc != MOBI_OK) return EndWithPrologue(html, rc);
    const ByteView text(bookText.data(), bookText.size());
    const bool utf8Mark = record0.plainEText && StartsWithByteOrderMark(text);
    if (utf8Mark) record0.mobi.textEncoding = kTextEncodingUtf8;
    if (record0.plainEText && !IsHtmlText(text)) {
        // A plain e-text becomes a page of its paragraphs; it names no picture.
        std::string page = PlainTextPage(text, ByteView(record0.title.data(), record0.title.size()));
        bookText.Free();
        std::vector<HtmlPiece> pieces;
        AppendPrologue(pieces);
        if (options.activeContent == ConversionOptions::kActiveContentKeep) {
            pieces.push_back({page.data(), page.size()});
        } else {
            // The page is ours from its first byte: the policy follows the declaration.
            AppendGuardedPage(page.data(), page.size(), 0, InertAttributePositions(page.data(), page.size()), pieces);
        }
        return html.WriteAndClose(pieces) ? MOBI_OK : MOBI_ERR_SHORT_WRITE;
    }
    const uint32_t encoding = record0.mobi.textEncoding;
    if (encoding != kTextEncodingWindows1252 && encoding != kTextEncodingUtf8) return EndWithPrologue(html, MOBI_ERR_ENCODING);

    rc = picturesWritten ? picturesRc : ProcessImageRecord();
    if (rc != MOBI_OK) return EndWithPrologue(html, rc);

    HtmlBody body;
    FileposPieces pieced;
    std::vector<TextEdit> edits;
    size_t headContentAt = 0;
    Kf8Page kf8Page;
    if (kf8) {
        // The newer format's document names its pictures itself.
        rc = ProcessKf8Document(bookText, kf8Page);
        body.text.swap(kf8Page.text);
        headContentAt = kf8Page.headContentAt;
        body.at = 0;
        body.size = body.text.size();
        // Only the document is written; its pieces may point into the
        // text, where its parts were built.
        if (!(kf8Page.inPieces && kf8Page.inText)) bookText.Free();
    } else {
        rc = ProcessTextRecord(bookText, body, &pieced);
        // The text's byte order mark counted for its positions; the page has its own.
        if (rc == MOBI_OK && !pieced.inPieces && utf8Mark && StartsWithByteOrderMark(ByteView(body.data(), body.size))) {
            body.at += kUtf8ByteOrderMarkBytes;
            body.size -= kUtf8ByteOrderMarkBytes;
        }
        if (rc == MOBI_OK && !pieced.inPieces && !NoTagHasAPicture(imageNames)) edits = PictureReferenceEdits(body.data(), body.size, imageNames);
        if (rc == MOBI_OK && !mediaNames.empty()) {
            edits = MergeEdits(std::move(edits), MediaReferenceEdits(body.data(), body.size, mediaNames));
        }
    }
    if (rc != MOBI_OK) return EndWithPrologue(html, rc);

    std::vector<HtmlPiece> pieces;
    pieces.reserve(2 * edits.size() + 3);
    AppendPrologue(pieces);
    // The final text, when edits make it.
    std::unique_ptr<char, void (*)(void*)> page(nullptr, free);
    if (kf8Page.inPieces) {
        // The newer format's page in pieces holds no name to make inert.
        if (options.activeContent == ConversionOptions::kActiveContentKeep) {
            pieces.insert(pieces.end(), kf8Page.pieces.begin(), kf8Page.pieces.end());
        } else {
            AppendGuardedPieces(kf8Page.pieces, headContentAt, pieces);
        }
    } else if (pieced.inPieces) {
        // The older format's page in pieces, its picture edits made.
        size_t policyAt = 0;
        if (options.activeContent == ConversionOptions::kActiveContentKeep) {
            pieces.insert(pieces.end(), pieced.pieces.begin(), pieced.pieces.end());
        } else if (!MayHoldInertAttributes(pieced.pieces.data(), pieced.pieces.size(), pieced.openings) &&
                   PolicyPositionInFirstPiece(pieced.pieces, policyAt)) {
            AppendGuardedPieces(pieced.pieces, policyAt, pieces);
        } else {
            size_t size = 0;
            page = Gathered(pieced.pieces, size);
            if (page == nullptr) return EndWithPrologue(html, MOBI_ERR_INTERNAL);
            AppendGuardedOlderPage(page.get(), size, pieces);
        }
    } else if (options.activeContent == ConversionOptions::kActiveContentKeep) {
        AppendBody(body.data(), body.size, edits, pieces);
    } else {
        // The policy and the inert names are placed on the final text.
        const char* pageText = body.data();
        size_t size = body.size;
        if (!edits.empty() && EditInPlace(body, edits, pageText, size)) {
            std::vector<TextEdit>().swap(edits);
        } else if (!edits.empty()) {
            std::vector<HtmlPiece> parts;
            AppendBody(body.data(), body.size, edits, parts);
            page = Gathered(parts, size);
            if (page == nullptr) return EndWithPrologue(html, MOBI_ERR_INTERNAL);
            std::vector<TextEdit>().swap(edits);
            pageText = page.get();
        }
        if (kf8) {
            AppendGuardedPage(pageText, size, headContentAt,
                              kf8Page.mayHoldInert ? InertAttributePositionsRead(pageText, size)
                                                   : InertAttributePositions(pageText, size),
                              pieces);
        } else {
            AppendGuardedOlderPage(pageText, size, pieces);
        }
    }
    if (!html.WriteAndClose(pieces)) return MOBI_ERR_SHORT_WRITE;
    // A picture that could not be written leaves a reference without its
    // file: every step ran, but the result is not whole.
    return pictureFailed ? MOBI_ERR_SHORT_WRITE : MOBI_OK;
}
