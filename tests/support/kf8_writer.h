// The test suite's writer for books in the newer format (KF8): INDX records
// with TAGX, IDXT and CNCX, the skeleton and fragment indexes, the FDST
// flow table, FONT records and whole books built from their parts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/book_writer.h"

namespace testbook {

// A forward variable-width integer (the last byte has bit 7 set).
std::string ForwardVwi(uint64_t value);

struct TagDef {
    uint8_t tag = 0;
    uint8_t valuesPerEntry = 1;
    uint8_t mask = 0;
    bool end = false;  // closes a control byte
};

struct IndexEntrySpec {
    std::string key;
    // Tag and its values (a multiple of the tag's values per entry).
    std::vector<std::pair<uint8_t, std::vector<uint64_t>>> tags;
};

// The bytes of one entry: key, control bytes, values.
std::string EncodeEntry(const std::vector<TagDef>& tagx, const IndexEntrySpec& entry);

struct IndexRecords {
    std::string header;             // INDX with TAGX
    std::vector<std::string> data;  // INDX records with IDXT
    std::vector<std::string> cncx;  // CNCX records
};

// An index whose entries are spread over data records of at most
// `perRecord` entries each.
IndexRecords BuildIndex(const std::vector<TagDef>& tagx, const std::vector<IndexEntrySpec>& entries,
                        const std::vector<std::string>& cncx = {}, size_t perRecord = 64);

// A CNCX record of strings; offsets receives each string's tag value.
std::string BuildCncx(const std::vector<std::string>& strings, std::vector<uint64_t>& offsets);

// The skeleton and fragment TAGX tables the producers write.
std::vector<TagDef> SkeletonTagx();
std::vector<TagDef> FragmentTagx();

// An FDST record for flows [start, end).
std::string BuildFdst(const std::vector<std::pair<uint32_t, uint32_t>>& flows);

// A FONT record holding `font`, zlib-compressed and/or XOR-obfuscated with `key`.
std::string BuildFontRecord(const std::string& font, bool compress, const std::string& key);

struct Kf8Fragment {
    size_t at = 0;  // insert position in the part as built so far
    std::string text;
};
struct Kf8Part {
    std::string skeleton;
    std::vector<Kf8Fragment> fragments;
};

// What a KF8 book is built from; the records can be edited before BuildKf8File.
struct Kf8Book {
    std::vector<Kf8Part> parts;
    std::vector<std::string> flows;      // flows 1.. (stylesheets, SVG)
    std::vector<std::string> resources;  // records from the first resource on
    uint16_t compression = 1;            // 1 none or 2 PalmDOC
    bool oneFlowForm = false;            // no FDST record (only without flows)
};

struct Kf8Layout {
    Record0 r0;
    std::string text;                    // flow 0 then the other flows
    std::vector<std::string> textRecords;
    IndexRecords skeleton, fragment;
    std::string fdst;
    std::vector<std::string> resources;
    std::vector<uint64_t> fragmentKeys;  // insert positions, in fragment order
    bool oneFlowForm = false;
    // Record 0 fields written by BuildKf8File (record numbers are filled in there).
    uint32_t fileVersion = 8;
    IndexRecords ncx;                    // an NCX index, written after the fragment index when it has a header
};

Kf8Layout LayoutKf8(const Kf8Book& book);
// The Palm database: record 0, text, resources, skeleton index, fragment
// index, FDST, end-of-file record.
std::string BuildKf8File(const Kf8Layout& layout);

// The records of a Palm database, as its record list places them.
std::vector<std::string> PdbRecords(const std::string& file);

// A combined book: the older part (record 0 and the records after it, its
// pictures among them), a BOUNDARY record, then the KF8 part's records. The
// older record 0 names the KF8 record 0 in EXTH 121.
std::string BuildCombinedBook(Record0 older, const std::vector<std::string>& olderRecords, const Kf8Layout& kf8);

// The NCX index's TAGX as the producers write it: position (1), length (2),
// label (3), depth (4), fid and offset (6), parent (21), first and last
// child (22, 23).
std::vector<TagDef> NcxTagx();

// kindle:pos for fragment fid (0-based) and offset, as the producers write it.
std::string Kf8PosUrl(uint64_t fid, uint64_t off);
std::string Base32(uint64_t value, size_t digits);

}  // namespace testbook
