// The converter's step for books in the newer format: it reads record 0's
// KF8 fields, expands the text, loads the flow table and the skeleton and
// fragment indexes, and hands them to the cores that assemble the parts and
// build the one document; then it writes the HTML file and the fonts and
// flows that the document names. Older books pass through untouched.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "decompress/doc_decompressor.h"
#include "decompress/huff_decompressor.h"
#include "images/create_file.h"
#include "images/image_type.h"
#include "kf8/kf8_assemble.h"
#include "kf8/kf8_document.h"
#include "kf8/kf8_font.h"
#include "kf8/kf8_header.h"
#include "kf8/kf8_index.h"
#include "mobihtml/mobi_service.h"
#include "pdb/pdb_header.h"
#include "platform/zk_tool.h"

namespace {

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const uint16_t kNoCompression = 1;
const uint16_t kPalmDoc = 2;
const uint16_t kHuffCdic = 17480;
const uint32_t kUtf8 = 65001;
// Bytes read from a resource record to tell a picture or a font by its tag.
const size_t kSignatureBytes = 16;

// The expanded text of a real book is a few times the size of its file;
// beyond this the book is refused as for memory that cannot be had.
uint64_t TextLimit(uint64_t bookSize) {
    const uint64_t floor = uint64_t{64} << 20;
    return 4 * bookSize > floor ? 4 * bookSize : floor;
}

bool WriteAll(const std::string& path, const char* data, size_t size) {
    CreateFile(path.c_str());
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

}  // namespace

bool MobiOperator::LoadRecordBytes(unsigned long index, std::string& bytes, size_t limit) {
    bytes.clear();
    if (pdbHeader == nullptr || index >= pdbHeader->recordOffsets.size()) return false;
    unsigned long length = LoadSection(index);
    if (length > limit) length = static_cast<unsigned long>(limit);
    bytes.resize(length);
    if (length > 0) bytes.resize(fread(&bytes[0], 1, length, bookFile));
    return true;
}

int MobiOperator::ExpandKf8Text(uint32_t extraFlags, std::string& text) {
    const uint16_t compression = record0->compression;
    const unsigned long recordSize = record0->textRecordSize;
    if (compression != kNoCompression && compression != kPalmDoc && compression != kHuffCdic) {
        return MOBI_ERR_COMPRESSION;
    }
    if (compression == kHuffCdic && huffDecompressor == nullptr) return MOBI_ERR_HUFFMAN;
    std::string record;
    for (unsigned long i = 1; i <= record0->textRecordCount; ++i) {
        if (!LoadRecordBytes(i, record, SIZE_MAX) || record.empty()) continue;
        const size_t at = text.size();
        if (at + recordSize > TextLimit(bookSize)) return MOBI_ERR_INTERNAL;
        text.resize(at + recordSize);
        char* area = &text[at];
        const ByteView bytes(record.data(), record.size());
        unsigned long written = 0;
        if (compression == kHuffCdic) {
            // The decoder removes the trailing entries itself.
            const unsigned long length = LoadSection(i);
            written = huffDecompressor->Decompress(bookFile, area, length, recordSize);
        } else {
            const uint64_t payload = bytes.size - TrailingEntriesSize(bytes, extraFlags);
            if (compression == kNoCompression) {
                written = static_cast<unsigned long>(payload < recordSize ? payload : recordSize);
                memcpy(area, record.data(), written);
            } else {
                LoadSection(i);
                DocDecompressor decoder;
                written = decoder.Decompress(bookFile, area, static_cast<unsigned long>(payload), recordSize);
            }
        }
        if (written > recordSize) written = recordSize;
        text.resize(at + written);
    }
    return 0;
}

bool MobiOperator::LoadKf8Index(uint32_t first, Index& index, std::vector<std::string>& cncx) {
    const uint64_t records = pdbHeader->recordOffsets.size();
    std::string header;
    if (first >= records || !LoadRecordBytes(first, header, SIZE_MAX)) return false;
    const IndxCounts counts = ReadIndxCounts(ByteView(header.data(), header.size()));
    if (counts.code != 0 || uint64_t{first} + 1 + counts.dataRecords + counts.cncxRecords > records) return false;
    std::vector<std::string> data(counts.dataRecords);
    std::vector<ByteView> dataViews;
    for (uint32_t k = 0; k < counts.dataRecords; ++k) {
        LoadRecordBytes(first + 1 + k, data[k], SIZE_MAX);
        dataViews.emplace_back(data[k].data(), data[k].size());
    }
    cncx.assign(counts.cncxRecords, std::string());
    for (uint32_t k = 0; k < counts.cncxRecords; ++k) {
        LoadRecordBytes(first + 1 + counts.dataRecords + k, cncx[k], SIZE_MAX);
    }
    index = ParseIndex(ByteView(header.data(), header.size()), dataViews);
    return index.code == 0;
}

int MobiOperator::ProcessKf8Document(const char* htmlPath, bool& isKf8) {
    isKf8 = false;
    std::string r0;
    if (!LoadRecordBytes(0, r0, SIZE_MAX)) return 0;
    const Kf8Header header = ParseKf8Header(ByteView(r0.data(), r0.size()));
    if (!header.isKf8) return 0;
    isKf8 = true;
    if (record0->textEncoding != kUtf8) {
        // Books of the newer format are UTF-8; the file holds only the
        // declaration, as for an older book in another encoding.
        const std::string path(htmlPath);
        if (!WriteAll(path, kXmlDeclaration, sizeof kXmlDeclaration - 1)) return MOBI_ERR_OPEN;
        return MOBI_ERR_ENCODING;
    }

    std::string text;
    int rc = ExpandKf8Text(header.extraFlags, text);
    if (rc != 0) return rc;
    const ByteView textView(text.data(), text.size());

    FlowTable flows;
    if (header.flowCount > 1) {
        std::string fdst;
        if (header.fdstRecord >= pdbHeader->recordOffsets.size() || !LoadRecordBytes(header.fdstRecord, fdst, SIZE_MAX)) {
            return MOBI_ERR_BAD_INDEX;
        }
        flows = ParseFdst(ByteView(fdst.data(), fdst.size()), text.size());
    } else {
        flows = SingleFlow(text.size());
    }
    if (flows.code != 0) return flows.code;

    Index skeletonIndex, fragmentIndex;
    std::vector<std::string> skeletonCncx, fragmentCncx;
    if (!LoadKf8Index(header.skeletonIndex, skeletonIndex, skeletonCncx) ||
        !LoadKf8Index(header.fragmentIndex, fragmentIndex, fragmentCncx)) {
        return MOBI_ERR_BAD_INDEX;
    }
    std::vector<ByteView> cncxViews;
    for (const std::string& c : fragmentCncx) cncxViews.emplace_back(c.data(), c.size());
    const SkeletonTable skeletons = ReadSkeletons(skeletonIndex);
    if (skeletons.code != 0) return skeletons.code;
    const FragmentTable fragments = ReadFragments(fragmentIndex, cncxViews);
    if (fragments.code != 0) return fragments.code;
    const Flow& f0 = flows.flows[0];
    const AssembledParts parts =
        AssembleParts(textView.Sub(f0.start, f0.end - f0.start), skeletons.parts, fragments.fragments);
    if (parts.code != 0) return parts.code;

    // Resources from the first resource record: pictures by the picture
    // walk's names, fonts decoded here.
    std::vector<Kf8Resource> resources;
    const uint64_t records = pdbHeader->recordOffsets.size();
    if (header.firstResource != kKf8NoRecord && header.firstResource > 0) {
        std::string bytes;
        for (uint64_t r = header.firstResource; r < records; ++r) {
            Kf8Resource res;
            LoadRecordBytes(static_cast<unsigned long>(r), bytes, kSignatureBytes);
            const ByteView sig(bytes.data(), bytes.size());
            if (IsFontRecord(sig)) {
                LoadRecordBytes(static_cast<unsigned long>(r), bytes, SIZE_MAX);
                const FontRecord font = DecodeFontRecord(ByteView(bytes.data(), bytes.size()));
                if (font.ok) {
                    res.fileName = "font_" + std::to_string(r - header.firstResource + 1) + "." + font.extension;
                    res.bytes = font.bytes;
                }
            } else if (char* ext = GetImageFileForm(sig.data, static_cast<int>(sig.size))) {
                const int64_t number = static_cast<int64_t>(r) - int64_t{record0->firstImageIndex} + 1;
                res.fileName = "image_" + std::to_string(number) + "." + ext;
                free(ext);
            }
            resources.push_back(std::move(res));
        }
    }

    Kf8DocumentInput input;
    input.parts = &parts;
    input.fragments = &fragments.fragments;
    for (const Flow& f : flows.flows) input.flows.push_back(textView.Sub(f.start, f.end - f.start));
    input.resources = &resources;
    input.filesFolder = bookName + "_files";
    Kf8Document doc = BuildKf8Document(input);
    if (doc.code != 0) return doc.code;

    CreateFile(htmlPath);
    FILE* file = fopen(htmlPath, "wb");
    if (file == nullptr) return MOBI_ERR_OPEN;
    bool ok = fwrite(kXmlDeclaration, 1, sizeof kXmlDeclaration - 1, file) == sizeof kXmlDeclaration - 1;
    ok = fwrite(doc.html.data(), 1, doc.html.size(), file) == doc.html.size() && ok;
    ok = fclose(file) == 0 && ok;
    if (!ok) return MOBI_ERR_SHORT_WRITE;

    if (!doc.files.empty()) {
        const std::string folder = outputDir + "/" + bookName + "_files";
        if (ZKIsFileOrDirExists(folder.c_str()) == 0) ZKMkdir(folder.c_str());
        for (const Kf8ExtraFile& f : doc.files) {
            if (!WriteAll(folder + "/" + f.name, f.bytes.data(), f.bytes.size())) pictureFailed = true;
        }
    }
    return 0;
}
