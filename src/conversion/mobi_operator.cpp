#include "conversion/mobi_operator.h"

#include <new>

#include <sys/stat.h>

#include "conversion/pdb_record0.h"
#include "decompress/huff_decompressor.h"
#include "pdb/pdb_header.h"
#include "platform/read_file.h"

MobiOperator::~MobiOperator() { Destroy(); }

int MobiOperator::Init(const char* bookPath) {
    // Records are read whole with one fread each; a larger buffer saves
    // system calls on the many small header reads (glibc sizes its own
    // buffer by the block size, whatever size is asked for).
    bookBuffer.reset(new (std::nothrow) char[kBookBufferSize]);
    if (bookBuffer == nullptr) return 3;
    bookFile = OpenPositionalFile(bookPath, bookBuffer.get(), kBookBufferSize);
    if (bookFile == nullptr) {
        // Not a regular file (a pipe, a device): read it as a plain stream.
        bookFile = fopen(bookPath, "rb");
        if (bookFile == nullptr) return 1;
        setvbuf(bookFile, bookBuffer.get(), _IOFBF, kBookBufferSize);
    }

    struct stat identity;
    if (stat(bookPath, &identity) == 0) {
        bookIdentityKnown = true;
        bookDevice = static_cast<uint64_t>(identity.st_dev);
        bookInode = static_cast<uint64_t>(identity.st_ino);
    }

    if (fseek(bookFile, 0, SEEK_END) == 0) {
        const long size = ftell(bookFile);
        bookSize = size > 0 ? static_cast<uint64_t>(size) : 0;
    }
    fseek(bookFile, 0, SEEK_SET);

    pdbHeader = new (std::nothrow) PdbHeader();
    if (pdbHeader == nullptr) return 3;
    pdbHeader->read(bookFile);
    if (pdbHeader->typeCreator != std::string("BOOKMOBI", 8)) return 4;

    record0 = new (std::nothrow) PdbRecord0();
    if (record0 == nullptr) return 3;
    imageNames.emplace_back();
    return 0;
}

char* MobiOperator::GetTitle() { return record0 != nullptr ? record0->title : nullptr; }

char* MobiOperator::GetAuthor() { return record0 != nullptr ? record0->author : nullptr; }

std::string& MobiOperator::GetCoverImageName() {
    if (imageNames.empty()) imageNames.emplace_back();
    return imageNames[0];
}

unsigned long MobiOperator::LoadSection(unsigned long index) {
    if (pdbHeader == nullptr) return 0;
    const std::vector<uint32_t>& offsets = pdbHeader->recordOffsets;
    const size_t n = offsets.size();
    if (index >= n) return 0;

    const uint32_t offset = offsets[index];
    fseek(bookFile, static_cast<long>(offset), SEEK_SET);

    // The last record runs to the end of the file; any other to the next
    // offset. Offsets are not checked for order, so the unsigned difference
    // can wrap; either way no more than the file holds is reported.
    uint32_t length = (index == n - 1) ? 0x0FFFFFFFu - offset : offsets[index + 1] - offset;
    if (offset >= bookSize) return 0;
    const uint64_t remaining = bookSize - offset;
    if (length > remaining) length = static_cast<uint32_t>(remaining);
    return length;
}

void MobiOperator::Destroy() {
    if (bookFile != nullptr) {
        fclose(bookFile);
        bookFile = nullptr;
    }
    bookBuffer.reset();
    delete pdbHeader;
    pdbHeader = nullptr;
    delete huffDecompressor;
    huffDecompressor = nullptr;
    delete record0;
    record0 = nullptr;
}
