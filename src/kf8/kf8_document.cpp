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
#include <cstring>
#include <map>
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

struct Edit {
    size_t begin = 0, end = 0;
    std::string text;
};

// Writes [from, to] of s with the edits that start inside it (an insertion
// at `to` included); edits are sorted by start, insertions first.
void Emit(const std::string& s, size_t from, size_t to, const std::vector<Edit>& edits, std::string& out) {
    auto it = std::lower_bound(edits.begin(), edits.end(), from,
                               [](const Edit& e, size_t at) { return e.begin < at; });
    size_t at = from;
    for (; it != edits.end() && it->begin <= to; ++it) {
        if (it->begin < at || it->end > to) continue;  // overlaps what was written
        out.append(s, at, it->begin - at);
        out += it->text;
        at = it->end;
    }
    out.append(s, at, to - at);
}

// An id that links name as it stands: short, and of bytes that need no
// escaping in a quoted attribute of either quote or in a URL's fragment.
// Any other id is reached through a generated anchor.
bool IsLinkableId(const std::string& id) {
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
bool UnkeptTagAround(const std::string& s, size_t from, size_t at, size_t& begin, size_t& end) {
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
size_t TextBoundary(const std::string& s, size_t from, size_t at) {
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
bool StartsWith(const std::string& s, size_t b, size_t e, const char (&prefix)[N]) {
    const size_t n = N - 1;
    return e - b >= n && s[b] == prefix[0] && s.compare(b, n, prefix) == 0;
}

// The base-32 number at s[b..e) up to the first character that is no digit.
bool Base32Prefix(const std::string& s, size_t b, size_t e, uint64_t& value, size_t& stop) {
    stop = b;
    while (stop < e) {
        const char c = s[stop];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'V') || (c >= 'a' && c <= 'v'))) break;
        ++stop;
    }
    return ParseBase32(s.data() + b, stop - b, value);
}

struct Target {
    size_t part = 0;
    bool element = false;   // the tag at `at` is an element to carry the id
    size_t tag = 0;         // its index in the part's scan
    size_t at = 0;          // position of an anchor to insert
    uint64_t fid = 0, off = 0;
};

class Builder {
public:
    explicit Builder(const Kf8DocumentInput& in) : in_(in), parts_(in.parts->parts) {}

    Kf8Document Run() {
        Kf8Document doc;
        scans_.reserve(parts_.size());
        for (size_t k = 0; k < parts_.size(); ++k) byStart_.emplace_back(in_.parts->starts[k], k);
        std::stable_sort(byStart_.begin(), byStart_.end(),
                         [](const std::pair<uint64_t, size_t>& a, const std::pair<uint64_t, size_t>& b) {
                             return a.first < b.first;
                         });
        for (const std::string& p : parts_) scans_.push_back(ScanPartTags(p));
        edits_.resize(parts_.size());
        sameIds_.resize(parts_.size());
        PlaceLinks();
        FindPlaces();
        AssignIds();
        doc.placeIds = PlaceIds();
        RewriteReferences();
        for (std::vector<Edit>& e : edits_) {
            std::stable_sort(e.begin(), e.end(), [](const Edit& a, const Edit& b) {
                if (a.begin != b.begin) return a.begin < b.begin;
                return (a.begin == a.end) && (b.begin != b.end);
            });
        }
        if (in_.room != nullptr) {
            // Memory already touched (the book text's) takes the document
            // without a page fault per page of a fresh block.
            in_.room->clear();
            doc.html.swap(*in_.room);
        }
        Write(doc.html, doc.headContentAt);
        doc.files = std::move(files_);
        doc.code = MOBI_OK;
        return doc;
    }

private:
    const Kf8DocumentInput& in_;
    const std::vector<std::string>& parts_;
    std::vector<PartScan> scans_;
    std::vector<std::pair<uint64_t, size_t>> byStart_;  // (part start, part), by start
    std::vector<std::vector<Edit>> edits_;
    std::vector<Target> targets_;
    // Per link: the target it names, or SIZE_MAX when it names nothing.
    // Per part, in document order: (link's value begin, target).
    std::vector<std::vector<std::pair<uint32_t, size_t>>> linkTargets_;
    // The first target of each element (part, tag) and anchor (part, position).
    std::unordered_map<uint64_t, size_t> elementTarget_, anchorTarget_;
    // The same per part, sorted: (tag or position, target).
    std::vector<std::vector<std::pair<size_t, size_t>>> elementsOf_, anchorsOf_;
    std::vector<std::string> targetIds_;
    std::vector<Target> places_;   // per input place; part SIZE_MAX when it lands nowhere
    std::map<std::pair<size_t, size_t>, std::string> placeElementIds_;  // (part, tag) -> its final id
    std::unordered_set<std::string> used_;
    std::unordered_map<std::string, uint64_t> nextSuffix_;
    std::vector<std::unordered_map<std::string, std::string>> sameIds_;  // per part: id -> final id
    std::vector<uint64_t> styleFlows_;  // stylesheet flows, in order of first use
    std::unordered_set<uint64_t> styleFlowSet_;
    std::unordered_set<uint64_t> fileFlows_;
    std::unordered_set<uint64_t> writtenResources_;
    std::vector<Kf8ExtraFile> files_;

