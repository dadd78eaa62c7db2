// Flow 0 stores each part as its skeleton (the file's markup with empty
// slots) followed by the fragments that fill it. A fragment's key is an
// absolute position in the assembled flow, so inside a part it is taken
// relative to the skeleton's start, with the earlier fragments of the part
// already in place.
#include "kf8/kf8_assemble.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "mobihtml/mobi_service.h"
#include "platform/memory_hints.h"

namespace {

// Inserting moves the rest of the part; a hostile index that places many
// fragments at the front of a large part would move it again and again.
// Real parts are small and fill their slots front to back, so the bytes
// moved stay near the flow's size; beyond this many times it (plus a floor)
// the index is refused.
const uint64_t kMoveFactor = 64;
const uint64_t kMoveFloor = uint64_t{64} << 20;

}  // namespace

AssembledParts AssembleParts(ByteView flow0, const std::vector<Skeleton>& skeletons,
                             const std::vector<Fragment>& fragments) {
    AssembledParts out;
    const uint64_t moveBudget = kMoveFactor * uint64_t{flow0.size} + kMoveFloor;
    uint64_t moved = 0;
    size_t next = 0;      // the next fragment
    uint64_t consumed = 0;  // flow 0 is read front to back: parts never share bytes
    // The parts' whole size, so that they take one block, its pages touched
    // in one go rather than a fault at a time. Parts never share bytes of
    // flow 0, so it is at most flow 0's size (what the loop below refuses
    // is only counted as far as that).
    uint64_t total = 0;
    const auto add = [&total, &flow0](uint64_t n) { total = n > flow0.size - total ? flow0.size + 1 : total + n; };
    for (size_t k = 0, frag = 0; k < skeletons.size() && total <= flow0.size; ++k) {
        add(skeletons[k].length);
        for (uint64_t n = 0; n < skeletons[k].fragmentCount && frag < fragments.size() && total <= flow0.size; ++n) {
            add(fragments[frag++].length);
        }
    }
    out.parts.Reserve(static_cast<size_t>(std::min<uint64_t>(total, flow0.size)), skeletons.size());
    std::string& text = out.parts.Text();
    if (text.capacity() > 0) {
        AdviseHugePages(&text[0], text.capacity());
        PrefaultRoom(&text[0], text.capacity());
    }
    out.starts.reserve(skeletons.size());
    for (const Skeleton& s : skeletons) {
        if (s.start < consumed || !flow0.Holds(s.start, s.length) || s.fragmentCount > fragments.size() - next) {
            return AssembledParts{MOBI_ERR_BAD_INDEX, {}, {}};
        }
        uint64_t size = s.length;
        for (uint64_t k = 0; k < s.fragmentCount; ++k) {
            const uint64_t length = fragments[next + k].length;
            if (length > flow0.size) return AssembledParts{MOBI_ERR_BAD_INDEX, {}, {}};
            size += length;
            if (size > flow0.size) return AssembledParts{MOBI_ERR_BAD_INDEX, {}, {}};
        }
        // The part is built at the block's end: an insertion moves only the
        // rest of this part.
        const size_t partAt = text.size();
        out.parts.StartPart();
        text.append(reinterpret_cast<const char*>(flow0.data + s.start), static_cast<size_t>(s.length));
        uint64_t p = s.start + s.length;
        for (uint64_t k = 0; k < s.fragmentCount; ++k, ++next) {
            const Fragment& f = fragments[next];
            const size_t partSize = text.size() - partAt;
            if (!flow0.Holds(p, f.length) || f.insertAt < s.start || f.insertAt - s.start > partSize) {
                return AssembledParts{MOBI_ERR_BAD_INDEX, {}, {}};
            }
            const uint64_t at = f.insertAt - s.start;
            moved += partSize - at;
            if (moved > moveBudget) return AssembledParts{MOBI_ERR_BAD_INDEX, {}, {}};
            text.insert(partAt + static_cast<size_t>(at), reinterpret_cast<const char*>(flow0.data + p),
                        static_cast<size_t>(f.length));
            p += f.length;
        }
        consumed = p;
        out.parts.EndPart();
        out.starts.push_back(s.start);
    }
    out.code = MOBI_OK;
    return out;
}

