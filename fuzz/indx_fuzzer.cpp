// Fuzz target for the newer format's cores: record 0 fields, trailing
// entries, INDX/TAGX/IDXT/CNCX, the skeleton and fragment tables, FDST,
// part assembly, the document builder and FONT records, all over bytes.
//
// Input: chunks of [u32 big-endian length][bytes], then one options byte.
// Chunk 0 is the text (flow 0 and the other flows), 1 the FDST record,
// 2 and 3 the skeleton index's header and data record, 4 and 5 the fragment
// index's, 6 a CNCX record, 7 a resource record (picture or FONT), 8 a
// record 0. Options: bit 0 use the FDST (else one flow), bit 1 build the
// document, bits 2-7 the text records' extra-data flags for chunk 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "decompress/trailing_entries.h"
#include "kf8/kf8_assemble.h"
#include "kf8/kf8_document.h"
#include "kf8/kf8_font.h"
#include "kf8/kf8_header.h"
#include "kf8/kf8_index.h"
#include "pdb/record0.h"

namespace {

const size_t kChunks = 9;

// Every byte of a view is read, so ASan sees a view that runs past its bytes.
void Touch(ByteView v) {
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < v.size; ++i) sum = static_cast<uint8_t>(sum + v.data[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[size - 1];
    std::vector<std::string> chunk(kChunks);
    size_t at = 0;
    const size_t end = size - 1;
    for (size_t k = 0; k < kChunks && at + 4 <= end; ++k) {
        const uint64_t length = ReadU32BE(data + at);
        at += 4;
        const uint64_t take = length < end - at ? length : end - at;
        chunk[k].assign(reinterpret_cast<const char*>(data + at), static_cast<size_t>(take));
        at += static_cast<size_t>(take);
    }
    const auto view = [&chunk](size_t k) { return ByteView(chunk[k].data(), chunk[k].size()); };

    const Record0Result fields = ParseRecord0(view(8), 16);
    Kf8SharedFields shared;
    shared.mobiHeaderLength = fields.mobiHeaderLength;
    shared.fileVersion = fields.fileVersion;
    shared.firstResource = fields.firstImageField;
    shared.extraData = fields.extraDataField;
    const Kf8Header header = ParseKf8Header(view(8), shared);
    (void)header;
    // The shared trailing-entry reader reads only inside the record (a claim
    // past its start is the caller's to cut).
    const uint64_t trailing =
        SizeOfTrailingEntries(reinterpret_cast<const uint8_t*>(chunk[0].data()), chunk[0].size(), options >> 2);
    (void)trailing;

    const FlowTable flows = (options & 1) ? ParseFdst(view(1), chunk[0].size()) : SingleFlow(chunk[0].size());
    if (flows.code != MOBI_OK) return 0;
    for (const Flow& f : flows.flows) {
        if (f.start > f.end || f.end > chunk[0].size()) abort();
    }
    const std::vector<ByteView> cncx = {view(6)};
    const Index skIndex = ParseIndex(view(2), {view(3)});
    const Index frIndex = ParseIndex(view(4), {view(5)});
    const IndxCounts counts = ReadIndxCounts(view(2));
    (void)counts;
    for (const IndexEntry& e : frIndex.entries) {
        if (uint64_t{e.tagFirst} + e.tagCount > frIndex.tags.size()) abort();
        for (uint32_t n = 0; n < e.tagCount; ++n) {
            const IndexTag& t = frIndex.tags[e.tagFirst + n];
            if (uint64_t{t.first} + t.count > frIndex.values.size()) abort();
            for (uint64_t k = t.first; k < uint64_t{t.first} + t.count; ++k) {
                const uint64_t v = frIndex.values[k];
                std::string s;
                if (CncxString(cncx, v, s) && s.size() > chunk[6].size()) abort();
            }
        }
    }
    const SkeletonTable sk = ReadSkeletons(skIndex);
    const FragmentTable fr = ReadFragments(frIndex, cncx);
    if (sk.code != MOBI_OK || fr.code != MOBI_OK) return 0;
    const ByteView text = view(0);
    const ByteView flow0 = text.Sub(flows.flows[0].start, flows.flows[0].end - flows.flows[0].start);
    const AssembledParts parts = AssembleParts(flow0, sk.parts, fr.fragments);
    // Built inside a copy of flow 0, the parts are the copy's, and a refusal
    // leaves flow 0 as it was.
    std::string room(reinterpret_cast<const char*>(flow0.data), flow0.size);
    const AssembledParts inPlace = AssemblePartsInPlace(&room[0], room.size(), sk.parts, fr.fragments);
    if (inPlace.code != parts.code || inPlace.parts.size() != parts.parts.size() || inPlace.starts != parts.starts) abort();
    for (size_t k = 0; k < parts.parts.size(); ++k) {
        if (inPlace.parts[k] != parts.parts[k]) abort();
    }
    if (parts.code != MOBI_OK && room.compare(0, room.size(), reinterpret_cast<const char*>(flow0.data), flow0.size) != 0) {
        abort();
    }
    if (parts.code != MOBI_OK) return 0;
    uint64_t total = 0;
    for (std::string_view p : parts.parts) total += p.size();
    if (total > flow0.size) abort();  // a part is its skeleton and fragments, each read once

    if (options & 2) {
        std::vector<Kf8Resource> resources(3);
        resources[0].fileName = "image_1.jpg";
        const FontRecord font = DecodeFontRecord(view(7));
        if (font.ok) {
            resources[1].fileName = std::string("font_2.") + font.extension;
            resources[1].bytes = font.bytes;
        }
        Kf8DocumentInput in;
        in.parts = &parts;
        in.fragments = &fr.fragments;
        for (const Flow& f : flows.flows) in.flows.push_back(text.Sub(f.start, f.end - f.start));
        in.resources = &resources;
        in.filesFolder = "f#?_files";
        const Kf8Document doc = BuildKf8Document(in);
        Touch(ByteView(doc.html.data(), doc.html.size()));
        // The document stays linear in its input: each rewrite is a few
        // times the bytes it replaces at most.
        if (doc.html.size() > 16 * uint64_t{size} + 65536) abort();
        for (const Kf8ExtraFile& f : doc.files) Touch(f.bytes);
    }
    return 0;
}
