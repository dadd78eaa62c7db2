/*
 * Each value is built from its bytes with shifts, so the result does not depend on the host's byte
 * order.
 */
#include "pdb/pdb_util.h"

namespace PdbUtil {

void ReadUnsignedShort(FILE* file, unsigned short& value) {
    unsigned char b[2] = {0, 0};
    if (fread(b, 1, 2, file) != 2) { /* missing bytes stay zero */ }
    // A file that ends after the single byte 0x12 gives 0x1200, because the missing byte is the
    // low one.
    value = static_cast<unsigned short>((b[0] << 8) | b[1]);
}

void ReadUnsignedLongBE(FILE* file, unsigned long& value) {
    unsigned char b[4] = {0, 0, 0, 0};
    if (fread(b, 1, 4, file) != 4) { /* missing bytes stay zero */ }
    value = (static_cast<unsigned long>(b[0]) << 24) | (static_cast<unsigned long>(b[1]) << 16) |
            (static_cast<unsigned long>(b[2]) << 8) | static_cast<unsigned long>(b[3]);
}

void ReadUnsignedLongLE(FILE* file, unsigned long& value) {
    unsigned char b[4] = {0, 0, 0, 0};
    if (fread(b, 1, 4, file) != 4) { /* missing bytes stay zero */ }
    // The last byte read is the highest: 01 02 00 00 gives 0x0201, or 513.
    value = (static_cast<unsigned long>(b[3]) << 24) | (static_cast<unsigned long>(b[2]) << 16) |
            (static_cast<unsigned long>(b[1]) << 8) | static_cast<unsigned long>(b[0]);
}

}  // namespace PdbUtil