namespace {

// The checks of AssembleParts, made without building anything: true when
// every part can be built; `scratch` is then the most bytes one turn puts
// aside.
bool PartsFit(uint64_t flowSize, const std::vector<Skeleton>& skeletons, const std::vector<Fragment>& fragments,
              uint64_t& scratch) {
    const uint64_t moveBudget = kMoveFactor * flowSize + kMoveFloor;
    const auto holds = [flowSize](uint64_t offset, uint64_t length) {
        return offset <= flowSize && length <= flowSize - offset;
    };
    uint64_t moved = 0;
    size_t next = 0;
    uint64_t consumed = 0;
    scratch = 0;
    for (const Skeleton& s : skeletons) {
        if (s.start < consumed || !holds(s.start, s.length) || s.fragmentCount > fragments.size() - next) return false;
        uint64_t size = s.length;
        for (uint64_t k = 0; k < s.fragmentCount; ++k) {
            const uint64_t length = fragments[next + k].length;
            if (length > flowSize) return false;
            size += length;
            if (size > flowSize) return false;
        }
        uint64_t partSize = s.length;
        uint64_t p = s.start + s.length;
        for (uint64_t k = 0; k < s.fragmentCount; ++k, ++next) {
            const Fragment& f = fragments[next];
            if (!holds(p, f.length) || f.insertAt < s.start || f.insertAt - s.start > partSize) return false;
            const uint64_t tail = partSize - (f.insertAt - s.start);
            moved += tail;
            if (moved > moveBudget) return false;
            scratch = std::max(scratch, std::min(tail, f.length));
            partSize += f.length;
            p += f.length;
        }
        consumed = p;
    }
    return true;
}

// Bytes [at, mid) and [mid, end) of `b` swapped, the shorter side put aside
// in `scratch` and the longer moved once.
void Turn(char* b, size_t at, size_t mid, size_t end, char* scratch) {
    const size_t left = mid - at, right = end - mid;
    if (left == 0 || right == 0) return;
    if (right <= left) {
        memcpy(scratch, b + mid, right);
        memmove(b + at + right, b + at, left);
        memcpy(b + at, scratch, right);
    } else {
        memcpy(scratch, b + at, left);
        memmove(b + at, b + mid, right);
        memcpy(b + at + right, scratch, left);
    }
}

}  // namespace

AssembledParts AssemblePartsInPlace(char* flow0, size_t size, const std::vector<Skeleton>& skeletons,
                                    const std::vector<Fragment>& fragments) {
    uint64_t scratchBytes = 0;
    if (!PartsFit(size, skeletons, fragments, scratchBytes)) {
        return AssembleParts(ByteView(flow0, size), skeletons, fragments);
    }
    // At most the largest part: small, and reused by every turn.
    std::unique_ptr<char[]> scratch(new char[static_cast<size_t>(scratchBytes) + 1]);
    AssembledParts out;
    out.parts.Borrow(flow0, skeletons.size());
    out.starts.reserve(skeletons.size());
    size_t next = 0;
    for (const Skeleton& s : skeletons) {
        // The part built so far is [start, p); the next fragment follows it.
        const size_t start = static_cast<size_t>(s.start);
        size_t p = start + static_cast<size_t>(s.length);
        for (uint64_t k = 0; k < s.fragmentCount; ++k, ++next) {
            const Fragment& f = fragments[next];
            const size_t end = p + static_cast<size_t>(f.length);
            Turn(flow0, start + static_cast<size_t>(f.insertAt - s.start), p, end, scratch.get());
            p = end;
        }
        out.parts.AddPart(start, p);
        out.starts.push_back(s.start);
    }
    out.code = MOBI_OK;
    return out;
}
