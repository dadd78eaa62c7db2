// The newer format keeps its index and flow table record numbers in a MOBI
// header of 264 bytes; older headers stop earlier, and a field beyond the
// header's stated length belongs to whatever follows it (the EXTH block).
#include "kf8/kf8_header.h"

namespace {

const uint64_t kMobiAt = 16;           // the MOBI header follows the PalmDOC header
const uint32_t kFirstKf8Version = 8;   // file version of a KF8 record 0

// Offsets in record 0 (big-endian) of the MOBI header's 32-bit fields.
const uint64_t kFileVersionAt = 36;
const uint64_t kFirstResourceAt = 108;
const uint64_t kFdstRecordAt = 192;
const uint64_t kFlowCountAt = 196;
const uint64_t kExtraFlagsAt = 240;
const uint64_t kNcxIndexAt = 244;
const uint64_t kFragmentIndexAt = 248;
const uint64_t kSkeletonIndexAt = 252;
const uint64_t kGuideIndexAt = 260;

// True when the MOBI header (up to `end`) and record 0 cover the u32 field at `offset`.
bool Covers(ByteView r0, uint64_t end, uint64_t offset) { return offset + 4 <= end && r0.Holds(offset, 4); }

// A u32 field at `offset` of record 0 when the MOBI header covers it.
uint32_t Field(ByteView r0, uint64_t end, uint64_t offset, uint32_t absent) {
    return Covers(r0, end, offset) ? ReadU32BE(r0.data + offset) : absent;
}

}  // namespace

Kf8Header ParseKf8Header(ByteView r0, const Kf8SharedFields& shared) {
    Kf8Header h;
    if (!r0.Holds(kMobiAt, 8) || r0.data[kMobiAt] != 'M' || r0.data[kMobiAt + 1] != 'O' ||
        r0.data[kMobiAt + 2] != 'B' || r0.data[kMobiAt + 3] != 'I') {
        return h;
    }
    h.headerLength = shared.mobiHeaderLength;
    const uint64_t end = kMobiAt + uint64_t{h.headerLength};
    h.fileVersion = Covers(r0, end, kFileVersionAt) ? shared.fileVersion : 0;
    h.isKf8 = h.fileVersion >= kFirstKf8Version;
    h.firstResource = Covers(r0, end, kFirstResourceAt) ? shared.firstResource : kKf8NoRecord;
    h.fdstRecord = Field(r0, end, kFdstRecordAt, kKf8NoRecord);
    h.flowCount = Field(r0, end, kFlowCountAt, 0);
    h.extraFlags = Covers(r0, end, kExtraFlagsAt) ? shared.extraData : 0;
    h.ncxIndex = Field(r0, end, kNcxIndexAt, kKf8NoRecord);
    h.fragmentIndex = Field(r0, end, kFragmentIndexAt, kKf8NoRecord);
    h.skeletonIndex = Field(r0, end, kSkeletonIndexAt, kKf8NoRecord);
    h.guideIndex = Field(r0, end, kGuideIndexAt, kKf8NoRecord);
    return h;
}
