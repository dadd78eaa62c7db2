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

// The parts, each a stretch of one block: their own, built by copying, or
// flow 0 itself when they were built inside it.
class PartList {
public:
    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](size_t k) const {
        return std::string_view(Base() + begins_[k], ends_[k] - begins_[k]);
    }
    void push_back(std::string_view part) {
        begins_.push_back(text_.size());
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
    void StartPart() { begins_.push_back(text_.size()); }
    void EndPart() { ends_.push_back(text_.size()); }
    void Reserve(size_t bytes, size_t parts) {
        text_.reserve(bytes);
        begins_.reserve(parts);
        ends_.reserve(parts);
    }
    // For AssemblePartsInPlace: the parts are [begin, end) of `block`,
    // which must outlive the list.
    void Borrow(const char* block, size_t parts) {
        borrowed_ = block;
        begins_.reserve(parts);
        ends_.reserve(parts);
    }
    void AddPart(size_t begin, size_t end) {
        begins_.push_back(begin);
        ends_.push_back(end);
    }

private:
    const char* Base() const { return borrowed_ != nullptr ? borrowed_ : text_.data(); }

    std::string text_;
    const char* borrowed_ = nullptr;
    std::vector<size_t> begins_;  // where each part begins and ends in the block
    std::vector<size_t> ends_;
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

// The same parts built inside flow 0: each part's skeleton and fragments lie
// back to back there, so the part is a reordering of its own stretch of flow
// 0, made by turning each fragment into its place. No second block of the
// text's size is taken, but flow 0's bytes change: the caller gives it only
// when nothing else reads them as stored. The bytes are changed only when
// the tables pass every check of AssembleParts; otherwise flow 0 stays as it
// is and the result is AssembleParts' own.
AssembledParts AssemblePartsInPlace(char* flow0, size_t size, const std::vector<Skeleton>& skeletons,
                                    const std::vector<Fragment>& fragments);
