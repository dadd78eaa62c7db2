// The parts of a book in the newer format: each skeleton of flow 0 with its
// fragments inserted at their positions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kf8/kf8_index.h"
#include "mobihtml/mobi_service.h"
#include "platform/bytes.h"

// The parts back to back in one block: one allocation, touched once.
class PartList {
public:
    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](size_t k) const {
        const size_t begin = k == 0 ? 0 : ends_[k - 1];
        return std::string_view(text_.data() + begin, ends_[k] - begin);
    }
    void push_back(std::string_view part) {
        text_.append(part.data(), part.size());
        ends_.push_back(text_.size());
    }

    struct Iterator {
        const PartList* list;
        size_t at;
        std::string_view operator*() const { return (*list)[at]; }
        Iterator& operator++() {
            ++at;
            return *this;
        }
        bool operator!=(const Iterator& o) const { return at != o.at; }
    };
    Iterator begin() const { return Iterator{this, 0}; }
    Iterator end() const { return Iterator{this, size()}; }

    // For AssembleParts: the block, and the end of the part being built.
    std::string& Text() { return text_; }
    void EndPart() { ends_.push_back(text_.size()); }
    void Reserve(size_t bytes, size_t parts) {
        text_.reserve(bytes);
        ends_.reserve(parts);
    }

private:
    std::string text_;
    std::vector<size_t> ends_;  // where each part ends in text_
};

struct AssembledParts {
    int code = MOBI_OK;
    PartList parts;
    // Where each part begins in the assembled flow (its skeleton's start):
    // positions that links name fall in [start, start + part size).
    std::vector<uint64_t> starts;
};

// Fragments are taken in order, each skeleton consuming its fragment count.
// A skeleton or fragment outside flow 0, a skeleton that starts before the
// previous part's bytes end (parts would repeat text), an insert position outside its
// growing part, or more fragments asked for than the index holds gives
// MOBI_ERR_BAD_INDEX.
AssembledParts AssembleParts(ByteView flow0, const std::vector<Skeleton>& skeletons,
                             const std::vector<Fragment>& fragments);
