// The parts of the newer format are complete XHTML files, each with its own
// declaration, <html>, <head> and <body>. They become one document whose
// head is the first part's and whose body holds each part's body in a
// <div> carrying that body's attributes. Positions named by kindle:pos
// links are bytes of the assembled flow; every part is scanned once for its
// tags, the links are placed on elements, ids are made unique over the
// whole file in document order, and the output is written from the parts
// with a sorted list of edits, so the work stays linear in the text.
#include "kf8/kf8_document.h"

#include "kf8/kf8_entities.h"

#include "kf8/kf8_tags.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "mobihtml/mobi_service.h"
#include "platform/output_names.h"
#include "platform/url_path.h"

namespace {

// A base-32 number of 13 digits fills 65 bits; no count or position of a
// book needs more than 12.
const size_t kMaxBase32Digits = 12;
// Every link to an element repeats its id; an id longer than this (no real
// book's comes near) would let a small file name megabytes per link, so such
// an element is reached through a generated anchor instead.
const size_t kMaxLinkedIdBytes = 256;
// The longest name of HTML 4's character references ("thetasym").
const size_t kMaxEntityName = 8;

// A UTF-8 sequence has at most three bytes after its first.
const size_t kMaxUtf8Continuation = 3;
// The name of a character reference ("#x1F600", "thetasym"); an anchor is
// not put inside one.
const size_t kMaxReferenceBytes = 32;

// The URL forms of the newer format; each number follows its prefix.
const char kPosLink[] = "kindle:pos:";
const char kPosFid[] = "kindle:pos:fid:";
const char kPosOff[] = ":off:";
const char kEmbedUrl[] = "kindle:embed:";
const char kFlowUrl[] = "kindle:flow:";
template <size_t N>
constexpr size_t Length(const char (&)[N]) { return N - 1; }

// What an edit writes in place of [begin, end) of a part.
enum class EditKind : uint8_t {
    kText,     // `size` bytes of the builder's texts at `ref`
    kId,       // id number `ref`
    kHashId,   // "#" and id number `ref` (kNoId: "#" alone)
    kAnchor,   // <a id="..."></a> of id number `ref`
    kIdAttr,   // ' id="..."' of id number `ref`
    kNumeric,  // "&#N;" of code point `ref`
};
const uint32_t kNoId = UINT32_MAX;
const size_t kFirstEdits = 4;

// 24 bytes, with no text of its own: a part of many links or ids keeps
// one or two of these per tag.
struct Edit {
    uint32_t begin = 0, end = 0;
    uint32_t order = 0;  // made in this order; edits at one place keep it
    uint32_t size = 0;   // kText
    uint64_t ref = 0;
    EditKind kind = EditKind::kText;
};

inline bool EditBefore(const Edit& a, const Edit& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    const bool insertA = a.begin == a.end, insertB = b.begin == b.end;
    if (insertA != insertB) return insertA;  // insertions first
    return a.order < b.order;
}

// A list that is a few runs in order is merged run by run, which costs
// their length once each, where a sort of a list in order but for a few
// entries at its end can cost far more. Past a few runs (a hostile book),
// one sort. Each pass makes its edits in order, and links mostly name
// places further on, so both lists are such.
template <typename T, typename Before>
void SortByRuns(std::vector<T>& list, Before before) {
    const size_t kMostRuns = 8;
    size_t ends[kMostRuns];
    size_t runs = 0;
    for (auto at = list.begin(); at != list.end(); ++runs) {
        if (runs == kMostRuns) {
            std::sort(list.begin(), list.end(), before);
            return;
        }
        at = std::is_sorted_until(at, list.end(), before);
        ends[runs] = static_cast<size_t>(at - list.begin());
    }
    for (size_t k = 1; k < runs; ++k) {
        std::inplace_merge(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(ends[k - 1]),
                           list.begin() + static_cast<std::ptrdiff_t>(ends[k]), before);
    }
}

void SortEdits(std::vector<Edit>& edits) {
    SortByRuns(edits, [](const Edit& a, const Edit& b) { return EditBefore(a, b); });
}

// An id that links name as it stands: short, and of bytes that need no
// escaping in a quoted attribute of either quote or in a URL's fragment.
// Any other id is reached through a generated anchor.
bool IsLinkableId(std::string_view id) {
    if (id.empty() || id.size() > kMaxLinkedIdBytes) return false;
    for (const char c : id) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!(u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' ||
              c == '_' || c == '.' || c == ':')) {
            return false;
        }
    }
    return true;
}

// The tag without attributes that holds position `at` (its '<' at or
// before it, its '>' after it), found from the text: such a tag is short and
// holds no quote, so its '<' is the last one before `at` with no '>' between.
// `from` is where the search may start (after the last kept tag).
bool UnkeptTagAround(std::string_view s, size_t from, size_t at, size_t& begin, size_t& end) {
    if (at >= s.size()) return false;
    const size_t lowest = std::max(from, at >= kMaxUnkeptTagBytes ? at - kMaxUnkeptTagBytes : 0);
    for (size_t lt = at + 1; lt-- > lowest;) {
        if (s[lt] == '>' && lt < at) return false;
        if (s[lt] != '<') continue;
        const char next = lt + 1 < s.size() ? s[lt + 1] : '\0';
        if (next == '\0' || IsMarkupSpace(next) || next == '>' || next == '!' || next == '?') return false;
        // Searched only as far as such a tag may reach.
        const size_t limit = std::min(s.size(), lt + kMaxUnkeptTagBytes);
        const void* gt = at < limit ? memchr(s.data() + at, '>', limit - at) : nullptr;
        if (gt == nullptr) return false;
        begin = lt;
        end = static_cast<size_t>(static_cast<const char*>(gt) - s.data()) + 1;
        return true;
    }
    return false;
}

bool IsReferenceChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
}

// The position at or before `at` in text (outside tags) that splits neither
// a UTF-8 sequence nor a character reference; never before `from`.
size_t TextBoundary(std::string_view s, size_t from, size_t at) {
    if (at >= s.size()) return at;
    size_t lead = at;
    while (lead > from && at - lead < kMaxUtf8Continuation && (static_cast<uint8_t>(s[lead]) & 0xC0) == 0x80) --lead;
    if (static_cast<uint8_t>(s[lead]) >= 0xC0) at = lead;
    if (IsReferenceChar(s[at]) || s[at] == ';') {
        size_t name = at;
        while (name > from && at - name < kMaxReferenceBytes && IsReferenceChar(s[name - 1])) --name;
        if (name > from && s[name - 1] == '&') at = name - 1;
    }
    return at;
}

template <size_t N>
bool StartsWith(std::string_view s, size_t b, size_t e, const char (&prefix)[N]) {
    const size_t n = N - 1;
    return e - b >= n && s[b] == prefix[0] && s.compare(b, n, prefix) == 0;
}

