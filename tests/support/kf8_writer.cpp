/*
 * Writes the records of a KF8 book and packs them into a file. LayoutKf8 turns a Kf8Book into
 * text, index and flow records held in a Kf8Layout. BuildKf8File then puts these in order and
 * writes their record numbers into record 0, and BuildCombinedBook appends the result to an older
 * book. LayoutKf8 leaves the layout's ncx alone, so an index there has to be set between the two
 * steps, for instance with NcxTagx and BuildIndex.
 */
#include "support/kf8_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "support/palmdoc_writer.h"

namespace testbook {

namespace {

// Overwrites bytes at a fixed offset without moving those behind them; a buffer that is too short
// first grows with zeros.
void Put(std::string& buf, size_t at, const std::string& bytes) {
    if (buf.size() < at + bytes.size()) buf.resize(at + bytes.size(), '\0');
    buf.replace(at, bytes.size(), bytes);
}

void Pad4(std::string& s) {
    while (s.size() % 4 != 0) s.push_back('\0');
}

const size_t kIndxHeaderLength = 192;

// Shift that brings a value under the mask: 0x0C gives 2. An empty mask gives 8.
unsigned LowBit(uint8_t mask) {
    unsigned shift = 0;
    while (shift < 8 && ((mask >> shift) & 1) == 0) ++shift;
    return shift;
}

}  // namespace

// Writes groups of 7 bits, highest first, with the top bit set on the last byte only: 300 becomes
// 02 AC. The do loop makes sure that 0 still takes one byte, 80.
std::string ForwardVwi(uint64_t value) {
    std::string out;
    do {
        out.insert(out.begin(), static_cast<char>(value & 0x7F));
        value >>= 7;
    } while (value != 0);
    out.back() = static_cast<char>(out.back() | 0x80);
    return out;
}

// An entry is a length byte, the key, the control bytes and the values. Rows marked `end` close a
// control byte, so their number is the number of control bytes. Values follow the order of the tag
// table, not that of entry.tags, since a reader has only the table to go by.
std::string EncodeEntry(const std::vector<TagDef>& tagx, const IndexEntrySpec& entry) {
    size_t controlBytes = 0;
    for (const TagDef& d : tagx) controlBytes += d.end ? 1 : 0;
    std::string control(controlBytes, '\0');
    std::string values;
    size_t ci = 0;
    for (const TagDef& d : tagx) {
        if (d.end) {
            ++ci;
            continue;
        }
        for (const auto& tag : entry.tags) {
            if (tag.first != d.tag || ci >= controlBytes) continue;
            const uint64_t n = d.valuesPerEntry ? tag.second.size() / d.valuesPerEntry : 0;
            // The count of value groups goes into the mask's bits and must fit there. In a
            // skeleton entry, tag 6 has four values in groups of two, so n = 2 and 2 << 2 = 0x08;
            // with one fragment under tag 1 the control byte is 0x09.
            control[ci] = static_cast<char>(control[ci] | ((n << LowBit(d.mask)) & d.mask));
            for (uint64_t v : tag.second) values += ForwardVwi(v);
        }
    }
    // The length is a single byte, so a key can have at most 255 bytes.
    std::string out(1, static_cast<char>(entry.key.size()));
    out += entry.key;
    out += control;
    out += values;
    return out;
}

// Each offset points at a string's length prefix, not its text: "ab" and "c" get 0 and 3. The
// strings share one record, so the offsets count from its start.
std::string BuildCncx(const std::vector<std::string>& strings, std::vector<uint64_t>& offsets) {
    std::string rec;
    offsets.clear();
    for (const std::string& s : strings) {
        offsets.push_back(rec.size());
        rec += ForwardVwi(s.size());
        rec += s;
    }
    Pad4(rec);
    return rec;
}

IndexRecords BuildIndex(const std::vector<TagDef>& tagx, const std::vector<IndexEntrySpec>& entries,
                        const std::vector<std::string>& cncx, size_t perRecord) {
    IndexRecords out;
    // perRecord must not be 0, or `first` would never advance.
    for (size_t first = 0; first < entries.size(); first += perRecord) {
        const size_t last = std::min(entries.size(), first + perRecord);
        std::string rec(kIndxHeaderLength, '\0');
        std::vector<uint16_t> offsets;
        for (size_t i = first; i < last; ++i) {
            // Entry offsets have 16 bits, so each entry has to start below 65536 within its
            // record.
            offsets.push_back(static_cast<uint16_t>(rec.size()));
            rec += EncodeEntry(tagx, entries[i]);
        }
        Pad4(rec);
        const uint32_t idxt = static_cast<uint32_t>(rec.size());
        rec += "IDXT";
        for (uint16_t o : offsets) rec += Be16(o);
        Pad4(rec);
        Put(rec, 0, "INDX");
        Put(rec, 4, Be32(kIndxHeaderLength));
        // The place of the IDXT table is known only once the entries are written and padded, hence
        // the header fields are filled in last.
        Put(rec, 20, Be32(idxt));
        Put(rec, 24, Be32(static_cast<uint32_t>(last - first)));
        out.data.push_back(rec);
    }
    std::string header(kIndxHeaderLength, '\0');
    Put(header, 0, "INDX");
    Put(header, 4, Be32(kIndxHeaderLength));
    // In the header record this field counts the data records, while in a data record the same
    // offset counts its entries. The total of entries stands at 36.
    Put(header, 24, Be32(static_cast<uint32_t>(out.data.size())));
    Put(header, 28, Be32(65001));
    Put(header, 36, Be32(static_cast<uint32_t>(entries.size())));
    Put(header, 52, Be32(static_cast<uint32_t>(cncx.size())));
    size_t controlBytes = 0;
    for (const TagDef& d : tagx) controlBytes += d.end ? 1 : 0;
    header += "TAGX";
    // The table's length includes its own 12 bytes of magic, length and control byte count: three
    // rows give 12 + 4 * 3 = 24.
    header += Be32(static_cast<uint32_t>(12 + 4 * tagx.size()));
    header += Be32(static_cast<uint32_t>(controlBytes));
    for (const TagDef& d : tagx) {
        header.push_back(static_cast<char>(d.tag));
        header.push_back(static_cast<char>(d.valuesPerEntry));
        header.push_back(static_cast<char>(d.mask));
        header.push_back(static_cast<char>(d.end ? 1 : 0));
    }
    Pad4(header);
    out.header = header;
    out.cncx = cncx;
    return out;
}

// Both masks are two bits wide, so each tag can count up to three groups in the one control byte.
std::vector<TagDef> SkeletonTagx() { return {{1, 1, 0x03, false}, {6, 2, 0x0C, false}, {0, 0, 0, true}}; }

std::vector<TagDef> FragmentTagx() {
    return {{2, 1, 0x01, false}, {3, 1, 0x02, false}, {4, 1, 0x04, false}, {6, 2, 0x08, false}, {0, 0, 0, true}};
}

std::string BuildFdst(const std::vector<std::pair<uint32_t, uint32_t>>& flows) {
    // The 12 is where the ranges begin, just behind the three 4-byte header fields. Each pair is a
    // flow's start and its end, the end not included.
    std::string rec = "FDST" + Be32(12) + Be32(static_cast<uint32_t>(flows.size()));
    for (const auto& f : flows) rec += Be32(f.first) + Be32(f.second);
    return rec;
}

std::string BuildFontRecord(const std::string& font, bool compress, const std::string& key) {
    std::string data = font;
    if (compress) {
        // compressBound gives the worst case for the buffer; compress2 then stores the real length
        // in `size`, to which the data is cut.
        uLongf size = compressBound(font.size());
        data.assign(size, '\0');
        compress2(reinterpret_cast<Bytef*>(&data[0]), &size, reinterpret_cast<const Bytef*>(font.data()),
                  font.size(), 9);
        data.resize(size);
    }
    if (!key.empty()) {
        // The key is repeated over the first 1040 bytes only. This happens after compression, so a
        // reader has to undo the XOR before it inflates.
        for (size_t i = 0; i < data.size() && i < 1040; ++i) data[i] = static_cast<char>(data[i] ^ key[i % key.size()]);
    }
    const uint32_t flags = (compress ? 1u : 0u) | (key.empty() ? 0u : 2u);
    // Six 4-byte fields make the 24-byte header. The size is that of the font before compression,
    // and the data starts behind the key, at 24 plus the key's length.
    std::string rec = "FONT" + Be32(static_cast<uint32_t>(font.size())) + Be32(flags) +
                      Be32(static_cast<uint32_t>(24 + key.size())) + Be32(static_cast<uint32_t>(key.size())) +
                      Be32(24);
    rec += key;
    rec += data;
    return rec;
}

// Fixed width with leading zeros: 33 in four digits is "0011". Higher digits that do not fit are
// dropped.
std::string Base32(uint64_t value, size_t digits) {
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    std::string out(digits, '0');
    for (size_t i = digits; i-- > 0;) {
        out[i] = kDigits[value & 31];
        value >>= 5;
    }
    return out;
}

std::string Kf8PosUrl(uint64_t fid, uint64_t off) {
    return "kindle:pos:fid:" + Base32(fid, 4) + ":off:" + Base32(off, 10);
}

// Stores each part as its skeleton followed by its fragment texts, while the indexes record where
// each fragment belongs. `sequence` numbers the fragments across all parts, not within one.
Kf8Layout LayoutKf8(const Kf8Book& book) {
    Kf8Layout out;
    std::string flow0;
    std::vector<IndexEntrySpec> skeletons, fragments;
    std::vector<std::string> selectors;
    uint64_t sequence = 0;
    for (size_t p = 0; p < book.parts.size(); ++p) {
        const Kf8Part& part = book.parts[p];
        const uint64_t start = flow0.size();
        flow0 += part.skeleton;
        uint64_t after = 0;  // fragment bytes stored after the skeleton
        for (const Kf8Fragment& f : part.fragments) {
            // The insert position counts from the start of the whole flow: offset 20 in a part
            // that starts at 100 gives the key "0000000120".
            const uint64_t key = start + f.at;
            char digits[16];
            snprintf(digits, sizeof digits, "%010llu", static_cast<unsigned long long>(key));
            IndexEntrySpec e;
            e.key = digits;
            // The value of tag 2 is only a placeholder until the string offsets are known. It must
            // stay the first tag, because it is replaced below through tags[0]. Tag 6 holds the
            // offset among this part's fragment bytes, and the length.
            e.tags = {{2, {sequence}}, {3, {p}}, {4, {sequence}}, {6, {after, f.text.size()}}};
            fragments.push_back(e);
            selectors.push_back("P-//*[@aid='" + std::to_string(sequence) + "']");
            out.fragmentKeys.push_back(key);
            flow0 += f.text;
            after += f.text.size();
            ++sequence;
        }
        char name[32];
        snprintf(name, sizeof name, "SKEL%010zu", p);
        IndexEntrySpec s;
        s.key = name;
        // The start and length pair is given twice, which makes two value groups for tag 6.
        s.tags = {{1, {part.fragments.size()}}, {6, {start, part.skeleton.size(), start, part.skeleton.size()}}};
        skeletons.push_back(s);
    }
    std::vector<uint64_t> offsets;
    const std::string cncx = BuildCncx(selectors, offsets);
    // Selectors and fragments were pushed together, so index i means the same fragment in both.
    for (size_t i = 0; i < fragments.size(); ++i) fragments[i].tags[0].second = {offsets[i]};
    out.skeleton = BuildIndex(SkeletonTagx(), skeletons);
    out.fragment = BuildIndex(FragmentTagx(), fragments, {cncx});

    out.text = flow0;
    // Flow 0 is the parts' text, and the other flows follow it without gaps, each one starting
    // where the last ended.
    std::vector<std::pair<uint32_t, uint32_t>> flows{{0, static_cast<uint32_t>(flow0.size())}};
    for (const std::string& f : book.flows) {
        const uint32_t at = static_cast<uint32_t>(out.text.size());
        out.text += f;
        flows.emplace_back(at, static_cast<uint32_t>(out.text.size()));
    }
    out.fdst = BuildFdst(flows);
    // The one-flow form has no flow table, so it is used only when the book has no further flows.
    out.oneFlowForm = book.oneFlowForm && book.flows.empty();
    out.textRecords = book.compression == 2 ? PalmDocRecords(out.text) : SplitText(out.text);
    out.resources = book.resources;
    out.r0.compression = book.compression;
    // Counts flow 0 only, although the text records hold the other flows as well.
    out.r0.textLength = static_cast<uint32_t>(flow0.size());
    out.r0.textRecordCount = static_cast<uint16_t>(out.textRecords.size());
    out.r0.mobiHeaderLength = 264;
    out.r0.textEncoding = 65001;
    return out;
}

// Record 0 needs the numbers of the others, so it is built last and inserted in front. Until then
// each number is taken as records.size() + 1 to allow for it.
std::string BuildKf8File(const Kf8Layout& layout) {
    std::vector<std::string> records;
    records.insert(records.end(), layout.textRecords.begin(), layout.textRecords.end());
    const uint32_t firstResource = static_cast<uint32_t>(records.size() + 1);
    records.insert(records.end(), layout.resources.begin(), layout.resources.end());
    const auto append = [&](const IndexRecords& index) {
        const uint32_t at = static_cast<uint32_t>(records.size() + 1);
        records.push_back(index.header);
        records.insert(records.end(), index.data.begin(), index.data.end());
        records.insert(records.end(), index.cncx.begin(), index.cncx.end());
        return at;
    };
    const uint32_t skeleton = append(layout.skeleton);
    const uint32_t fragment = append(layout.fragment);
    // An empty header means no such index; 0xFFFFFFFF then stands in the field and no record is
    // added.
    const uint32_t ncx = layout.ncx.header.empty() ? 0xFFFFFFFFu : append(layout.ncx);
    const uint32_t fdst = static_cast<uint32_t>(records.size() + 1);
    if (!layout.oneFlowForm) records.push_back(layout.fdst);
    records.push_back(std::string("\xe9\x8e\x0d\x0a", 4));

    Record0 r0 = layout.r0;
    r0.firstImageIndex = firstResource;
    std::string rec0 = BuildRecord0(r0);
    Put(rec0, 36, Be32(layout.fileVersion));
    Put(rec0, 80, Be32(firstResource));
    if (layout.oneFlowForm) {
        // Text records are numbered from 1, so these two 16-bit values are the numbers of the
        // first and the last one.
        Put(rec0, 192, Be16(1) + Be16(static_cast<uint16_t>(layout.textRecords.size())));
        Put(rec0, 196, Be32(1));
    } else {
        // Read back from the table's own bytes 8 to 11, so that record 0 agrees with it even if
        // the layout's record was replaced; a table shorter than 12 bytes counts as 0.
        const uint32_t count = layout.fdst.size() >= 12
                                   ? (uint32_t(uint8_t(layout.fdst[8])) << 24) | (uint32_t(uint8_t(layout.fdst[9])) << 16) |
                                         (uint32_t(uint8_t(layout.fdst[10])) << 8) | uint8_t(layout.fdst[11])
                                   : 0;
        Put(rec0, 192, Be32(fdst));
        Put(rec0, 196, Be32(count));
    }
    Put(rec0, 244, Be32(ncx));
    Put(rec0, 248, Be32(fragment));
    Put(rec0, 252, Be32(skeleton));
    Put(rec0, 256, Be32(0xFFFFFFFFu));
    Put(rec0, 260, Be32(0xFFFFFFFFu));
    records.insert(records.begin(), rec0);
    return BuildPdb(records);
}

// The reverse of packing: the record count stands at byte 76, the 8-byte table entries start at
// 78, and each record ends where the next begins, the last one at the end of the file.
std::vector<std::string> PdbRecords(const std::string& file) {
    std::vector<std::string> records;
    if (file.size() < 78) return records;
    const auto u32 = [&file](size_t at) {
        return (uint32_t(uint8_t(file[at])) << 24) | (uint32_t(uint8_t(file[at + 1])) << 16) |
               (uint32_t(uint8_t(file[at + 2])) << 8) | uint8_t(file[at + 3]);
    };
    const size_t count = (size_t(uint8_t(file[76])) << 8) | uint8_t(file[77]);
    for (size_t k = 0; k < count && 78 + 8 * (k + 1) <= file.size(); ++k) {
        const size_t begin = u32(78 + 8 * k);
        const size_t end = k + 1 < count ? u32(78 + 8 * (k + 1)) : file.size();
        // A bad range gives an empty record instead of none, so the records after it keep their
        // numbers.
        records.push_back(begin <= end && end <= file.size() ? file.substr(begin, end - begin) : std::string());
    }
    return records;
}

std::string BuildCombinedBook(Record0 older, const std::vector<std::string>& olderRecords, const Kf8Layout& kf8) {
    // Record 0 and the boundary record account for the 2: five older records take 1 to 5, the
    // boundary is 6 and the KF8 record 0 is 7.
    const uint32_t kf8Record0 = static_cast<uint32_t>(olderRecords.size() + 2);
    older.exth.push_back(ExthRecord{121, Be32(kf8Record0), {}});
    std::vector<std::string> records = olderRecords;
    records.push_back("BOUNDARY");
    // Built as a file of its own and taken apart again, so the record numbers inside this half
    // count from its own record 0.
    const std::vector<std::string> part = PdbRecords(BuildKf8File(kf8));
    records.insert(records.end(), part.begin(), part.end());
    return BuildBook(older, records);
}

// Eight tags share one control byte with a bit each, so an entry can hold at most one value group
// per tag; for tag 6 that is a pair.
std::vector<TagDef> NcxTagx() {
    return {{1, 1, 0x01, false},  {2, 1, 0x02, false},  {3, 1, 0x04, false},  {4, 1, 0x08, false},
            {6, 2, 0x10, false},  {21, 1, 0x20, false}, {22, 1, 0x40, false}, {23, 1, 0x80, false},
            {0, 0, 0, true}};
}

}  // namespace testbook
