// The newer format keeps its index and flow table record numbers in a MOBI
// header of 264 bytes; older headers stop earlier, and a field beyond the
// header's stated length belongs to whatever follows it (the EXTH block).
#include "kf8/kf8_header.h"

namespace {

const uint64_t kMobiAt = 16;           // the MOBI header follows the PalmDOC header
const uint32_t kFirstKf8Version = 8;   // file version of a KF8 record 0

// Offsets in record 0 (big-endian): the PalmDOC header's text record count
// (16 bits), then the MOBI header's 32-bit fields.
const uint64_t kTextRecordCountAt = 8;
const uint64_t kFileVersionAt = 36;
const uint64_t kFirstResourceAt = 108;
const uint64_t kFdstRecordAt = 192;
const uint64_t kFlowCountAt = 196;
const uint64_t kExtraFlagsAt = 240;
const uint64_t kNcxIndexAt = 244;
const uint64_t kFragmentIndexAt = 248;
const uint64_t kSkeletonIndexAt = 252;
const uint64_t kGuideIndexAt = 260;

// A u32 field at `offset` of record 0 when the MOBI header covers it.
uint32_t Field(ByteView r0, uint64_t end, uint64_t offset, uint32_t absent) {
    uint32_t v = absent;
    if (offset + 4 > end) return absent;
    if (!ReadU32BEAt(r0, offset, v)) return absent;
    return v;
}

}  // namespace

Kf8Header ParseKf8Header(ByteView r0) {
    Kf8Header h;
    uint16_t count = 0;
    if (ReadU16BEAt(r0, kTextRecordCountAt, count)) h.textRecordCount = count;
    if (!r0.Holds(kMobiAt, 8) || r0.data[kMobiAt] != 'M' || r0.data[kMobiAt + 1] != 'O' ||
        r0.data[kMobiAt + 2] != 'B' || r0.data[kMobiAt + 3] != 'I') {
        return h;
    }
    ReadU32BEAt(r0, kMobiAt + 4, h.headerLength);
    const uint64_t end = kMobiAt + uint64_t{h.headerLength};
    h.fileVersion = Field(r0, end, kFileVersionAt, 0);
    h.isKf8 = h.fileVersion >= kFirstKf8Version;
    h.firstResource = Field(r0, end, kFirstResourceAt, kKf8NoRecord);
    h.fdstRecord = Field(r0, end, kFdstRecordAt, kKf8NoRecord);
    h.flowCount = Field(r0, end, kFlowCountAt, 0);
    h.extraFlags = Field(r0, end, kExtraFlagsAt, 0);
    h.ncxIndex = Field(r0, end, kNcxIndexAt, kKf8NoRecord);
    h.fragmentIndex = Field(r0, end, kFragmentIndexAt, kKf8NoRecord);
    h.skeletonIndex = Field(r0, end, kSkeletonIndexAt, kKf8NoRecord);
    h.guideIndex = Field(r0, end, kGuideIndexAt, kKf8NoRecord);
    return h;
}