// Each byte's value as a base-32 digit (0-9, A-V, a-v), or kNoDigit.
const uint8_t kNoDigit = 0xFF;
struct Base32Digits {
    uint8_t of[256] = {};
    constexpr Base32Digits() {
        for (uint8_t& d : of) d = kNoDigit;
        for (int c = 0; c < 10; ++c) of['0' + c] = static_cast<uint8_t>(c);
        for (int c = 0; c < 22; ++c) {
            of['A' + c] = static_cast<uint8_t>(10 + c);
            of['a' + c] = static_cast<uint8_t>(10 + c);
        }
    }
};
constexpr Base32Digits kBase32Digits{};

// The base-32 number at s[b..e) up to the first character that is no digit
// (read in the same pass as the digits are found); false when it has none
// or more than ParseBase32 takes.
bool Base32Prefix(std::string_view s, size_t b, size_t e, uint64_t& value, size_t& stop) {
    uint64_t v = 0;
    for (stop = b; stop < e; ++stop) {
        const uint8_t d = kBase32Digits.of[static_cast<uint8_t>(s[stop])];
        if (d == kNoDigit) break;
        v = v * 32 + d;
    }
    if (stop == b || stop - b > kMaxBase32Digits) return false;
    value = v;
    return true;
}

// The fid and off of a kindle:pos:fid:N:off:M value s[b..e).
bool ParsePosLink(std::string_view s, size_t b, size_t e, uint64_t& fid, uint64_t& off) {
    size_t stop = 0;
    return StartsWith(s, b, e, kPosFid) && Base32Prefix(s, b + Length(kPosFid), e, fid, stop) &&
           StartsWith(s, stop, e, kPosOff) && Base32Prefix(s, stop + Length(kPosOff), e, off, stop);
}

// The first attribute named `name` that has a value, of a kept tag.
template <size_t N>
bool FindAttr(std::string_view s, const PartTag& t, const char (&name)[N], PartAttr& found) {
    size_t p = t.nameEnd;
    PartAttr a;
    for (AttrStep step; (step = NextAttr(s.data(), s.size(), p, a)) != AttrStep::kEnd && step != AttrStep::kCut;) {
        if (step == AttrStep::kAttr && a.hasValue && NameIs(s, a.nameBegin, a.nameEnd, name)) {
            found = a;
            return true;
        }
    }
    return false;
}

// Calls f(attr) for each attribute of a kept tag, in order.
template <typename F>
void ForEachAttr(std::string_view s, const PartTag& t, F f) {
    size_t p = t.nameEnd;
    PartAttr a;
    for (AttrStep step; (step = NextAttr(s.data(), s.size(), p, a)) != AttrStep::kEnd && step != AttrStep::kCut;) {
        if (step == AttrStep::kAttr) f(a);
    }
}

// The document's ids: views of the parts' bytes or of the ids made here
// (kept in blocks that never move), numbered in order of entry, found by
// an open-addressed table of numbers. About 30 bytes an id where a set of
// strings takes over 70.
class IdSet {
public:
    void Reserve(size_t ids) {
        size_t slots = 16;
        while (slots < 2 * ids && slots < (size_t{1} << 62)) slots *= 2;
        if (slots > slots_.size()) Rehash(slots);
        entries_.reserve(ids);
    }

    // The number of `id`, entered when new (its bytes copied when `copy`);
    // `added` tells which.
    uint32_t Insert(std::string_view id, bool copy, bool& added) {
        if (2 * (entries_.size() + 1) > slots_.size()) Rehash(std::max<size_t>(16, 2 * slots_.size()));
        const uint32_t hash = Hash(id);
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const uint32_t slot = slots_[at];
            if (slot == 0) {
                const char* data = copy ? Keep(id) : id.data();
                entries_.push_back(Entry{data, static_cast<uint32_t>(id.size()), hash});
                slots_[at] = static_cast<uint32_t>(entries_.size());
                added = true;
                return static_cast<uint32_t>(entries_.size() - 1);
            }
            const Entry& e = entries_[slot - 1];
            if (e.hash == hash && e.size == id.size() && memcmp(e.data, id.data(), id.size()) == 0) {
                added = false;
                return slot - 1;
            }
        }
    }

    bool Find(std::string_view id, uint32_t& number) const {
        if (slots_.empty()) return false;
        const uint32_t hash = Hash(id);
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const uint32_t slot = slots_[at];
            if (slot == 0) return false;
            const Entry& e = entries_[slot - 1];
            if (e.hash == hash && e.size == id.size() && memcmp(e.data, id.data(), id.size()) == 0) {
                number = slot - 1;
                return true;
            }
        }
    }

    std::string_view operator[](uint32_t number) const {
        const Entry& e = entries_[number];
        return std::string_view(e.data, e.size);
    }
    size_t size() const { return entries_.size(); }
    // Only the ids stay readable: no more are entered or found.
    void DropTable() { std::vector<uint32_t>().swap(slots_); }

