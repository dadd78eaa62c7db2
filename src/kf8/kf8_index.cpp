// Index records of the newer format. An index is a header INDX record
// whose TAGX table says which tags an entry may carry and how they are
// flagged, followed by data INDX records whose IDXT lists where each entry
// starts. Every count, offset and length below is checked against its own
// record before it is used; a value that does not fit makes the index
// unusable (MOBI_ERR_BAD_INDEX) instead of being cut or wrapped.
#include "kf8/kf8_index.h"

#include <algorithm>

#include "mobihtml/mobi_service.h"

namespace {

// A value of 63 bits takes 9 bytes of 7 bits; a longer one is no number
// that any count, offset or length of a book could hold.
const unsigned kMaxVwiBytes = 9;
// Every entry is read against every tag of the TAGX table, so the table's
// length multiplies the work per entry; real indexes define fewer than ten.
const uint64_t kMaxTagxTags = 64;
const uint64_t kTagxEntryBytes = 4;
// TAGX: "TAGX", its length and the count of control bytes, then the entries.
const uint64_t kTagxHeaderSize = 12;
// FDST: "FDST", the offset of its table and the count of flows; each flow is
// a 32-bit start and end.
const uint64_t kFdstTableOffsetAt = 4;
const uint64_t kFdstCountAt = 8;
const uint64_t kFdstFlowBytes = 8;
// The tags of the skeleton and fragment indexes: a skeleton's fragment
// count, a fragment's CNCX selector, part and sequence numbers, and the
// position and length of either (two values).
const uint8_t kTagFragmentCount = 1;
const uint8_t kTagSelector = 2;
const uint8_t kTagPart = 3;
const uint8_t kTagSequence = 4;
const uint8_t kTagSpan = 6;
const uint64_t kIndxCountsAt = 24;
const uint64_t kIndxIdxtAt = 20;
const uint64_t kIndxHeaderLengthAt = 4;
const uint64_t kIndxCncxCountAt = 52;
// Insert positions are fragment keys of decimal digits; more than 19 would
// not fit 64 bits, and no flow is that long.
const size_t kMaxKeyDigits = 19;

bool HasMagic(ByteView v, uint64_t at, const char* magic) {
    if (!v.Holds(at, 4)) return false;
    return v.data[at] == uint8_t(magic[0]) && v.data[at + 1] == uint8_t(magic[1]) &&
           v.data[at + 2] == uint8_t(magic[2]) && v.data[at + 3] == uint8_t(magic[3]);
}

struct TagDef {
    uint8_t tag = 0;
    uint8_t valuesPerEntry = 0;
    uint8_t mask = 0;
    bool end = false;
    // Told once from the mask, for every entry: how far the count stands
    // up in the control byte, and whether a full mask of several bits
    // means a byte length follows instead.
    uint8_t shift = 0;
    bool lengthWhenFull = false;
};

struct Tagx {
    bool ok = false;
    uint32_t controlBytes = 0;
    std::vector<TagDef> tags;
};

unsigned BitCount(uint8_t v) {
    unsigned n = 0;
    for (; v != 0; v &= static_cast<uint8_t>(v - 1)) ++n;
    return n;
}

Tagx ReadTagx(ByteView header, uint64_t at) {
    Tagx t;
    uint32_t length = 0;
    if (!HasMagic(header, at, "TAGX") || !ReadU32BEAt(header, at + 4, length) ||
        !ReadU32BEAt(header, at + 8, t.controlBytes)) {
        return t;
    }
    if (length < kTagxHeaderSize || !header.Holds(at, length)) return t;
    const uint64_t count = (uint64_t{length} - kTagxHeaderSize) / kTagxEntryBytes;
    if (count > kMaxTagxTags) return t;
    // Every control byte is consumed by a tag entry that ends it.
    if (t.controlBytes > count + 1) return t;
    t.tags.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* p = header.data + at + kTagxHeaderSize + i * kTagxEntryBytes;
        TagDef d;
        d.tag = p[0];
        d.valuesPerEntry = p[1];
        d.mask = p[2];
        d.end = (p[3] & 1) != 0;
        for (uint8_t m = d.mask; m != 0 && (m & 1) == 0; m = static_cast<uint8_t>(m >> 1)) ++d.shift;
        d.lengthWhenFull = BitCount(d.mask) > 1;
        t.tags.push_back(d);
    }
    t.ok = true;
    return t;
}

struct Pending {
    uint8_t tag;
    uint8_t perEntry;
    uint64_t count;     // values, when byteLength is 0
    uint64_t byteLength;
};