    std::string Unique(const std::string& id) {
        if (used_.insert(id).second) return id;
        uint64_t& n = nextSuffix_[id];
        if (n < 2) n = 2;
        for (;; ++n) {
            std::string candidate = id + "-" + std::to_string(n);
            if (used_.insert(candidate).second) {
                ++n;
                return candidate;
            }
        }
    }

    // The tag's first attribute of that kind (marked by the scan), or null.
    const PartAttr* AttrAt(size_t part, int32_t index) const {
        return index < 0 ? nullptr : &scans_[part].attrs[static_cast<size_t>(index)];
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
    Target Resolve(size_t part, size_t local, uint64_t fid, uint64_t off) const {
        const std::string& s = parts_[part];
        const PartScan& sc = scans_[part];
        Target t;
        t.part = part;
        t.fid = fid;
        t.off = off;
        if (local < sc.bodyBegin && sc.bodyTag != SIZE_MAX) {
            t.element = true;
            t.tag = sc.bodyTag;
            return t;
        }
        if (local < sc.bodyBegin) local = sc.bodyBegin;
        if (local > sc.bodyEnd) local = sc.bodyEnd;
        while (local < sc.bodyEnd && IsMarkupSpace(s[local])) ++local;
        // Inside a comment, CDATA section or raw text an anchor would be
        // dead: it goes before the construct.
        auto op = std::upper_bound(sc.opaque.begin(), sc.opaque.end(), local,
                                   [](size_t at, const PartRegion& r) { return at < r.begin; });
        if (op != sc.opaque.begin() && local < (op - 1)->end && (op - 1)->begin >= sc.bodyBegin) {
            t.at = (op - 1)->begin;
            return t;
        }
        // The last kept tag starting at or before local.
        auto it = std::upper_bound(sc.tags.begin(), sc.tags.end(), local,
                                   [](size_t at, const PartTag& tag) { return at < tag.begin; });
        size_t after = sc.bodyBegin;  // local is past every kept tag before it
        if (it != sc.tags.begin()) {
            const PartTag& tag = *(it - 1);
            if (local < tag.end) {
                if (!tag.closing) {
                    t.element = true;
                    t.tag = static_cast<size_t>((it - 1) - sc.tags.begin());
                    return t;
                }
                local = std::min<size_t>(tag.end, sc.bodyEnd);
                t.at = TextBoundary(s, sc.bodyBegin, local);
                return t;
            }
            after = std::max<size_t>(after, tag.end);
        }
        // A tag the scan did not keep: it holds no attribute, so the anchor
        // goes before it as it would for a kept one, or after a closing tag.
        size_t begin = 0, end = 0;
        if (UnkeptTagAround(s, after, local, begin, end)) {
            if (s[begin + 1] != '/') {
                t.at = begin;
                return t;
            }
            local = std::min(end, sc.bodyEnd);
        }
        t.at = TextBoundary(s, sc.bodyBegin, local);
        return t;
    }

    // Where fragment fid's key plus off lands; false when nowhere.
    bool LocatePlace(uint64_t fid, uint64_t off, size_t& part, size_t& local) const {
        const std::vector<Fragment>& frags = *in_.fragments;
        if (fid >= frags.size()) return false;
        const uint64_t key = frags[static_cast<size_t>(fid)].insertAt;
        return off <= UINT64_MAX - key && Locate(key + off, part, local);
    }

    void FindPlaces() {
        for (const std::pair<uint64_t, uint64_t>& p : in_.places) {
            size_t where = 0, local = 0;
            Target t;
            t.part = SIZE_MAX;
            if (LocatePlace(p.first, p.second, where, local)) t = Resolve(where, local, p.first, p.second);
            if (t.part != SIZE_MAX && t.element) placeElementIds_.emplace(std::make_pair(t.part, t.tag), std::string());
            places_.push_back(t);
        }
    }

    std::vector<std::string> PlaceIds() const {
        std::vector<std::string> ids;
        ids.reserve(places_.size());
        for (const Target& t : places_) {
            std::string id;
            if (t.part != SIZE_MAX) {
                const auto& index = t.element ? elementTarget_ : anchorTarget_;
                const auto target = index.find(TargetKey(t));
                if (target != index.end()) {
                    id = targetIds_[target->second];
                } else if (t.element) {
                    id = placeElementIds_.at({t.part, t.tag});
                }
            }
            ids.push_back(std::move(id));
        }
        return ids;
    }

    void PlaceLinks() {
        linkTargets_.assign(parts_.size(), {});
        for (size_t part = 0; part < parts_.size(); ++part) {
            const std::string& s = parts_[part];
            for (const PartTag& tag : scans_[part].tags) {
                if ((tag.marks & kHasKf8Url) == 0) continue;
                for (const PartAttr& a : scans_[part].AttrsOf(tag)) {
                    if (!a.hasValue || !StartsWith(s, a.valueBegin, a.valueEnd, kPosFid)) continue;
                    size_t target = SIZE_MAX;
                    uint64_t fid = 0, off = 0;
                    size_t stop = 0;
                    const size_t fidAt = a.valueBegin + Length(kPosFid);
                    size_t where = 0, local = 0;
                    if (Base32Prefix(s, fidAt, a.valueEnd, fid, stop) &&
                        StartsWith(s, stop, a.valueEnd, kPosOff) &&
                        Base32Prefix(s, stop + Length(kPosOff), a.valueEnd, off, stop) &&
                        LocatePlace(fid, off, where, local)) {
                        target = AddTarget(Resolve(where, local, fid, off));
                    }
                    linkTargets_[part].emplace_back(a.valueBegin, target);
                }
            }
        }
    }

    // A target's key in elementTarget_ or anchorTarget_.
    static uint64_t TargetKey(const Target& t) {
        return (uint64_t{t.part} << 32) | (t.element ? t.tag : t.at);  // both below 2^32
    }

    size_t AddTarget(const Target& t) {
        auto& index = t.element ? elementTarget_ : anchorTarget_;
        const uint64_t key = TargetKey(t);
        auto found = index.find(key);
        if (found != index.end()) return found->second;
        targets_.push_back(t);
        index[key] = targets_.size() - 1;
        return targets_.size() - 1;
    }

    // Ids in document order: existing ids, then those made for targets.
    void AssignIds() {
        // One entry per id and per target: no rehash while they go in.
        size_t ids = targets_.size();
        for (const PartScan& sc : scans_) {
            for (const PartTag& t : sc.tags) ids += t.idAttr >= 0 ? 1 : 0;
        }
        used_.reserve(ids);
        targetIds_.assign(targets_.size(), std::string());
        elementsOf_.assign(parts_.size(), {});
        anchorsOf_.assign(parts_.size(), {});
        for (size_t k = 0; k < targets_.size(); ++k) {
            const Target& t = targets_[k];
            (t.element ? elementsOf_ : anchorsOf_)[t.part].emplace_back(t.element ? t.tag : t.at, k);
        }
        for (auto& list : elementsOf_) std::sort(list.begin(), list.end());
        for (auto& list : anchorsOf_) std::sort(list.begin(), list.end());
        for (size_t part = 0; part < parts_.size(); ++part) {
            const std::string& s = parts_[part];
            const PartScan& sc = scans_[part];
            // Anchors of this part by position, merged with the elements.
            const std::vector<std::pair<size_t, size_t>>& anchors = anchorsOf_[part];
            const std::vector<std::pair<size_t, size_t>>& elements = elementsOf_[part];
            size_t nextElement = 0;
            size_t next = 0;
            const size_t first = sc.bodyTag != SIZE_MAX ? sc.bodyTag : 0;
            for (size_t k = first; k < sc.tags.size(); ++k) {
                const PartTag& tag = sc.tags[k];
                if (tag.begin > sc.bodyEnd) break;
                for (; next < anchors.size() && anchors[next].first <= tag.begin; ++next) AddAnchor(part, anchors[next]);
                if (tag.closing || (tag.begin < sc.bodyBegin && k != sc.bodyTag)) continue;
                const PartAttr* id = AttrAt(part, tag.idAttr);
                while (nextElement < elements.size() && elements[nextElement].first < k) ++nextElement;
                const bool isTarget = nextElement < elements.size() && elements[nextElement].first == k;
                const size_t target = isTarget ? elements[nextElement].second : SIZE_MAX;
                bool linked = false;
                if (id != nullptr) {
                    const std::string original = s.substr(id->valueBegin, id->valueEnd - id->valueBegin);
                    const std::string final = Unique(original);
                    if (final != original) edits_[part].push_back(Edit{id->valueBegin, id->valueEnd, final});
                    sameIds_[part].try_emplace(original, final);
                    const auto place = placeElementIds_.find({part, k});
                    if (place != placeElementIds_.end()) place->second = final;
                    if (isTarget && IsLinkableId(final)) {
                        targetIds_[target] = final;
                        linked = true;
                    }
                }
                if (!linked && isTarget) {
                    const Target& t = targets_[target];
                    const PartAttr* aid = id == nullptr ? AttrAt(part, tag.aidAttr) : nullptr;
                    std::string aidValue;
                    if (aid != nullptr) aidValue = s.substr(aid->valueBegin, aid->valueEnd - aid->valueBegin);
                    if (aid != nullptr && !IsLinkableId(aidValue)) aid = nullptr;
                    std::string final;
                    if (aid != nullptr || (k == sc.bodyTag && id == nullptr)) {
                        // The body becomes a <div>: it carries the id itself.
                        final = Unique(aid != nullptr ? "aid-" + aidValue : AnchorName(t));
                        edits_[part].push_back(Edit{tag.nameEnd, tag.nameEnd, " id=\"" + final + "\""});
                    } else {
                        // Before the element; the body's own anchor opens its <div>.
                        final = Unique(AnchorName(t));
                        const size_t at = k == sc.bodyTag ? sc.bodyBegin : tag.begin;
                        edits_[part].push_back(Edit{at, at, "<a id=\"" + final + "\"></a>"});
                    }
                    targetIds_[target] = final;
                }
            }
            for (; next < anchors.size(); ++next) AddAnchor(part, anchors[next]);
        }
    }

    static std::string AnchorName(const Target& t) {
        return "kf8-" + std::to_string(t.fid) + "-" + std::to_string(t.off);
    }

    void AddAnchor(size_t part, const std::pair<size_t, size_t>& anchor) {
        const std::string final = Unique(AnchorName(targets_[anchor.second]));
        edits_[part].push_back(Edit{anchor.first, anchor.first, "<a id=\"" + final + "\"></a>"});
        targetIds_[anchor.second] = final;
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
    bool UrlPath(const std::string& s, size_t b, size_t e, std::string& path) {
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
    void RewriteCss(const std::string& s, size_t b, size_t e, const char* urlQuote, std::vector<Edit>& edits) {
        size_t at = b;
        while (at < e) {
            // Searched in [at, e) only: a style attribute without url()
            // costs its own bytes, not the rest of the part.
            const size_t u = std::string_view(s.data(), e).find("url(", at);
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
                const std::string text = std::string("url(") + urlQuote + EscapeUrlPath(path, quoting) + urlQuote + ")";
                edits.push_back(Edit{u, close + 1, text});
                at = close + 1;
            } else {
                at = u + 4;
            }
        }
    }

    // `&name;` of HTML 4 beyond XML's five becomes `&#N;` in [from, to):
    // the same character for an HTML reader, and the page reads as XML too.
    static void NumericReferences(const std::string& s, size_t from, size_t to, std::vector<Edit>& edits) {
        // Bounded to [from, to): a search to the part's end from every tag
        // would make a part without '&' cost its size per tag.
        const auto next = [&s, to](size_t at) {
            const void* found = at < to ? memchr(s.data() + at, '&', to - at) : nullptr;
            return found == nullptr ? to : static_cast<size_t>(static_cast<const char*>(found) - s.data());
        };
        for (size_t at = next(from); at < to; at = next(at + 1)) {
            size_t end = at + 1;
            while (end < to && end - at <= kMaxEntityName &&
                   ((s[end] >= 'a' && s[end] <= 'z') || (s[end] >= 'A' && s[end] <= 'Z') || (s[end] >= '0' && s[end] <= '9'))) {
                ++end;
            }
            uint32_t codePoint = 0;
            if (end >= to || s[end] != ';' || !HtmlEntityCodePoint(s.data() + at + 1, end - at - 1, codePoint)) continue;
            edits.push_back(Edit{at, end + 1, "&#" + std::to_string(codePoint) + ";"});
        }
    }

    // The text between a part's tags; the text of style and script elements
    // (which holds no tags) is left as it is.
    void NumericReferencesInText(size_t part) {
        const std::string& s = parts_[part];
        const PartScan& sc = scans_[part];
        size_t from = 0;
        bool raw = false;
        for (size_t k = 0; k <= sc.tags.size(); ++k) {
            const size_t to = k < sc.tags.size() ? sc.tags[k].begin : s.size();
            if (!raw && from < to) NumericReferences(s, from, to, edits_[part]);
            if (k == sc.tags.size()) break;
            const PartTag& tag = sc.tags[k];
            raw = !tag.closing && (NameIs(s, tag.nameBegin, tag.nameEnd, "style") || NameIs(s, tag.nameBegin, tag.nameEnd, "script"));
            from = tag.end;
        }
    }

    void RewriteReferences() {
        for (size_t part = 0; part < parts_.size(); ++part) {
            NumericReferencesInText(part);
            const std::string& s = parts_[part];
            const PartScan& sc = scans_[part];
            std::vector<Edit>& edits = edits_[part];
            size_t nextLink = 0;
            for (const PartRegion& r : sc.styles) RewriteCss(s, r.begin, r.end, "\"", edits);
            for (size_t k = 0; k < sc.tags.size(); ++k) {
                const PartTag& tag = sc.tags[k];
                if (tag.closing || tag.marks == 0) continue;
                const bool inHead = tag.begin >= sc.headBegin && tag.end <= sc.headEnd;
                if (inHead && NameIs(s, tag.nameBegin, tag.nameEnd, "link")) {
                    const PartAttr* href = AttrAt(part, tag.hrefAttr);
                    uint64_t flow = 0;
                    size_t stop = 0;
                    if (href != nullptr && StartsWith(s, href->valueBegin, href->valueEnd, kFlowUrl)) {
                        if (Base32Prefix(s, href->valueBegin + Length(kFlowUrl), href->valueEnd, flow, stop) && flow > 0 &&
                            flow < in_.flows.size() && styleFlowSet_.insert(flow).second) {
                            styleFlows_.push_back(flow);
                        }
                        edits.push_back(Edit{tag.begin, tag.end, std::string()});
                        continue;
                    }
                }
                for (const PartAttr& a : sc.AttrsOf(tag)) {
                    if (!a.hasValue) continue;
                    if (StartsWith(s, a.valueBegin, a.valueEnd, kPosLink)) {
                        // Links come in the order PlaceLinks met them.
                        const std::vector<std::pair<uint32_t, size_t>>& links = linkTargets_[part];
                        while (nextLink < links.size() && links[nextLink].first < a.valueBegin) ++nextLink;
                        const size_t t = nextLink < links.size() && links[nextLink].first == a.valueBegin
                                             ? links[nextLink].second
                                             : SIZE_MAX;
                        edits.push_back(Edit{a.valueBegin, a.valueEnd, "#" + (t == SIZE_MAX ? std::string() : targetIds_[t])});
                        continue;
                    }
                    std::string path;
                    const char around = s[a.valueBegin - 1];  // the quote, or what stands before the value
                    const bool quoted = around == '"' || around == '\'';
                    if (UrlPath(s, a.valueBegin, a.valueEnd, path)) {
                        const UrlQuoting quoting = quoted ? UrlQuoting::kQuoted : UrlQuoting::kUnquoted;
                        edits.push_back(Edit{a.valueBegin, a.valueEnd, EscapeUrlPath(path, quoting)});
                        continue;
                    }
                    if (NameIs(s, a.nameBegin, a.nameEnd, "style")) {
                        RewriteCss(s, a.valueBegin, a.valueEnd, around == '"' ? "'" : around == '\'' ? "\"" : "", edits);
                        continue;
                    }
                    if (NameIs(s, a.nameBegin, a.nameEnd, "href") && a.valueEnd > a.valueBegin &&
                        s[a.valueBegin] == '#') {
                        // A link inside the part keeps naming the part's own element.
                        auto same = sameIds_[part].find(s.substr(a.valueBegin + 1, a.valueEnd - a.valueBegin - 1));
                        if (same != sameIds_[part].end() && same->second != same->first) {
                            edits.push_back(Edit{a.valueBegin, a.valueEnd, "#" + same->second});
                        }
                    }
                }
            }
        }
    }

    void WriteStyleFlow(uint64_t flow, std::string& out) {
        const ByteView v = in_.flows[static_cast<size_t>(flow)];
        const std::string css(reinterpret_cast<const char*>(v.data), v.size);
        std::vector<Edit> edits;
        RewriteCss(css, 0, css.size(), "\"", edits);
        std::string text;
        Emit(css, 0, css.size(), edits, text);
        if (in_.styleText != nullptr) {
            std::string written;
            in_.styleText(text.data(), text.size(), written);
            text.swap(written);
        }
        out += "<style type=\"text/css\">";
        if (text.find('<') != std::string::npos || text.find('&') != std::string::npos) {
            // In a CDATA section, behind CSS comments so that an HTML
            // parser reads the same rules.
            out += "/*<![CDATA[*/";
            size_t at = 0;
            for (size_t e = text.find("]]>"); e != std::string::npos; e = text.find("]]>", at)) {
                out.append(text, at, e + 2 - at);
                out += "]]><![CDATA[";
                at = e + 2;
            }
            out.append(text, at, std::string::npos);
            out += "/*]]>*/";
        } else {
            out += text;
        }
        out += "</style>\n";
    }

    // What Write produces at most when the ranges it copies from each part
    // do not overlap (they never do in a well-formed part): every part byte
    // once, every edit's text, each stylesheet flow with its CDATA breaks,
    // and the fixed markup. A bound that is too small only costs a regrowth.
    size_t WrittenBound() const {
        uint64_t total = 1024;
        for (size_t part = 0; part < parts_.size(); ++part) {
            total += parts_[part].size() + sizeof "<div></div>\n" + 1;
            for (const Edit& e : edits_[part]) total += e.text.size();
        }
        for (uint64_t flow : styleFlows_) {
            // A rewritten url() is far shorter than this; "]]>" grows fivefold.
            total += 5 * uint64_t{in_.flows[static_cast<size_t>(flow)].size} + 256;
        }
        return static_cast<size_t>(std::min<uint64_t>(total, SIZE_MAX / 2));
    }

    void Write(std::string& out, size_t& headContentAt) {
        const size_t bound = WrittenBound();
        out.reserve(bound);
        out += "\n<html";
        if (!parts_.empty() && scans_[0].htmlTag != SIZE_MAX) {
            const PartTag& h = scans_[0].tags[scans_[0].htmlTag];
            Emit(parts_[0], h.nameEnd, h.attrsEnd, edits_[0], out);
        } else {
            out += " xmlns=\"http://www.w3.org/1999/xhtml\"";
        }
        out += ">\n<head>";
        headContentAt = out.size();
        if (!parts_.empty()) Emit(parts_[0], scans_[0].headBegin, scans_[0].headEnd, edits_[0], out);
        out += "\n";
        for (uint64_t flow : styleFlows_) WriteStyleFlow(flow, out);
        for (size_t part = 1; part < parts_.size(); ++part) {
            const PartScan& sc = scans_[part];
            for (size_t k = 0; k < sc.tags.size(); ++k) {
                const PartTag& t = sc.tags[k];
                // Tags are in order: none after the head's end lies inside it.
                if (t.begin >= sc.headEnd) break;
                if (t.closing || t.begin < sc.headBegin || t.end > sc.headEnd ||
                    !NameIs(parts_[part], t.nameBegin, t.nameEnd, "style")) {
                    continue;
                }
                if (parts_[part][t.end - 2] == '/') continue;
                const size_t close = FindClosing(parts_[part], t.end, "style");
                const size_t end = FindFrom(parts_[part], close, ">");
                if (end >= parts_[part].size()) continue;
                Emit(parts_[part], t.begin, end + 1, edits_[part], out);
                out += "\n";
            }
        }
        out += "</head>\n<body>\n";
        for (size_t part = 0; part < parts_.size(); ++part) {
            const PartScan& sc = scans_[part];
            out += "<div";
            if (sc.bodyTag != SIZE_MAX) {
                const PartTag& b = sc.tags[sc.bodyTag];
                Emit(parts_[part], b.nameEnd, b.attrsEnd, edits_[part], out);
            }
            out += ">";
            Emit(parts_[part], sc.bodyBegin, sc.bodyEnd, edits_[part], out);
            out += "</div>\n";
        }
        out += "</body>\n</html>\n";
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
    for (const std::string& part : input.parts->parts) {
        if (part.size() >= kMaxPartBytes) {
            Kf8Document doc;
            doc.code = MOBI_ERR_INTERNAL;
            return doc;
        }
    }
    return Builder(input).Run();
}
