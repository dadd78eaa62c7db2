// The newer format keeps its index and flow table record numbers in a MOBI
// header of 264 bytes; older headers stop earlier, and a field beyond the
// header's stated length belongs to whatever follows it (the EXTH block).
#include "kf8/kf8_header.h"

namespace {

const uint64_t kMobiAt = 16;           // the MOBI header follows the PalmDOC header
const uint32_t kFirstKf8Version = 8;   // file version of a KF8 record 0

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
    if (ReadU16BEAt(r0, 8, count)) h.textRecordCount = count;
    if (!r0.Holds(kMobiAt, 8) || r0.data[kMobiAt] != 'M' || r0.data[kMobiAt + 1] != 'O' ||
        r0.data[kMobiAt + 2] != 'B' || r0.data[kMobiAt + 3] != 'I') {
        return h;
    }
    ReadU32BEAt(r0, kMobiAt + 4, h.headerLength);
    const uint64_t end = kMobiAt + uint64_t{h.headerLength};
    h.fileVersion = Field(r0, end, 36, 0);
    h.isKf8 = h.fileVersion >= kFirstKf8Version;
    h.firstResource = Field(r0, end, 108, kKf8NoRecord);
    h.fdstRecord = Field(r0, end, 192, kKf8NoRecord);
    h.flowCount = Field(r0, end, 196, 0);
    h.extraFlags = Field(r0, end, 240, 0);
    h.ncxIndex = Field(r0, end, 244, kKf8NoRecord);
    h.fragmentIndex = Field(r0, end, 248, kKf8NoRecord);
    h.skeletonIndex = Field(r0, end, 252, kKf8NoRecord);
    h.guideIndex = Field(r0, end, 260, kKf8NoRecord);
    return h;
}