private:
    struct Entry {
        const char* data;
        uint32_t size;  // an id lies in one part, below 4 GB
        uint32_t hash;
    };

    static uint32_t Hash(std::string_view id) {
        uint64_t h = 0x9E3779B97F4A7C15ull ^ id.size();
        size_t i = 0;
        for (; i + 8 <= id.size(); i += 8) {
            uint64_t w;
            memcpy(&w, id.data() + i, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        uint64_t w = 0;
        memcpy(&w, id.data() + i, id.size() - i);
        // A full mix at the end: ids made by counting ("p-2", "p-3", ...)
        // differ in a few low bits of their last word only.
        h ^= w;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 33;
        return static_cast<uint32_t>(h);
    }

    void Rehash(size_t slots) {
        std::vector<uint32_t> table(slots, 0);
        const size_t mask = slots - 1;
        for (size_t n = 0; n < entries_.size(); ++n) {
            size_t at = entries_[n].hash & mask;
            while (table[at] != 0) at = (at + 1) & mask;
            table[at] = static_cast<uint32_t>(n + 1);
        }
        slots_.swap(table);
    }

    const char* Keep(std::string_view id) {
        if (id.size() > blockLeft_) {
            const size_t size = std::max(kBlockBytes, id.size());
            blocks_.emplace_back(new char[size]);
            blockAt_ = blocks_.back().get();
            blockLeft_ = size;
        }
        char* at = blockAt_;
        if (!id.empty()) memcpy(at, id.data(), id.size());
        blockAt_ += id.size();
        blockLeft_ -= id.size();
        return at;
    }

    static constexpr size_t kBlockBytes = size_t{1} << 20;
    std::vector<Entry> entries_;
    std::vector<uint32_t> slots_;  // entry number + 1; 0 when empty
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* blockAt_ = nullptr;
    size_t blockLeft_ = 0;
};

// A place a link or a table-of-contents entry lands on. Link targets are
// kept sorted by Key, so each part's anchors (by position) and then its
// elements (by tag) lie together.
struct Target {
    uint32_t part = 0;
    uint32_t pos = 0;       // the tag's index in the part's scan, or an anchor's position
    bool element = false;   // the tag at `pos` is an element to carry the id
    uint32_t linkPart = 0, linkAt = 0;  // the first link to it: its value in its part
    uint64_t Key() const { return (uint64_t{part} << 33) | (uint64_t{element} << 32) | pos; }
};

// Where the document is written: appended to one text, or kept as pieces
// that point into the parts for their long runs, which are then not copied
// here, and into the bytes made here for the rest.
class PageOut {
public:
    explicit PageOut(std::string& text) : text_(&text) {}
    explicit PageOut(std::vector<char>& made) : made_(&made) {}

    // Bytes made by the builder.
    void Append(const char* data, size_t size) {
        if (text_ != nullptr) {
            text_->append(data, size);
            return;
        }
        made_->insert(made_->end(), data, data + size);
        size_ += size;
    }
    template <size_t N>
    void Append(const char (&text)[N]) { Append(text, N - 1); }
    void Append(char c) { Append(&c, 1); }
    // Bytes of a part: they outlive the pieces.
    void Copy(const char* data, size_t size) {
        if (text_ != nullptr || size < kShortestPiece) {
            Append(data, size);
            return;
        }
        Close();
        spans_.push_back(Span{data, 0, size});
        size_ += size;
    }
    size_t size() const { return text_ != nullptr ? text_->size() : size_; }
    bool IsText() const { return text_ != nullptr; }
    void Reserve(size_t bytes) {
        if (text_ != nullptr) text_->reserve(bytes);
    }
    // A piece ends here.
    void Break() {
        if (text_ == nullptr) Close();
    }
    // The pieces, once all is written and the made bytes move no more.
    std::vector<ByteView> Pieces() {
        Close();
        std::vector<ByteView> pieces;
        pieces.reserve(spans_.size());
        for (const Span& sp : spans_) pieces.emplace_back(sp.data != nullptr ? sp.data : made_->data() + sp.at, sp.size);
        return pieces;
    }

private:
    // A run of a part shorter than this is copied: a piece costs the
    // writer about as much as copying that many bytes.
    static constexpr size_t kShortestPiece = 256;
    struct Span {
        const char* data;  // null: made bytes from `at`
        size_t at, size;
    };
    void Close() {
        if (made_->size() > closed_) {
            spans_.push_back(Span{nullptr, closed_, made_->size() - closed_});
            closed_ = made_->size();
        }
    }

    std::string* text_ = nullptr;
    std::vector<char>* made_ = nullptr;
    std::vector<Span> spans_;
    size_t closed_ = 0;  // made bytes already in spans_
    size_t size_ = 0;
};

class Builder {
public:
    explicit Builder(const Kf8DocumentInput& in) : in_(in) {
        parts_.reserve(in.parts->parts.size());
        for (std::string_view p : in.parts->parts) parts_.push_back(p);
    }

    Kf8Document Run() {
        Kf8Document doc;
        scans_.reserve(parts_.size());
        for (size_t k = 0; k < parts_.size(); ++k) byStart_.emplace_back(in_.parts->starts[k], k);
        std::stable_sort(byStart_.begin(), byStart_.end(),
                         [](const std::pair<uint64_t, size_t>& a, const std::pair<uint64_t, size_t>& b) {
                             return a.first < b.first;
                         });
        for (std::string_view p : parts_) scans_.push_back(ScanPartTags(p));
        MarkTags();
        edits_.resize(parts_.size());
        PlaceLinks();
        FindPlaces();
        AssignIds();
        doc.placeIds = PlaceIds();
        // What the rest does not need, freed before the document is written.
        std::vector<Target>().swap(targets_);
        std::vector<Target>().swap(places_);
        std::vector<uint32_t>().swap(lastPart_);
        std::vector<uint32_t>().swap(partFinal_);
        ids_.DropTable();
        RewriteReferences();
        std::vector<std::pair<uint32_t, uint32_t>>().swap(linkTargets_);
        std::vector<uint32_t>().swap(firstLink_);
        std::vector<uint32_t>().swap(targetIds_);
        for (std::vector<Edit>& e : edits_) SortEdits(e);
        if (in_.pieces) {
            PageOut out(doc.made);
            Write(out, doc.headContentAt);
            doc.pieces = out.Pieces();
        } else {
            PageOut out(doc.html);
            Write(out, doc.headContentAt);
        }
        doc.files = std::move(files_);
        doc.code = MOBI_OK;
        return doc;
    }

private:
    const Kf8DocumentInput& in_;
    std::vector<std::string_view> parts_;
    std::vector<PartScan> scans_;
    std::vector<std::pair<uint64_t, size_t>> byStart_;  // (part start, part), by start
    std::vector<std::vector<Edit>> edits_;
    // The kept tags a pass rewrites or reads for ids (an id, an href="#...",
    // a style or a kindle: URL), by index in their part's scan, part by
    // part: part k's are [firstMarked_[k], firstMarked_[k + 1]). Most tags
    // of a text carry none of these, so the passes walk this list instead.
    std::vector<uint32_t> marked_;
    std::vector<uint32_t> firstMarked_;
    uint32_t editOrder_ = 0;
    std::string texts_;  // the texts of kText edits
    // Link targets, sorted by Key (one per element and anchor position).
    std::vector<Target> targets_;
    // In document order: (link's value begin, target; kNoId when it names
    // nothing); part k's links are [firstLink_[k], firstLink_[k + 1]).
    std::vector<std::pair<uint32_t, uint32_t>> linkTargets_;
    std::vector<uint32_t> firstLink_;
    std::vector<uint32_t> targetIds_;  // per target: its id's number
    std::vector<Target> places_;   // per input place; part UINT32_MAX when it lands nowhere
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> placeElementIds_;  // (part, tag) -> its final id
    IdSet ids_;
    std::unordered_map<uint32_t, uint64_t> nextSuffix_;  // id number -> next suffix to try
    // Per id number: the last part that holds an element with that id, and
    // the id that element's first one became there.
    std::vector<uint32_t> lastPart_, partFinal_;
    std::vector<uint64_t> styleFlows_;  // stylesheet flows, in order of first use
    std::unordered_set<uint64_t> styleFlowSet_;
    std::unordered_set<uint64_t> fileFlows_;
    std::unordered_set<uint64_t> writtenResources_;
    std::vector<Kf8ExtraFile> files_;

    void MarkTags() {
        const uint8_t read = kHasKf8Url | kHasStyle | kHasHash | kHasId;
        firstMarked_.reserve(scans_.size() + 1);
        for (const PartScan& sc : scans_) {
            firstMarked_.push_back(static_cast<uint32_t>(marked_.size()));
            for (size_t k = 0; k < sc.tags.size(); ++k) {
                if ((sc.tags[k].marks & read) != 0) marked_.push_back(static_cast<uint32_t>(k));
            }
        }
        firstMarked_.push_back(static_cast<uint32_t>(marked_.size()));
    }
    // Part `part`'s marked tags, in order.
    struct Marked {
        const uint32_t* begin_;
        const uint32_t* end_;
        const uint32_t* begin() const { return begin_; }
        const uint32_t* end() const { return end_; }
    };
    Marked MarkedOf(size_t part) const {
        return Marked{marked_.data() + firstMarked_[part], marked_.data() + firstMarked_[part + 1]};
    }

    void AddEdit(std::vector<Edit>& edits, size_t begin, size_t end, EditKind kind, uint64_t ref) {
        Edit e;
        e.begin = static_cast<uint32_t>(begin);
        e.end = static_cast<uint32_t>(end);
        e.order = editOrder_++;
        e.kind = kind;
        e.ref = ref;
        // A part's edits are few (its links, ids and anchors): room for
        // several at once spares the first doublings of nearly every part,
        // and no more, as every part's list stays until the page is written.
        if (edits.capacity() == 0) edits.reserve(kFirstEdits);
        edits.push_back(e);
    }
    void AddText(std::vector<Edit>& edits, size_t begin, size_t end, const std::string& text) {
        AddEdit(edits, begin, end, EditKind::kText, texts_.size());
        edits.back().size = static_cast<uint32_t>(text.size());
        texts_ += text;
    }

    // The final id for `id` (views of a part are kept as they are; made
    // ones copied): itself when no earlier one has it, else the first free
    // "id-N". `original` is the number of `id` itself.
    uint32_t Unique(std::string_view id, bool copy, uint32_t& original) {
        bool added = false;
        original = ids_.Insert(id, copy, added);
        if (added) return original;
        uint64_t& n = nextSuffix_[original];
        if (n < 2) n = 2;
        std::string candidate(id);
        candidate += '-';
        const size_t stem = candidate.size();
        for (;; ++n) {
            candidate.resize(stem);
            candidate += std::to_string(n);
            const uint32_t number = ids_.Insert(candidate, true, added);
            if (added) {
                ++n;
                return number;
            }
        }
    }
    uint32_t Unique(std::string_view id, bool copy) {
        uint32_t original = 0;
        return Unique(id, copy, original);
    }

    // The part that holds assembled position pos, and the offset in it.
    bool Locate(uint64_t pos, size_t& part, size_t& local) const {
        auto it = std::upper_bound(byStart_.begin(), byStart_.end(), pos,
                                   [](uint64_t at, const std::pair<uint64_t, size_t>& e) { return at < e.first; });
        if (it == byStart_.begin()) return false;
        --it;
        if (pos - it->first >= parts_[it->second].size()) return false;
        part = it->second;
        local = static_cast<size_t>(pos - it->first);
        return true;
    }

    // Finds where a kindle:pos position lands: the element whose tag starts
    // there (after whitespace), else a place for an anchor.
    // Where Resolve's searches start for a position at or after the
    // previous one of the same part: every region and tag before them
    // begins at or before it, so a search from there finds what a search of
    // the whole list finds, and links taken in order cost a short step each.
    struct ResolveHint {
        size_t part = SIZE_MAX;
        size_t opaque = 0, tag = 0;
    };

    // The first element of [from, end) whose begin is past `at`, when every
    // element before `from` begins at or before it: steps of growing length
    // from `from`, then a binary search in the last step.
    template <typename T>
    static size_t UpperBoundFrom(const std::vector<T>& v, size_t from, size_t at) {
        size_t low = from, step = 1;
        while (low + step <= v.size() && v[low + step - 1].begin <= at) {
            low += step;
            step *= 2;
        }
        const size_t high = std::min(v.size(), low + step);
        return static_cast<size_t>(std::upper_bound(v.begin() + static_cast<std::ptrdiff_t>(low),
                                                    v.begin() + static_cast<std::ptrdiff_t>(high), at,
                                                    [](size_t a, const T& e) { return a < e.begin; }) -
                                   v.begin());
    }

    Target Resolve(size_t part, size_t local, ResolveHint* hint = nullptr) const {
        ResolveHint none;
        if (hint == nullptr || hint->part != part) {
            hint = hint == nullptr ? &none : hint;
            *hint = ResolveHint();
            hint->part = part;
        }
        const std::string_view s = parts_[part];
        const PartScan& sc = scans_[part];
        Target t;
        t.part = static_cast<uint32_t>(part);
        if (local < sc.bodyBegin && sc.bodyTag != SIZE_MAX) {
            t.element = true;
            t.pos = static_cast<uint32_t>(sc.bodyTag);
            return t;
        }
        if (local < sc.bodyBegin) local = sc.bodyBegin;
        if (local > sc.bodyEnd) local = sc.bodyEnd;
        while (local < sc.bodyEnd && IsMarkupSpace(s[local])) ++local;
        // Inside a comment, CDATA section or raw text an anchor would be
        // dead: it goes before the construct.
        hint->opaque = UpperBoundFrom(sc.opaque, hint->opaque, local);
        auto op = sc.opaque.begin() + static_cast<std::ptrdiff_t>(hint->opaque);
        if (op != sc.opaque.begin() && local < (op - 1)->end && (op - 1)->begin >= sc.bodyBegin) {
            t.pos = static_cast<uint32_t>((op - 1)->begin);
            return t;
        }
        // The last kept tag starting at or before local.
        hint->tag = UpperBoundFrom(sc.tags, hint->tag, local);
        auto it = sc.tags.begin() + static_cast<std::ptrdiff_t>(hint->tag);
        size_t after = sc.bodyBegin;  // local is past every kept tag before it
        if (it != sc.tags.begin()) {
            const PartTag& tag = *(it - 1);
            if (local < tag.end) {
                if (!tag.closing) {
                    t.element = true;
                    t.pos = static_cast<uint32_t>((it - 1) - sc.tags.begin());
                    return t;
                }
                local = std::min<size_t>(tag.end, sc.bodyEnd);
                t.pos = static_cast<uint32_t>(TextBoundary(s, sc.bodyBegin, local));
                return t;
            }
            after = std::max<size_t>(after, tag.end);
        }
        // A tag the scan did not keep: it holds no attribute, so the anchor
        // goes before it as it would for a kept one, or after a closing tag.
        size_t begin = 0, end = 0;
        if (UnkeptTagAround(s, after, local, begin, end)) {
            if (s[begin + 1] != '/') {
                t.pos = static_cast<uint32_t>(begin);
                return t;
            }
            local = std::min(end, sc.bodyEnd);
        }
        t.pos = static_cast<uint32_t>(TextBoundary(s, sc.bodyBegin, local));
        return t;
    }

    // Where fragment fid's key plus off lands; false when nowhere.
    bool LocatePlace(uint64_t fid, uint64_t off, size_t& part, size_t& local) const {
        const std::vector<Fragment>& frags = *in_.fragments;
        if (fid >= frags.size()) return false;
        const uint64_t key = frags[static_cast<size_t>(fid)].insertAt;
        return off <= UINT64_MAX - key && Locate(key + off, part, local);
    }

    // The link target at t's place, or kNoId.
    uint32_t TargetAt(const Target& t) const {
        const uint64_t key = t.Key();
        auto it = std::lower_bound(targets_.begin(), targets_.end(), key,
                                   [](const Target& a, uint64_t k) { return a.Key() < k; });
        return it != targets_.end() && it->Key() == key ? static_cast<uint32_t>(it - targets_.begin()) : kNoId;
    }

    void FindPlaces() {
        for (const std::pair<uint64_t, uint64_t>& p : in_.places) {
            size_t where = 0, local = 0;
            Target t;
            t.part = UINT32_MAX;
            if (LocatePlace(p.first, p.second, where, local)) t = Resolve(where, local);
            if (t.part != UINT32_MAX && t.element) placeElementIds_.emplace(std::make_pair(t.part, t.pos), kNoId);
            places_.push_back(t);
        }
    }

    std::vector<std::string> PlaceIds() const {
        std::vector<std::string> ids;
        ids.reserve(places_.size());
        for (const Target& t : places_) {
            std::string id;
            if (t.part != UINT32_MAX) {
                const uint32_t target = TargetAt(t);
                uint32_t number = kNoId;
                if (target != kNoId) {
                    number = targetIds_[target];
                } else if (t.element) {
                    number = placeElementIds_.at({t.part, t.pos});
                }
                if (number != kNoId) id = std::string(ids_[number]);
            }
            ids.push_back(std::move(id));
        }
        return ids;
    }

    // Every kindle:pos link's target. Links to one place share it: the
    // links' places are sorted, and the first link (in document order) to
    // each names its anchor.
    void PlaceLinks() {
        linkTargets_.clear();
        firstLink_.assign(parts_.size() + 1, 0);
        struct LinkPlace {
            uint64_t key;
            uint32_t link;  // in document order
        };
        std::vector<LinkPlace> places;
        std::vector<std::pair<uint32_t, uint32_t>> sites;  // per link: (part, value begin)
        for (size_t part = 0; part < parts_.size(); ++part) {
            const std::string_view s = parts_[part];
            firstLink_[part] = static_cast<uint32_t>(linkTargets_.size());
            for (const uint32_t k : MarkedOf(part)) {
                const PartTag& tag = scans_[part].tags[k];
                if ((tag.marks & kHasKf8Url) == 0) continue;
                ForEachAttr(s, tag, [&](const PartAttr& a) {
                    if (!a.hasValue || !StartsWith(s, a.valueBegin, a.valueEnd, kPosFid)) return;
                    uint64_t fid = 0, off = 0;
                    size_t where = 0, local = 0;
                    const uint32_t link = static_cast<uint32_t>(sites.size());
                    if (ParsePosLink(s, a.valueBegin, a.valueEnd, fid, off) && LocatePlace(fid, off, where, local)) {
                        // The place for now; resolved below, in position order.
                        places.push_back(LinkPlace{(uint64_t{where} << 32) | local, link});
                    }
                    sites.emplace_back(static_cast<uint32_t>(part), a.valueBegin);
                    linkTargets_.emplace_back(a.valueBegin, kNoId);
                });
            }
        }
        const auto byKey = [](const LinkPlace& a, const LinkPlace& b) {
            return a.key != b.key ? a.key < b.key : a.link < b.link;
        };
        SortByRuns(places, byKey);
        ResolveHint hint;
        for (LinkPlace& p : places) p.key = Resolve(static_cast<size_t>(p.key >> 32), static_cast<uint32_t>(p.key), &hint).Key();
        SortByRuns(places, byKey);
        firstLink_[parts_.size()] = static_cast<uint32_t>(linkTargets_.size());
        for (size_t k = 0; k < places.size(); ++k) {
            const LinkPlace& p = places[k];
            if (k == 0 || places[k - 1].key != p.key) {
                Target t;
                t.part = static_cast<uint32_t>(p.key >> 33);
                t.element = ((p.key >> 32) & 1) != 0;
                t.pos = static_cast<uint32_t>(p.key);
                t.linkPart = sites[p.link].first;
                t.linkAt = sites[p.link].second;
                targets_.push_back(t);
            }
            linkTargets_[p.link].second = static_cast<uint32_t>(targets_.size() - 1);
        }
    }

    std::string AnchorName(const Target& t) const {
        uint64_t fid = 0, off = 0;
        const std::string_view s = parts_[t.linkPart];
        size_t end = t.linkAt;
        while (end < s.size() && s[end] != '"' && s[end] != '\'' && !IsMarkupSpace(s[end]) && s[end] != '>') ++end;
        ParsePosLink(s, t.linkAt, end, fid, off);
        return "kf8-" + std::to_string(fid) + "-" + std::to_string(off);
    }

    void AddAnchor(size_t part, size_t target) {
        const uint32_t final = Unique(AnchorName(targets_[target]), true);
        const size_t at = targets_[target].pos;
        AddEdit(edits_[part], at, at, EditKind::kAnchor, final);
        targetIds_[target] = final;
    }

    // Ids in document order: existing ids, then those made for targets.
    void AssignIds() {
        // One entry per id and per target: no rehash while they go in.
        size_t count = targets_.size();
        for (size_t part = 0; part < scans_.size(); ++part) {
            for (const uint32_t k : MarkedOf(part)) count += (scans_[part].tags[k].marks & kHasId) != 0 ? 1 : 0;
        }
        ids_.Reserve(count);
        targetIds_.assign(targets_.size(), kNoId);
        size_t nextTarget = 0;  // targets_ go part by part, anchors then elements
        for (size_t part = 0; part < parts_.size(); ++part) {
            const std::string_view s = parts_[part];
            const PartScan& sc = scans_[part];
            const size_t anchorsBegin = nextTarget;
            while (nextTarget < targets_.size() && targets_[nextTarget].part == part && !targets_[nextTarget].element) {
                ++nextTarget;
            }
            const size_t anchorsEnd = nextTarget, elementsBegin = nextTarget;
            while (nextTarget < targets_.size() && targets_[nextTarget].part == part) ++nextTarget;
            const size_t elementsEnd = nextTarget;
            size_t nextElement = elementsBegin;
            size_t next = anchorsBegin;
            const size_t first = sc.bodyTag != SIZE_MAX ? sc.bodyTag : 0;
            // Only the tags with an id and the links' elements (both in
            // order, merged) are read; the tags between would only let the
            // anchors before them go first, which the anchors do here before
            // the next tag read.
            const Marked marked = MarkedOf(part);
            const uint32_t* nextMarked = marked.begin();
            for (;;) {
                while (nextMarked != marked.end() && (sc.tags[*nextMarked].marks & kHasId) == 0) ++nextMarked;
                const size_t withId = nextMarked != marked.end() ? *nextMarked : SIZE_MAX;
                const size_t element = nextElement < elementsEnd ? targets_[nextElement].pos : SIZE_MAX;
                const size_t k = std::min(withId, element);
                if (k == SIZE_MAX) break;
                if (withId == k) ++nextMarked;
                const bool isTarget = element == k;
                const size_t target = isTarget ? nextElement++ : SIZE_MAX;
                if (k < first) continue;
                const PartTag& tag = sc.tags[k];
                if (tag.begin > sc.bodyEnd) break;
                for (; next < anchorsEnd && targets_[next].pos <= tag.begin; ++next) AddAnchor(part, next);
                if (tag.closing || (tag.begin < sc.bodyBegin && k != sc.bodyTag)) continue;
                PartAttr id;
                const bool hasId = (tag.marks & kHasId) != 0 && FindAttr(s, tag, "id", id);
                bool linked = false;
                if (hasId) {
                    const std::string_view original = s.substr(id.valueBegin, id.valueEnd - id.valueBegin);
                    uint32_t originalNumber = 0;
                    const uint32_t final = Unique(original, false, originalNumber);
                    if (final != originalNumber) AddEdit(edits_[part], id.valueBegin, id.valueEnd, EditKind::kId, final);
                    NoteSameId(part, originalNumber, final);
                    const auto place = placeElementIds_.find({static_cast<uint32_t>(part), static_cast<uint32_t>(k)});
                    if (place != placeElementIds_.end()) place->second = final;
                    if (isTarget && IsLinkableId(ids_[final])) {
                        targetIds_[target] = final;
                        linked = true;
                    }
                }
                if (!linked && isTarget) {
                    const Target& t = targets_[target];
                    PartAttr aid;
                    const bool hasAid = !hasId && FindAttr(s, tag, "aid", aid) &&
                                        IsLinkableId(s.substr(aid.valueBegin, aid.valueEnd - aid.valueBegin));
                    uint32_t final = kNoId;
                    if (hasAid || (k == sc.bodyTag && !hasId)) {
                        // The body becomes a <div>: it carries the id itself.
                        final = Unique(hasAid ? "aid-" + std::string(s.substr(aid.valueBegin, aid.valueEnd - aid.valueBegin))
                                              : AnchorName(t),
                                       true);
                        AddEdit(edits_[part], tag.nameEnd, tag.nameEnd, EditKind::kIdAttr, final);
                    } else {
                        // Before the element; the body's own anchor opens its <div>.
                        final = Unique(AnchorName(t), true);
                        const size_t at = k == sc.bodyTag ? sc.bodyBegin : tag.begin;
                        AddEdit(edits_[part], at, at, EditKind::kAnchor, final);
                    }
                    targetIds_[target] = final;
                }
            }
            for (; next < anchorsEnd; ++next) AddAnchor(part, next);
            SameIdLinks(part);
        }
    }

    // An element with id `original` in `part` became `final`; the part's
    // first such element is the one its own links name.
    void NoteSameId(size_t part, uint32_t original, uint32_t final) {
        if (lastPart_.size() <= original) {
            const size_t size = std::max<size_t>(ids_.size(), original + 1);
            lastPart_.resize(size, UINT32_MAX);
            partFinal_.resize(size, kNoId);
        }
        if (lastPart_[original] == part) return;
        lastPart_[original] = static_cast<uint32_t>(part);
        partFinal_[original] = final;
    }

    // A link inside the part keeps naming the part's own element.
    void SameIdLinks(size_t part) {
        const std::string_view s = parts_[part];
        for (const uint32_t k : MarkedOf(part)) {
            const PartTag& tag = scans_[part].tags[k];
            if (tag.closing || (tag.marks & kHasHash) == 0) continue;
            // Written by RewriteReferences instead in a head's <link> that names a flow.
            ForEachAttr(s, tag, [&](const PartAttr& a) {
                if (!a.hasValue || !NameIs(s, a.nameBegin, a.nameEnd, "href") || a.valueEnd <= a.valueBegin ||
                    s[a.valueBegin] != '#') {
                    return;
                }
                uint32_t original = 0;
                if (!ids_.Find(s.substr(a.valueBegin + 1, a.valueEnd - a.valueBegin - 1), original)) return;
                if (original >= lastPart_.size() || lastPart_[original] != part) return;
                const uint32_t final = partFinal_[original];
                if (final != original) AddEdit(edits_[part], a.valueBegin, a.valueEnd, EditKind::kHashId, final);
            });
        }
    }

    std::string ResourcePath(uint64_t number, bool& known) {
        known = false;
        const std::vector<Kf8Resource>& res = *in_.resources;
        if (number == 0 || number > res.size() || res[static_cast<size_t>(number - 1)].fileName.empty()) {
            return kPlaceholderPicture;
        }
        const Kf8Resource& r = res[static_cast<size_t>(number - 1)];
        known = true;
        if (!r.bytes.empty() && writtenResources_.insert(number).second) files_.push_back(Kf8ExtraFile{r.fileName, ByteView(r.bytes.data(), r.bytes.size())});
        return in_.filesFolder + "/" + r.fileName;
    }

    std::string FlowFilePath(uint64_t flow) {
        if (flow == 0 || flow >= in_.flows.size()) return kPlaceholderPicture;
        const std::string name = "flow_" + std::to_string(flow) + ".svg";
        if (fileFlows_.insert(flow).second) {
            files_.push_back(Kf8ExtraFile{name, in_.flows[static_cast<size_t>(flow)]});
        }
        return in_.filesFolder + "/" + name;
    }

    // The plain path that a kindle:embed or kindle:flow URL names; false for
    // other text.
    bool UrlPath(std::string_view s, size_t b, size_t e, std::string& path) {
        uint64_t n = 0;
        size_t stop = 0;
        bool known = false;
        if (StartsWith(s, b, e, kEmbedUrl)) {
            path = Base32Prefix(s, b + Length(kEmbedUrl), e, n, stop) ? ResourcePath(n, known) : std::string(kPlaceholderPicture);
            return true;
        }
        if (StartsWith(s, b, e, kFlowUrl)) {
            path = Base32Prefix(s, b + Length(kFlowUrl), e, n, stop) ? FlowFilePath(n) : std::string(kPlaceholderPicture);
            return true;
        }
        return false;
    }

    // Every url(kindle:...) of the CSS text s[b..e), as edits.
    // `urlQuote` is the one the rewritten url() uses: none inside an unquoted
    // attribute, else one the surrounding text does not end with.
    void RewriteCss(std::string_view s, size_t b, size_t e, const char* urlQuote, std::vector<Edit>& edits) {
        size_t at = b;
        while (at < e) {
            // Searched in [at, e) only: a style attribute without url()
            // costs its own bytes, not the rest of the part.
            const size_t u = s.substr(0, e).find("url(", at);
            if (u == std::string_view::npos) break;
            size_t p = u + 4;
            while (p < e && IsMarkupSpace(s[p])) ++p;
            char quote = 0;
            if (p < e && (s[p] == '"' || s[p] == '\'')) quote = s[p++];
            size_t v = p;
            while (v < e && (quote ? s[v] != quote : (s[v] != ')' && !IsMarkupSpace(s[v])))) ++v;
            size_t close = v + (quote && v < e ? 1 : 0);
            while (close < e && IsMarkupSpace(s[close])) ++close;
            std::string path;
            if (close < e && s[close] == ')' && UrlPath(s, p, v, path)) {
                const UrlQuoting quoting = *urlQuote == '\0' ? UrlQuoting::kUnquoted : UrlQuoting::kQuoted;
                AddText(edits, u, close + 1, std::string("url(") + urlQuote + EscapeUrlPath(path, quoting) + urlQuote + ")");
                at = close + 1;
            } else {
                at = u + 4;
            }
        }
    }

    // `&name;` of HTML 4 beyond XML's five becomes `&#N;` in the text
    // between a part's tags: the same character for an HTML reader, and the
    // page reads as XML too. The text of style and script elements (which
    // holds no tags) is left as it is. One search for '&' over the part,
    // each one found placed among the kept tags.
    void NumericReferencesInText(size_t part) {
        const std::string_view s = parts_[part];
        const PartScan& sc = scans_[part];
        std::vector<Edit>& edits = edits_[part];
        const size_t tags = sc.tags.size();
        size_t k = 0;  // the kept tags before the current range
        size_t from = 0, to = tags == 0 ? s.size() : sc.tags[0].begin;
        bool raw = false;
        for (size_t at = 0; at < s.size(); ++at) {
            const void* found = memchr(s.data() + at, '&', s.size() - at);
            if (found == nullptr) break;
            at = static_cast<size_t>(static_cast<const char*>(found) - s.data());
            while (at >= to && k < tags) {
                const PartTag& tag = sc.tags[k];
                raw = !tag.closing && (NameIs(s, tag.NameBegin(), tag.nameEnd, "style") ||
                                       NameIs(s, tag.NameBegin(), tag.nameEnd, "script"));
                from = tag.end;
                ++k;
                to = k < tags ? sc.tags[k].begin : s.size();
            }
            if (raw || at < from || at >= to) continue;
            size_t end = at + 1;
            while (end < to && end - at <= kMaxEntityName &&
                   ((s[end] >= 'a' && s[end] <= 'z') || (s[end] >= 'A' && s[end] <= 'Z') || (s[end] >= '0' && s[end] <= '9'))) {
                ++end;
            }
            uint32_t codePoint = 0;
            if (end >= to || s[end] != ';' || !HtmlEntityCodePoint(s.data() + at + 1, end - at - 1, codePoint)) continue;
            AddEdit(edits, at, end + 1, EditKind::kNumeric, codePoint);
        }
    }

    void RewriteReferences() {
        for (size_t part = 0; part < parts_.size(); ++part) {
            NumericReferencesInText(part);
            const std::string_view s = parts_[part];
            const PartScan& sc = scans_[part];
            std::vector<Edit>& edits = edits_[part];
            size_t nextLink = 0;
            for (const PartRegion& r : sc.styles) RewriteCss(s, r.begin, r.end, "\"", edits);
            for (const uint32_t k : MarkedOf(part)) {
                const PartTag& tag = sc.tags[k];
                // Links to the part's own ids were written by SameIdLinks.
                if (tag.closing || (tag.marks & (kHasKf8Url | kHasStyle)) == 0) continue;
                const bool inHead = tag.begin >= sc.headBegin && tag.end <= sc.headEnd;
                if (inHead && NameIs(s, tag.NameBegin(), tag.nameEnd, "link")) {
                    PartAttr href;
                    uint64_t flow = 0;
                    size_t stop = 0;
                    if (FindAttr(s, tag, "href", href) && StartsWith(s, href.valueBegin, href.valueEnd, kFlowUrl)) {
                        if (Base32Prefix(s, href.valueBegin + Length(kFlowUrl), href.valueEnd, flow, stop) && flow > 0 &&
                            flow < in_.flows.size() && styleFlowSet_.insert(flow).second) {
                            styleFlows_.push_back(flow);
                        }
                        AddEdit(edits, tag.begin, tag.end, EditKind::kText, 0);
                        continue;
                    }
                }
                ForEachAttr(s, tag, [&](const PartAttr& a) {
                    if (!a.hasValue) return;
                    if (StartsWith(s, a.valueBegin, a.valueEnd, kPosLink)) {
                        // Links come in the order PlaceLinks met them.
                        const std::pair<uint32_t, uint32_t>* links = linkTargets_.data() + firstLink_[part];
                        const size_t count = firstLink_[part + 1] - firstLink_[part];
                        while (nextLink < count && links[nextLink].first < a.valueBegin) ++nextLink;
                        const uint32_t t =
                            nextLink < count && links[nextLink].first == a.valueBegin ? links[nextLink].second : kNoId;
                        AddEdit(edits, a.valueBegin, a.valueEnd, EditKind::kHashId, t == kNoId ? kNoId : targetIds_[t]);
                        return;
                    }
                    std::string path;
                    const char around = s[a.valueBegin - 1];  // the quote, or what stands before the value
                    const bool quoted = around == '"' || around == '\'';
                    if (UrlPath(s, a.valueBegin, a.valueEnd, path)) {
                        const UrlQuoting quoting = quoted ? UrlQuoting::kQuoted : UrlQuoting::kUnquoted;
                        AddText(edits, a.valueBegin, a.valueEnd, EscapeUrlPath(path, quoting));
                        return;
                    }
                    if (NameIs(s, a.nameBegin, a.nameEnd, "style")) {
                        RewriteCss(s, a.valueBegin, a.valueEnd, around == '"' ? "'" : around == '\'' ? "\"" : "", edits);
                    }
                });
            }
        }
    }

    size_t EditSize(const Edit& e) const {
        const size_t id = e.ref == kNoId ? 0 : e.kind == EditKind::kText || e.kind == EditKind::kNumeric
                                                   ? 0
                                                   : ids_[static_cast<uint32_t>(e.ref)].size();
        switch (e.kind) {
            case EditKind::kText: return e.size;
            case EditKind::kId: return id;
            case EditKind::kHashId: return 1 + id;
            case EditKind::kAnchor: return sizeof "<a id=\"\"></a>" - 1 + id;
            case EditKind::kIdAttr: return sizeof " id=\"\"" - 1 + id;
            case EditKind::kNumeric: return 13;  // "&#" and at most ten digits and ";"
        }
        return 0;
    }

    void AppendEdit(const Edit& e, PageOut& out) const {
        const std::string_view id = e.ref == kNoId || e.kind == EditKind::kText || e.kind == EditKind::kNumeric
                                        ? std::string_view()
                                        : ids_[static_cast<uint32_t>(e.ref)];
        switch (e.kind) {
            case EditKind::kText: out.Append(texts_.data() + e.ref, e.size); break;
            case EditKind::kId: out.Append(id.data(), id.size()); break;
            case EditKind::kHashId:
                out.Append('#');
                out.Append(id.data(), id.size());
                break;
            case EditKind::kAnchor:
                out.Append("<a id=\"");
                out.Append(id.data(), id.size());
                out.Append("\"></a>");
                break;
            case EditKind::kIdAttr:
                out.Append(" id=\"");
                out.Append(id.data(), id.size());
                out.Append('"');
                break;
            case EditKind::kNumeric: {
                char text[16];
                const int n = snprintf(text, sizeof text, "&#%u;", static_cast<unsigned>(e.ref));
                out.Append(text, static_cast<size_t>(n));
                break;
            }
        }
    }

    // Writes [from, to] of s with the edits that start inside it (an
    // insertion at `to` included); edits are sorted by start, insertions first.
    void Emit(std::string_view s, size_t from, size_t to, const std::vector<Edit>& edits, PageOut& out) const {
        auto it = std::lower_bound(edits.begin(), edits.end(), from,
                                   [](const Edit& e, size_t at) { return e.begin < at; });
        size_t at = from;
        for (; it != edits.end() && it->begin <= to; ++it) {
            if (it->begin < at || it->end > to) continue;  // overlaps what was written
            out.Copy(s.data() + at, it->begin - at);
            AppendEdit(*it, out);
            at = it->end;
        }
        out.Copy(s.data() + at, to - at);
    }

    void WriteStyleFlow(uint64_t flow, PageOut& out) {
        const ByteView v = in_.flows[static_cast<size_t>(flow)];
        const std::string_view css(reinterpret_cast<const char*>(v.data), v.size);
        std::vector<Edit> edits;
        RewriteCss(css, 0, css.size(), "\"", edits);
        SortEdits(edits);
        std::string text;
        PageOut textOut(text);
        Emit(css, 0, css.size(), edits, textOut);
        if (in_.styleText != nullptr) {
            std::string written;
            in_.styleText(text.data(), text.size(), written);
            text.swap(written);
        }
        out.Append("<style type=\"text/css\">");
        if (text.find('<') != std::string::npos || text.find('&') != std::string::npos) {
            // In a CDATA section, behind CSS comments so that an HTML
            // parser reads the same rules.
            out.Append("/*<![CDATA[*/");
            size_t at = 0;
            for (size_t e = text.find("]]>"); e != std::string::npos; e = text.find("]]>", at)) {
                out.Append(text.data() + at, e + 2 - at);
                out.Append("]]><![CDATA[");
                at = e + 2;
            }
            out.Append(text.data() + at, text.size() - at);
            out.Append("/*]]>*/");
        } else {
            out.Append(text.data(), text.size());
        }
        out.Append("</style>\n");
    }

    // What Write produces at most when the ranges it copies from each part
    // do not overlap (they never do in a well-formed part): the ranges it
    // copies (the first part's <html> attributes and head, every head, every
    // body with its tag's attributes), every edit's text, each stylesheet
    // flow with its CDATA breaks, and the fixed markup. A bound that is too
    // small only costs a regrowth; one near the text's size lets the
    // document take the book text's memory.
    size_t WrittenBound() const {
        uint64_t total = 1024;
        for (size_t part = 0; part < parts_.size(); ++part) {
            const PartScan& sc = scans_[part];
            total += sc.headEnd - sc.headBegin + sc.bodyEnd - sc.bodyBegin + sizeof "<div></div>\n" + 1;
            if (sc.bodyTag != SIZE_MAX) total += sc.tags[sc.bodyTag].end - sc.tags[sc.bodyTag].nameEnd;
            if (part == 0 && sc.htmlTag != SIZE_MAX) total += sc.tags[sc.htmlTag].end - sc.tags[sc.htmlTag].nameEnd;
            total += 2 * sc.styles.size();  // a newline after each head style
            for (const Edit& e : edits_[part]) total += EditSize(e);
        }
        for (uint64_t flow : styleFlows_) {
            // A rewritten url() is far shorter than this; "]]>" grows fivefold.
            total += 5 * uint64_t{in_.flows[static_cast<size_t>(flow)].size} + 256;
        }
        return static_cast<size_t>(std::min<uint64_t>(total, SIZE_MAX / 2));
    }

    void Write(PageOut& out, size_t& headContentAt) {
        if (out.IsText()) out.Reserve(WrittenBound());
        out.Append("\n<html");
        if (!parts_.empty() && scans_[0].htmlTag != SIZE_MAX) {
            const PartTag& h = scans_[0].tags[scans_[0].htmlTag];
            Emit(parts_[0], h.nameEnd, h.AttrsEnd(), edits_[0], out);
        } else {
            out.Append(" xmlns=\"http://www.w3.org/1999/xhtml\"");
        }
        out.Append(">\n<head>");
        out.Break();
        headContentAt = out.size();
        if (!parts_.empty()) Emit(parts_[0], scans_[0].headBegin, scans_[0].headEnd, edits_[0], out);
        out.Append("\n");
        for (uint64_t flow : styleFlows_) WriteStyleFlow(flow, out);
        for (size_t part = 1; part < parts_.size(); ++part) {
            const PartScan& sc = scans_[part];
            const std::string_view s = parts_[part];
            for (size_t k = 0; k < sc.tags.size(); ++k) {
                const PartTag& t = sc.tags[k];
                // Tags are in order: none after the head's end lies inside it.
                if (t.begin >= sc.headEnd) break;
                if (t.closing || t.begin < sc.headBegin || t.end > sc.headEnd ||
                    !NameIs(s, t.NameBegin(), t.nameEnd, "style")) {
                    continue;
                }
                if (s[t.end - 2] == '/') continue;
                const size_t close = FindClosing(s, t.end, "style");
                const size_t end = FindFrom(s, close, ">");
                if (end >= s.size()) continue;
                Emit(s, t.begin, end + 1, edits_[part], out);
                out.Append("\n");
            }
        }
        out.Append("</head>\n<body>\n");
        for (size_t part = 0; part < parts_.size(); ++part) {
            const PartScan& sc = scans_[part];
            out.Append("<div");
            if (sc.bodyTag != SIZE_MAX) {
                const PartTag& b = sc.tags[sc.bodyTag];
                Emit(parts_[part], b.nameEnd, b.AttrsEnd(), edits_[part], out);
            }
            out.Append(">");
            Emit(parts_[part], sc.bodyBegin, sc.bodyEnd, edits_[part], out);
            out.Append("</div>\n");
        }
        out.Append("</body>\n</html>\n");
    }
};

}  // namespace

bool ParseBase32(const char* text, size_t size, uint64_t& value) {
    if (size == 0 || size > kMaxBase32Digits) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'V') d = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'v') d = static_cast<unsigned>(c - 'a' + 10);
        else return false;
        v = v * 32 + d;
    }
    value = v;
    return true;
}


Kf8Document BuildKf8Document(const Kf8DocumentInput& input) {
    if (input.parts == nullptr || input.fragments == nullptr || input.resources == nullptr ||
        input.parts->parts.size() != input.parts->starts.size()) {
        Kf8Document doc;
        doc.code = MOBI_ERR_INTERNAL;
        return doc;
    }
    // Targets keep a part's number in 31 bits.
    if (input.parts->parts.size() >= (size_t{1} << 31)) {
        Kf8Document doc;
        doc.code = MOBI_ERR_INTERNAL;
        return doc;
    }
    for (std::string_view part : input.parts->parts) {
        if (part.size() >= kMaxPartBytes) {
            Kf8Document doc;
            doc.code = MOBI_ERR_INTERNAL;
            return doc;
        }
    }
    return Builder(input).Run();
}
