// Big-endian and little-endian integer readers at a FILE's current position.
// A read that the file cannot satisfy leaves the missing bytes as zero, so a
// truncated book yields definite values rather than garbage.
#pragma once

#include <cstdio>

namespace PdbUtil {
void ReadUnsignedShort(FILE* file, unsigned short& value);
void ReadUnsignedLongBE(FILE* file, unsigned long& value);
void ReadUnsignedLongLE(FILE* file, unsigned long& value);
}  // namespace PdbUtil
