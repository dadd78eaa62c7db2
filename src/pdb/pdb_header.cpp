#include "pdb/pdb_header.h"

#include "pdb/pdb_util.h"

bool PdbHeader::read(FILE* file) {
    const long start = ftell(file);

    name.assign(32, '\0');
    if (fread(&name[0], 1, 32, file) != 32) { /* short file: zeros remain */ }
    PdbUtil::ReadUnsignedShort(file, attributes);
    fseek(file, 26, SEEK_CUR);  // version, dates, modification number, info offsets

    typeCreator.assign(8, '\0');
    if (fread(&typeCreator[0], 1, 8, file) != 8) { /* short file: zeros remain */ }
    fseek(file, 8, SEEK_CUR);   // unique ID seed, next record list ID

    recordOffsets.clear();
    unsigned short count = 0;
    PdbUtil::ReadUnsignedShort(file, count);
    recordOffsets.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        unsigned long offset = 0;
        PdbUtil::ReadUnsignedLongBE(file, offset);
        recordOffsets.push_back(static_cast<uint32_t>(offset));
        fseek(file, 4, SEEK_CUR);  // record attributes and unique ID
    }
    // Seeks succeed past the end of the file, so the position alone cannot
    // tell a complete list; the file must also hold every byte of it.
    const long end = ftell(file);
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, end, SEEK_SET);
    const long expected = start + 78 + 8L * count;
    return end == expected && size >= expected;
}
