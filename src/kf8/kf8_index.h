// The indexes of the newer format (INDX records with their TAGX tag table,
// IDXT entry offsets and CNCX strings), the skeleton and fragment tables
// read from them, and the flow table (FDST).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mobihtml/mobi_service.h"
#include "platform/bytes.h"

// A forward variable-width integer: 7 bits a byte, most significant first,
// the last byte marked by bit 7. False when it runs past `end` or is too long.
bool ReadForwardVwi(ByteView v, uint64_t& at, uint64_t& value);

// The numbers of a header INDX record: how many data records and CNCX
// records follow it.
struct IndxCounts {
    int code = MOBI_OK;
    uint32_t dataRecords = 0;
    uint32_t cncxRecords = 0;
};
IndxCounts ReadIndxCounts(ByteView header);

// A tag of an entry: its values are [first, first + count) of the index's
// values (one list for the whole index, not one per entry or tag).
struct IndexTag {
    uint8_t tag = 0;
    uint32_t first = 0;
    uint32_t count = 0;
};
struct TagValues {
    bool present = false;
    const uint64_t* data = nullptr;
    size_t size = 0;
    bool empty() const { return size == 0; }
    uint64_t operator[](size_t i) const { return data[i]; }
};
struct IndexEntry {
    std::string key;
    uint32_t tagFirst = 0;  // its tags are [tagFirst, tagFirst + tagCount) of the index's tags
    uint32_t tagCount = 0;
};
struct Index {
    int code = MOBI_OK;
    std::vector<IndexEntry> entries;
    std::vector<IndexTag> tags;
    std::vector<uint64_t> values;
    // The values of an entry's `tag`; present is false when the entry lacks it.
    TagValues Find(const IndexEntry& entry, uint8_t tag) const;
};

// The entries of an index: its header record (with TAGX), its data records
// in order. A count, offset or length that its record cannot hold gives
// MOBI_ERR_BAD_INDEX.
Index ParseIndex(ByteView header, const std::vector<ByteView>& data);

// The CNCX string at a tag value (record = value >> 16, offset = low 16
// bits). False when the records cannot hold it.
bool CncxString(const std::vector<ByteView>& cncx, uint64_t value, std::string& text);
// The same string as bytes of its CNCX record.
bool CncxView(const std::vector<ByteView>& cncx, uint64_t value, ByteView& text);

struct Skeleton {
    uint64_t fragmentCount = 0;
    uint64_t start = 0;   // in flow 0
    uint64_t length = 0;
};
struct SkeletonTable {
    int code = MOBI_OK;
    std::vector<Skeleton> parts;
};
SkeletonTable ReadSkeletons(const Index& index);

struct Fragment {
    uint64_t insertAt = 0;   // position in the assembled flow (the entry's key)
    ByteView selector;       // CNCX selector, e.g. P-//*[@aid='0'], in its CNCX record
    uint64_t part = 0;       // skeleton number
    uint64_t sequence = 0;
    uint64_t start = 0;      // after its skeleton's end
    uint64_t length = 0;
};
struct FragmentTable {
    int code = MOBI_OK;
    std::vector<Fragment> fragments;
};
FragmentTable ReadFragments(const Index& index, const std::vector<ByteView>& cncx);

struct Flow {
    uint64_t start = 0;
    uint64_t end = 0;
};
struct FlowTable {
    int code = MOBI_OK;
    std::vector<Flow> flows;
};
// The FDST record's flows, each checked against the text's size.
FlowTable ParseFdst(ByteView fdst, uint64_t textSize);
// A book of one flow has no FDST record: flow 0 is the whole text.
FlowTable SingleFlow(uint64_t textSize);