// One entry [begin, end) of a data record; `pending` is room shared by all
// entries of the index.
bool ReadEntry(ByteView rec, uint64_t begin, uint64_t end, const Tagx& tagx, std::vector<Pending>& pending,
               IndexEntry& entry, Index& index) {
    const ByteView e = rec.Sub(begin, end - begin);
    if (e.size < 1) return false;
    const uint64_t keyLength = e.data[0];
    if (!e.Holds(1, keyLength)) return false;
    entry.key.assign(reinterpret_cast<const char*>(e.data + 1), static_cast<size_t>(keyLength));
    uint64_t at = 1 + keyLength;
    if (!e.Holds(at, tagx.controlBytes)) return false;
    const uint8_t* control = e.data + at;
    at += tagx.controlBytes;

    // First the count (or byte length) of every flagged tag; byte lengths
    // stand right after the control bytes, in tag order.
    pending.clear();
    uint32_t ci = 0;
    for (const TagDef& d : tagx.tags) {
        if (d.end) {
            ++ci;
            continue;
        }
        if (ci >= tagx.controlBytes || d.mask == 0) continue;
        uint8_t v = control[ci] & d.mask;
        if (v == 0) continue;
        Pending p{d.tag, d.valuesPerEntry, 0, 0};
        if (v == d.mask && d.lengthWhenFull) {
            if (!ReadForwardVwi(e, at, p.byteLength)) return false;
            if (!e.Holds(at, 0)) return false;
        } else {
            p.count = uint64_t{static_cast<uint8_t>(v >> d.shift)} * d.valuesPerEntry;
        }
        pending.push_back(p);
    }
    std::vector<uint64_t>& values = index.values;
    entry.tagFirst = static_cast<uint32_t>(index.tags.size());
    for (const Pending& p : pending) {
        IndexTag t;
        t.tag = p.tag;
        // The index holds fewer values than its records hold bytes.
        t.first = static_cast<uint32_t>(values.size());
        if (p.byteLength > 0) {
            if (!e.Holds(at, p.byteLength)) return false;
            const uint64_t stop = at + p.byteLength;
            while (at < stop) {
                uint64_t value = 0;
                if (!ReadForwardVwi(e.Sub(0, stop), at, value)) return false;
                values.push_back(value);
            }
        } else {
            // Each value takes a byte at least: a count that the entry
            // cannot hold is refused before anything is reserved.
            if (p.count > e.size - at) return false;
            for (uint64_t i = 0; i < p.count; ++i) {
                uint64_t value = 0;
                if (!ReadForwardVwi(e, at, value)) return false;
                values.push_back(value);
            }
        }
        t.count = static_cast<uint32_t>(values.size() - t.first);
        index.tags.push_back(t);
    }
    entry.tagCount = static_cast<uint32_t>(index.tags.size() - entry.tagFirst);
    return true;
}

}  // namespace

bool ReadForwardVwi(ByteView v, uint64_t& at, uint64_t& value) {
    uint64_t result = 0;
    for (unsigned i = 0; i < kMaxVwiBytes; ++i) {
        if (at >= v.size) return false;
        const uint8_t b = v.data[at++];
        result = (result << 7) | (b & 0x7F);
        if (b & 0x80) {
            value = result;
            return true;
        }
    }
    return false;
}

IndxCounts ReadIndxCounts(ByteView header) {
    IndxCounts c;
    if (!HasMagic(header, 0, "INDX") || !ReadU32BEAt(header, kIndxCountsAt, c.dataRecords) ||
        !ReadU32BEAt(header, kIndxCncxCountAt, c.cncxRecords)) {
        c.code = MOBI_ERR_BAD_INDEX;
    }
    return c;
}

TagValues Index::Find(const IndexEntry& entry, uint8_t tag) const {
    TagValues v;
    for (uint32_t k = 0; k < entry.tagCount; ++k) {
        const IndexTag& t = tags[entry.tagFirst + k];
        if (t.tag == tag) {
            v.present = true;
            v.data = values.data() + t.first;
            v.size = t.count;
            return v;
        }
    }
    return v;
}

Index ParseIndex(ByteView header, const std::vector<ByteView>& data) {
    Index index;
    index.code = MOBI_ERR_BAD_INDEX;
    uint32_t tagxAt = 0;
    if (!HasMagic(header, 0, "INDX") || !ReadU32BEAt(header, kIndxHeaderLengthAt, tagxAt)) return index;
    const Tagx tagx = ReadTagx(header, tagxAt);
    if (!tagx.ok) return index;

    std::vector<Pending> pending;
    pending.reserve(tagx.tags.size());
    // Room for every entry at once; a stated count is trusted only as far
    // as its record's IDXT could hold it (two bytes per entry).
    uint64_t room = 0;
    for (const ByteView& rec : data) {
        uint32_t count = 0;
        if (ReadU32BEAt(rec, kIndxCountsAt, count)) room += std::min<uint64_t>(count, rec.size / 2);
    }
    index.entries.reserve(static_cast<size_t>(room));
    // Each value takes a byte of a record at least, and each tag a value
    // or a byte length: the records' bytes bound both lists, and the first
    // entry's counts times the room is what most indexes need.
    uint64_t recordBytes = 0;
    for (const ByteView& rec : data) recordBytes += rec.size;
    bool reserved = false;
    for (const ByteView& rec : data) {
        uint32_t headerLength = 0, idxtAt = 0, count = 0;
        if (!HasMagic(rec, 0, "INDX") || !ReadU32BEAt(rec, kIndxHeaderLengthAt, headerLength) ||
            !ReadU32BEAt(rec, kIndxIdxtAt, idxtAt) || !ReadU32BEAt(rec, kIndxCountsAt, count)) {
            return index;
        }
        if (!HasMagic(rec, idxtAt, "IDXT") || !rec.Holds(uint64_t{idxtAt} + 4, uint64_t{count} * 2)) {
            return index;
        }
        const uint8_t* offsets = rec.data + idxtAt + 4;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t begin = ReadU16BE(offsets + 2 * i);
            const uint64_t end = i + 1 < count ? ReadU16BE(offsets + 2 * (i + 1)) : uint64_t{idxtAt};
            if (begin < headerLength || begin >= end || end > idxtAt) return index;
            index.entries.emplace_back();
            if (!ReadEntry(rec, begin, end, tagx, pending, index.entries.back(), index)) {
                index.entries.pop_back();
                return index;
            }
            if (!reserved) {
                reserved = true;
                index.tags.reserve(static_cast<size_t>(std::min(room * index.tags.size(), recordBytes)));
                index.values.reserve(static_cast<size_t>(std::min(room * index.values.size(), recordBytes)));
            }
        }
    }
    index.code = MOBI_OK;
    return index;
}

