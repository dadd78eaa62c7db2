// The parts of a book in the newer format: each skeleton of flow 0 with its
// fragments inserted at their positions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kf8/kf8_index.h"
#include "mobihtml/mobi_service.h"
#include "platform/bytes.h"

struct AssembledParts {
    int code = MOBI_OK;
    std::vector<std::string> parts;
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
