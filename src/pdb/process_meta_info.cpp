// Record 0's text encoding and full name (the title), and from the EXTH block
// the author (type 100) and the cover's offset from the first image record
// (type 201). The cover picture is written at once; its name becomes entry 0
// of the image name list.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "pdb/pdb_header.h"
#include "pdb/pdb_util.h"

namespace {

constexpr unsigned long kExthPresent = 0x40;
constexpr uint32_t kExthAuthor = 100;
constexpr uint32_t kExthCoverOffset = 201;
constexpr unsigned long kNoCover = 0xFFFFFFFF;
constexpr uint64_t kExthRecordHeader = 8;  // type and length

// "Doe, John" becomes " John Doe": the part after the first comma moves in
// front of the part before it, joined by a space. The length stays.
void ReorderAtFirstComma(std::string& name) {
    const size_t comma = name.find(',');
    if (comma == std::string::npos) return;
    name = name.substr(comma + 1) + ' ' + name.substr(0, comma);
}

// A malloc'd copy of `size` bytes at `at`, zero-terminated. The book gives
// the size, so only what the file holds from `at` is read: bytes past its end
// do not exist, and the value ends where the data ends.
char* ReadBytes(FILE* file, uint64_t fileSize, uint64_t at, uint64_t size, size_t& got) {
    const uint64_t available = at < fileSize ? fileSize - at : 0;
    const size_t want = static_cast<size_t>(size < available ? size : available);
    char* buffer = static_cast<char*>(calloc(want + 1, 1));
    got = 0;
    if (buffer == nullptr) return nullptr;
    if (want > 0) {
        fseek(file, static_cast<long>(at), SEEK_SET);
        got = fread(buffer, 1, want, file);
    }
    return buffer;
}

void Replace(char*& field, char* value) {
    free(field);
    field = value;
}

}  // namespace

int MobiOperator::ProcessMetaInfo() {
    const unsigned long record0Length = LoadSection(0);
    const long start = ftell(bookFile);
    const uint64_t base = start > 0 ? static_cast<uint64_t>(start) : 0;

    unsigned long mobiHeaderLength = 0;
    unsigned long textEncoding = 0;
    fseek(bookFile, start + 20, SEEK_SET);
    PdbUtil::ReadUnsignedLongBE(bookFile, mobiHeaderLength);
    fseek(bookFile, 4, SEEK_CUR);
    PdbUtil::ReadUnsignedLongBE(bookFile, textEncoding);
    record0->textEncoding = static_cast<uint32_t>(textEncoding);

    unsigned long fullNameOffset = 0;
    unsigned long fullNameLength = 0;
    fseek(bookFile, start + 84, SEEK_SET);
    PdbUtil::ReadUnsignedLongBE(bookFile, fullNameOffset);
    PdbUtil::ReadUnsignedLongBE(bookFile, fullNameLength);
    if (fullNameLength != 0) {
        size_t got = 0;
        char* title = ReadBytes(bookFile, bookSize, base + fullNameOffset, fullNameLength, got);
        if (title != nullptr) Replace(record0->title, title);
    }

    unsigned long exthFlags = 0;
    fseek(bookFile, start + 128, SEEK_SET);
    PdbUtil::ReadUnsignedLongBE(bookFile, exthFlags);
    unsigned long coverOffset = kNoCover;
    if ((exthFlags & kExthPresent) == 0) return 0;

    // The EXTH block follows the MOBI header, which starts at offset 16.
    const uint64_t exthStart = base + 16 + mobiHeaderLength;
    char magic[4] = {0, 0, 0, 0};
    fseek(bookFile, static_cast<long>(exthStart), SEEK_SET);
    if (fread(magic, 1, 4, bookFile) != 4 || memcmp(magic, "EXTH", 4) != 0) return 0;

    unsigned long exthCount = 0;
    fseek(bookFile, 4, SEEK_CUR);  // EXTH header length
    PdbUtil::ReadUnsignedLongBE(bookFile, exthCount);

    // The records lie inside record 0; a count announcing more than it holds
    // ends the walk at its end (the file's end for a book without records).
    const uint64_t end = pdbHeader->recordOffsets.empty() ? bookSize : base + record0Length;
    uint64_t at = exthStart + 12;
    for (unsigned long k = 0; k < exthCount && at + kExthRecordHeader <= end; ++k) {
        unsigned long type = 0;
        unsigned long length = 0;
        fseek(bookFile, static_cast<long>(at), SEEK_SET);
        PdbUtil::ReadUnsignedLongBE(bookFile, type);
        PdbUtil::ReadUnsignedLongBE(bookFile, length);
        // The length counts the 8 header bytes; one of 8 or less has no data
        // and the next record follows right behind the length field.
        if (length <= kExthRecordHeader) {
            at += kExthRecordHeader;
            continue;
        }
        const uint64_t dataAt = at + kExthRecordHeader;
        const uint64_t dataLength = length - kExthRecordHeader;
        if (type == kExthCoverOffset && length == 12) {
            PdbUtil::ReadUnsignedLongBE(bookFile, coverOffset);
        } else if (type == kExthAuthor) {
            size_t got = 0;
            char* author = ReadBytes(bookFile, bookSize, dataAt, dataLength, got);
            if (author != nullptr) {
                std::string name(author, got);
                ReorderAtFirstComma(name);
                memcpy(author, name.data(), got);
                Replace(record0->author, author);
            }
        }
        at = dataAt + dataLength;
    }

    if (coverOffset != kNoCover) {
        const uint32_t coverRecord = record0->firstImageIndex + static_cast<uint32_t>(coverOffset);
        std::string coverName;
        if (GenImage(static_cast<int>(coverRecord), coverName) == 0) GetCoverImageName() = coverName;
    }
    return 0;
}
