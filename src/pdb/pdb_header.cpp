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

    // The entry table in one read, no larger than what the file holds from
    // here. A short table reads as zeros, as field by field reads would.
    const long tableAt = ftell(file);
    fseek(file, 0, SEEK_END);
    const long fileSize = ftell(file);
    fseek(file, tableAt, SEEK_SET);
    const size_t tableSize = 8u * count;
    const size_t available = fileSize > tableAt ? static_cast<size_t>(fileSize - tableAt) : 0;
    std::vector<unsigned char> table(tableSize < available ? tableSize : available);
    const size_t got = table.empty() ? 0 : fread(table.data(), 1, table.size(), file);
    recordOffsets.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
        uint32_t offset = 0;
        for (size_t k = 0; k < 4; ++k) {
            const size_t at = 8 * i + k;
            offset = (offset << 8) | (at < got ? table[at] : 0u);
        }
        recordOffsets[i] = offset;
    }
    // Where the field by field reads would have left the position: each
    // offset read stops at the file's end, each skip of 4 goes past it.
    long end = tableAt;
    if (got == tableSize) {
        end += static_cast<long>(tableSize);
    } else {
        const long last = tableAt + static_cast<long>(got);
        for (unsigned i = 0; i < count; ++i) {
            const long left = last > end ? last - end : 0;
            end += (left < 4 ? left : 4) + 4;
        }
    }
    fseek(file, end, SEEK_SET);

    // Seeks succeed past the end of the file, so the position alone cannot
    // tell a complete list; the file must also hold every byte of it.
    const long size = fileSize;
    const long expected = start + 78 + 8L * count;
    return end == expected && size >= expected;
}
