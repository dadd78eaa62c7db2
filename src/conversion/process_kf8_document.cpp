// The converter's step for books in the newer format: given the expanded
// text and record 0's KF8 fields as parsed, it loads the flow table and the
// skeleton and fragment indexes, and hands them to the cores that assemble
// the parts and build the one document; it writes the fonts and flows that
// the document names, and leaves the document for the HTML file's writer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conversion/book_file.h"
#include "conversion/index_records.h"
#include "conversion/kf8_page.h"
#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "decompress/text_expansion.h"
#include "html/active_content.h"
#include "images/media_record.h"
#include "images/picture_record.h"
#include "images/picture_file.h"
#include "kf8/kf8_assemble.h"
#include "kf8/kf8_document.h"
#include "kf8/kf8_font.h"
#include "kf8/kf8_header.h"
#include "kf8/kf8_index.h"
#include "mobihtml/mobi_service.h"
#include "platform/output_names.h"
#include "platform/text_block.h"
#include "platform/zk_tool.h"

namespace {

// Bytes read from a resource record to tell a picture or a font by its tag.
const size_t kSignatureBytes = 16;

// Written as a picture is: never through a link, never into a FIFO or
// another file that is not regular (which would block or reach outside the
// folder), cut to its size.
bool WriteAll(const std::string& path, const char* data, size_t size) {
    return WritePictureFile(path.c_str(), ByteView(data, size)).status == PictureWriteStatus::kWritten;
}

// Record `index` read whole (at most `limit` bytes); false when there is no such record.
bool LoadRecordBytes(const BookFile& book, uint64_t index, std::string& bytes, uint64_t limit = BookFile::kWhole) {
    if (index >= book.RecordCount()) {
        bytes.clear();
        return false;
    }
    bytes = book.Bytes(index, limit);
    return true;
}

}  // namespace

