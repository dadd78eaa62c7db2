#include "kf8/ncx_index.h"

#include <utility>

namespace {

constexpr uint64_t kEncodingAt = 28;  // in the index's header record
constexpr uint32_t kUtf8 = 65001;

constexpr uint8_t kTagPosition = 1;
constexpr uint8_t kTagLabel = 3;
constexpr uint8_t kTagDepth = 4;
constexpr uint8_t kTagPlace = 6;
constexpr uint8_t kTagParent = 21;

// Deeper than this reads as this: a level is a small number.
constexpr uint64_t kMaxLevel = 1u << 20;

constexpr size_t kNoParent = SIZE_MAX;

}  // namespace

NcxTable ReadNcx(ByteView header, const Index& index, const std::vector<ByteView>& cncx) {
    NcxTable table;
    uint32_t encoding = kUtf8;
    ReadU32BEAt(header, kEncodingAt, encoding);
    table.labelsUtf8 = encoding == kUtf8;
    const size_t n = index.entries.size();
    if (index.code != MOBI_OK || n == 0) return table;

    // Children by parent, in index order (counted first, then placed).
    std::vector<size_t> parent(n, kNoParent);
    std::vector<size_t> childStart(n + 1, 0);
    for (size_t k = 0; k < n; ++k) {
        const TagValues p = index.Find(index.entries[k], kTagParent);
        if (!p.empty() && p[0] < n && p[0] != k) {
            parent[k] = static_cast<size_t>(p[0]);
            ++childStart[parent[k] + 1];
        }
    }
    for (size_t k = 0; k < n; ++k) childStart[k + 1] += childStart[k];
    std::vector<size_t> children(childStart[n]);
    std::vector<size_t> filled(childStart.begin(), childStart.end() - 1);
    for (size_t k = 0; k < n; ++k) {
        if (parent[k] != kNoParent) children[filled[parent[k]]++] = k;
    }

    // Depth first from every top entry; the stack holds (entry, nesting).
    // Each entry is reached through its one parent, so each is visited at
    // most once and a loop of parents is never entered.
    std::vector<std::pair<size_t, uint64_t>> stack;
    for (size_t root = 0; root < n; ++root) {
        if (parent[root] != kNoParent) continue;
        stack.emplace_back(root, 1);
        while (!stack.empty()) {
            const size_t k = stack.back().first;
            const uint64_t nesting = stack.back().second;
            stack.pop_back();
            const IndexEntry& e = index.entries[k];
            NcxEntry entry;
            const TagValues label = index.Find(e, kTagLabel);
            if (!label.empty()) CncxString(cncx, label[0], entry.label);
            const TagValues position = index.Find(e, kTagPosition);
            if (!position.empty()) {
                entry.hasPosition = true;
                entry.position = position[0];
            }
            const TagValues place = index.Find(e, kTagPlace);
            if (place.size >= 2) {
                entry.hasFidOff = true;
                entry.fid = place[0];
                entry.off = place[1];
            }
            const TagValues depth = index.Find(e, kTagDepth);
            uint64_t level = depth.empty() ? nesting : (depth[0] < kMaxLevel ? depth[0] + 1 : kMaxLevel);
            if (level > kMaxLevel) level = kMaxLevel;
            entry.level = static_cast<uint32_t>(level);
            table.entries.push_back(entry);
            // Pushed last to first, so the first child comes out next.
            for (size_t c = childStart[k + 1]; c > childStart[k]; --c) stack.emplace_back(children[c - 1], nesting + 1);
        }
    }
    return table;
}