bool CncxView(const std::vector<ByteView>& cncx, uint64_t value, ByteView& text) {
    const uint64_t record = value >> 16;
    uint64_t at = value & 0xFFFF;
    if (record >= cncx.size()) return false;
    const ByteView rec = cncx[static_cast<size_t>(record)];
    uint64_t length = 0;
    if (!ReadForwardVwi(rec, at, length) || !rec.Holds(at, length)) return false;
    text = ByteView(rec.data + at, static_cast<size_t>(length));
    return true;
}

bool CncxString(const std::vector<ByteView>& cncx, uint64_t value, std::string& text) {
    ByteView v;
    if (!CncxView(cncx, value, v)) return false;
    text.assign(reinterpret_cast<const char*>(v.data), v.size);
    return true;
}

SkeletonTable ReadSkeletons(const Index& index) {
    SkeletonTable table;
    table.code = MOBI_ERR_BAD_INDEX;
    if (index.code != MOBI_OK) return table;
    table.parts.reserve(index.entries.size());
    for (const IndexEntry& e : index.entries) {
        const TagValues count = index.Find(e, kTagFragmentCount);
        const TagValues span = index.Find(e, kTagSpan);
        if (count.empty() || span.size < 2) return table;
        table.parts.push_back(Skeleton{count[0], span[0], span[1]});
    }
    table.code = MOBI_OK;
    return table;
}

FragmentTable ReadFragments(const Index& index, const std::vector<ByteView>& cncx) {
    FragmentTable table;
    table.code = MOBI_ERR_BAD_INDEX;
    if (index.code != MOBI_OK) return table;
    table.fragments.reserve(index.entries.size());
    for (const IndexEntry& e : index.entries) {
        Fragment f;
        if (e.key.empty() || e.key.size() > kMaxKeyDigits) return table;
        for (char c : e.key) {
            if (c < '0' || c > '9') return table;
            f.insertAt = f.insertAt * 10 + static_cast<uint64_t>(c - '0');
        }
        const TagValues span = index.Find(e, kTagSpan);
        if (span.size < 2) return table;
        f.start = span[0];
        f.length = span[1];
        const TagValues selector = index.Find(e, kTagSelector), part = index.Find(e, kTagPart),
                        sequence = index.Find(e, kTagSequence);
        if (!selector.empty() && !CncxView(cncx, selector[0], f.selector)) return table;
        if (!part.empty()) f.part = part[0];
        if (!sequence.empty()) f.sequence = sequence[0];
        table.fragments.push_back(std::move(f));
    }
    table.code = MOBI_OK;
    return table;
}

FlowTable ParseFdst(ByteView fdst, uint64_t textSize) {
    FlowTable table;
    table.code = MOBI_ERR_BAD_INDEX;
    uint32_t tableAt = 0, count = 0;
    if (!HasMagic(fdst, 0, "FDST") || !ReadU32BEAt(fdst, kFdstTableOffsetAt, tableAt) ||
        !ReadU32BEAt(fdst, kFdstCountAt, count)) {
        return table;
    }
    if (count == 0 || !fdst.Holds(tableAt, uint64_t{count} * kFdstFlowBytes)) return table;
    table.flows.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = fdst.data + tableAt + uint64_t{i} * kFdstFlowBytes;
        const Flow f{ReadU32BE(p), ReadU32BE(p + 4)};
        if (f.start > f.end || f.end > textSize) return FlowTable{MOBI_ERR_BAD_INDEX, {}};
        table.flows.push_back(f);
    }
    table.code = MOBI_OK;
    return table;
}

FlowTable SingleFlow(uint64_t textSize) {
    FlowTable table;
    table.flows.push_back(Flow{0, textSize});
    return table;
}