int MobiOperator::ProcessKf8Document(TextBlock& bookText, Kf8Page& page) {
    const Kf8Header& header = record0.kf8;
    // The part's record numbers count from its record 0; a combined book's
    // resources are its pictures, from the book's first image record.
    const uint64_t base = record0.partBase;
    const uint64_t firstResource = base == 0 ? uint64_t{header.firstResource} : record0.mobi.firstImageIndex;
    const TextBlock& text = bookText;
    const ByteView textView(text.data(), text.size());

    FlowTable flows;
    if (header.flowCount > 1) {
        std::string fdst;
        if (!LoadRecordBytes(book, base + header.fdstRecord, fdst)) {
            return MOBI_ERR_BAD_INDEX;
        }
        flows = ParseFdst(ByteView(fdst.data(), fdst.size()), text.size());
    } else {
        flows = SingleFlow(text.size());
    }
    if (flows.code != MOBI_OK) return flows.code;

    IndexRecords skeletonIndex, fragmentIndex;
    if (!LoadIndexRecords(book, base + header.skeletonIndex, skeletonIndex) ||
        !LoadIndexRecords(book, base + header.fragmentIndex, fragmentIndex)) {
        return MOBI_ERR_BAD_INDEX;
    }
    const std::vector<ByteView> cncxViews = fragmentIndex.CncxViews();
    const SkeletonTable skeletons = ReadSkeletons(skeletonIndex.index);
    if (skeletons.code != MOBI_OK) return skeletons.code;
    const FragmentTable fragments = ReadFragments(fragmentIndex.index, cncxViews);
    if (fragments.code != MOBI_OK) return fragments.code;
    // The tables are read: their parsed entries are given back, for the
    // document's build to take that memory rather than fresh pages.
    skeletonIndex = IndexRecords();
    fragmentIndex.index = Index();
    // Resources from the first resource record: pictures by the picture
    // walk's names, fonts decoded here when the text names them, within
    // the book's font budget.
    std::vector<Kf8Resource> resources;
    const uint64_t records = book.RecordCount();
    if (firstResource != kKf8NoRecord && firstResource > 0 && firstResource < records) {
        // Which fonts the text names, searched for at the first font
        // record: a book without fonts (most) is not searched.
        std::vector<bool> named;
        bool searched = false;
        uint64_t fontBytesLeft = FontBudget(book.Size());
        std::string bytes;
        // A combined book's resources are counted from its older part's
        // first picture, so the newer part's text records fall among them:
        // they are the text, never a resource, and are not read again (a
        // read each, some thousands in a large book).
        const uint64_t textFirst = base + 1;
        const uint64_t textEnd = textFirst + record0.mobi.textRecordCount;
        for (uint64_t r = firstResource; r < records; ++r) {
            Kf8Resource res;
            if (base != 0 && r >= textFirst && r < textEnd) {
                resources.push_back(std::move(res));
                continue;
            }
            LoadRecordBytes(book, r, bytes, kSignatureBytes);
            const ByteView sig(bytes.data(), bytes.size());
            if (IsFontRecord(sig)) {
                if (!searched) {
                    named = ReferencedResources({textView}, static_cast<size_t>(records - firstResource));
                    searched = true;
                }
                if (!named[static_cast<size_t>(r - firstResource)]) {
                    resources.push_back(std::move(res));
                    continue;
                }
                LoadRecordBytes(book, r, bytes);
                FontRecord font = DecodeFontRecord(ByteView(bytes.data(), bytes.size()), fontBytesLeft);
                if (font.ok) {
                    fontBytesLeft -= font.bytes.size();
                    res.fileName = FontFileName(r - firstResource, font.extension);
                    res.bytes = std::move(font.bytes);
                }
            } else if (IsMediaRecord(sig)) {
                // Written by the picture walk, under the same name.
                const MediaPayload payload = MediaPayloadOf(sig, book.Length(r));
                if (payload.present) {
                    LoadRecordBytes(book, r, bytes, payload.at + kMediaSignatureBytes);
                    const ByteView head = ByteView(bytes.data(), bytes.size()).Sub(payload.at, kMediaSignatureBytes);
                    res.fileName =
                        MediaFileName(static_cast<uint32_t>(r), record0.mobi.firstImageIndex, MediaExtension(head));
                }
            } else if (const char* ext = PictureExtension(sig)) {
                res.fileName = PictureFileName(static_cast<uint32_t>(r), record0.mobi.firstImageIndex, ext);
            }
            resources.push_back(std::move(res));
        }
    }

    // Assembled after the search for fonts, which reads the text as stored.
    const Flow& f0 = flows.flows[0];
    // On the heap: the page's pieces may point into it.
    std::unique_ptr<AssembledParts> parts(new AssembledParts);
#ifndef MOBIHTML_PORTABLE
    // Fast: the parts are built inside the text's own room, with no second
    // room of the text's size to take, fill and give back. The plain form
    // (the parts copied into a block of their own) gives the same parts.
    // A flow sharing bytes with flow 0 reads them as stored: such a book
    // takes the copy.
    bool alone = true;
    for (size_t k = 1; k < flows.flows.size(); ++k) {
        if (flows.flows[k].start < f0.end && f0.start < flows.flows[k].end) alone = false;
    }
    if (alone) {
        *parts = AssemblePartsInPlace(bookText.data() + f0.start, static_cast<size_t>(f0.end - f0.start),
                                      skeletons.parts, fragments.fragments);
        page.inText = true;
    } else {
        *parts = AssembleParts(textView.Sub(f0.start, f0.end - f0.start), skeletons.parts, fragments.fragments);
    }
#else
    *parts = AssembleParts(textView.Sub(f0.start, f0.end - f0.start), skeletons.parts, fragments.fragments);
#endif
    if (parts->code != MOBI_OK) return parts->code;

    Kf8DocumentInput input;
    input.parts = parts.get();
    input.fragments = &fragments.fragments;
    // The flows after flow 0 are read in the book text, which outlives the
    // build (flow 0 is read in its assembled parts).
    input.flows.reserve(flows.flows.size());
    for (const Flow& f : flows.flows) {
        const ByteView v = input.flows.empty() ? ByteView() : textView.Sub(f.start, f.end - f.start);
        input.flows.push_back(v);
    }
    input.resources = &resources;
    input.filesFolder = FilesFolderName(bookName);
    // The table of contents' places, found in the document as it is.
    std::vector<const NcxEntry*> placed;
    if (hasNcx) {
        for (const NcxEntry& e : ncx.entries) {
            if (!e.hasFidOff) continue;
            input.places.emplace_back(e.fid, e.off);
            placed.push_back(&e);
        }
    }
    const bool guarded = options.activeContent != ConversionOptions::kActiveContentKeep;
    if (guarded) input.styleText = AppendInertStyleText;
#ifndef MOBIHTML_PORTABLE
    // Fast: the parts' bytes go from their pieces to the file without a
    // copy into one text, when the guard has nothing to read in them. The
    // plain form (one text, read whole by the guard) gives the same file.
    input.pieces = true;
#endif
    Kf8Document doc = BuildKf8Document(input);
    if (doc.code != MOBI_OK) return doc.code;
    if (hasNcx) {
        contentsPlaced = true;
        for (size_t k = 0; k < placed.size() && k < doc.placeIds.size(); ++k) {
            if (doc.placeIds[k].empty()) continue;
            contents.push_back(TocItem{placed[k]->label, ncx.labelsUtf8, "#" + doc.placeIds[k], placed[k]->level});
        }
    }

    if (!doc.files.empty()) {
        const std::string folder = outputDir + "/" + FilesFolderName(bookName);
        if (ZKIsFileOrDirExists(folder.c_str()) == 0) ZKMkdir(folder.c_str());
        for (const Kf8ExtraFile& f : doc.files) {
            if (!WriteAll(folder + "/" + f.name, reinterpret_cast<const char*>(f.bytes.data), f.bytes.size)) {
                pictureFailed = true;
            }
        }
    }
    page.headContentAt = doc.headContentAt;
    if (!input.pieces) {
        page.text.swap(doc.html);
        return MOBI_OK;
    }
    page.pieces.reserve(doc.pieces.size());
    size_t total = 0;
    for (const ByteView& v : doc.pieces) {
        page.pieces.push_back({reinterpret_cast<const char*>(v.data), v.size});
        total += v.size;
    }
    if (guarded && MayHoldInertAttributes(page.pieces.data(), page.pieces.size())) {
        // Names may be made inert: the guard reads the page as one text.
        std::string whole;
        whole.reserve(total);
        for (const HtmlPiece& p : page.pieces) whole.append(p.data, p.size);
        page.text.swap(whole);
        page.mayHoldInert = true;
        std::vector<HtmlPiece>().swap(page.pieces);
        return MOBI_OK;
    }
    page.inPieces = true;
    page.parts = std::move(parts);
    page.made = std::move(doc.made);
    return MOBI_OK;
}
