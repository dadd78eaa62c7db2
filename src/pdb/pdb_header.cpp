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
    // The entries are read in one go: a seek per entry costs a system call
    // each, 65535 of them for a list that a hostile file announces and does
    // not hold. Bytes the file cannot deliver stay zero, as with the readers.
    std::vector<unsigned char> entries(8 * static_cast<size_t>(count), 0);
    if (count > 0 && fread(entries.data(), 1, entries.size(), file) != entries.size()) { /* short list */ }
    recordOffsets.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* e = &entries[8 * i];  // offset, then attributes and unique ID
        recordOffsets.push_back((static_cast<uint32_t>(e[0]) << 24) | (static_cast<uint32_t>(e[1]) << 16) |
                                (static_cast<uint32_t>(e[2]) << 8) | static_cast<uint32_t>(e[3]));
    }
    // Seeks succeed past the end of the file, so the position alone cannot
    // tell a complete header; the file must also hold every byte of it.
    const long end = ftell(file);
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, end, SEEK_SET);
    const long expected = start + 78 + 8L * count;
    return end == expected && size >= expected;
}
