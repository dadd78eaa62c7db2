#include "conversion/mobi_operator.h"

#include <new>

#include <sys/stat.h>

#include "conversion/pdb_record0.h"
#include "mobihtml/mobi_service.h"
#include "decompress/huff_decompressor.h"
#include "pdb/pdb_header.h"
#include "pdb/record_list.h"
#include "platform/read_file.h"

MobiOperator::~MobiOperator() { Destroy(); }

int MobiOperator::Init(const char* bookPath) {
    if (bookPath == nullptr) return MOBI_ERR_OPEN;
    // Records are read whole with one fread each; a larger buffer saves
    // system calls on the many small header reads (glibc sizes its own
    // buffer by the block size, whatever size is asked for).
    bookBuffer.reset(new (std::nothrow) char[kBookBufferSize]);
    if (bookBuffer == nullptr) return MOBI_ERR_STATE;
    FileIdentity identity;
    bookFile = OpenPositionalFile(bookPath, bookBuffer.get(), kBookBufferSize, &identity);
    if (bookFile != nullptr) {
        bookIdentityKnown = true;
    } else {
        // Not a regular file (a pipe, a device): read it as a plain stream.
        bookFile = fopen(bookPath, "rb");
        if (bookFile == nullptr) return MOBI_ERR_OPEN;
        setvbuf(bookFile, bookBuffer.get(), _IOFBF, kBookBufferSize);
        struct stat st;
        if (fstat(fileno(bookFile), &st) == 0) {
            bookIdentityKnown = true;
            identity.device = static_cast<uint64_t>(st.st_dev);
            identity.inode = static_cast<uint64_t>(st.st_ino);
        }
        if (fseek(bookFile, 0, SEEK_END) == 0) {
            const long size = ftell(bookFile);
            identity.size = size > 0 ? static_cast<uint64_t>(size) : 0;
        }
        fseek(bookFile, 0, SEEK_SET);
    }
    // The identity of the descriptor read from, not of whatever the path
    // names by the time it is looked at again.
    bookDevice = identity.device;
    bookInode = identity.inode;
    bookSize = identity.size;
    bookDescriptor = identity.descriptor;

    pdbHeader = new (std::nothrow) PdbHeader();
    if (pdbHeader == nullptr) return MOBI_ERR_STATE;
    pdbHeader->read(bookFile);
    pdbHeader->recordLengths = RecordLengths(pdbHeader->recordOffsets, bookSize);
    if (pdbHeader->typeCreator != std::string("BOOKMOBI", 8)) return MOBI_ERR_NOT_MOBI;

    record0 = new (std::nothrow) PdbRecord0();
    if (record0 == nullptr) return MOBI_ERR_STATE;
    imageNames.emplace_back();
    return MOBI_OK;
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
    if (index >= offsets.size()) return 0;
    fseek(bookFile, static_cast<long>(offsets[index]), SEEK_SET);
    return SectionLength(index);
}

unsigned long MobiOperator::SectionLength(unsigned long index) const {
    if (pdbHeader == nullptr) return 0;
    const std::vector<uint32_t>& offsets = pdbHeader->recordOffsets;
    if (index >= offsets.size()) return 0;
    // A record ends where the next begins (the last at the end of the file);
    // one whose successor starts before it, or that starts inside an earlier
    // record other than record 0, holds nothing.
    const std::vector<uint64_t>& lengths = pdbHeader->recordLengths;
    if (lengths.size() == offsets.size()) return static_cast<unsigned long>(lengths[index]);
    return static_cast<unsigned long>(RecordLength(offsets, index, bookSize));
}

size_t MobiOperator::ReadSection(unsigned long index, std::vector<uint8_t>& bytes) {
    const unsigned long length = LoadSection(index);
    bytes.resize(length);
    const size_t got = length > 0 ? fread(bytes.data(), 1, length, bookFile) : 0;
    bytes.resize(got);
    return got;
}

void MobiOperator::Destroy() {
    if (bookFile != nullptr) {
        fclose(bookFile);
        bookFile = nullptr;
    }
    bookDescriptor = -1;
    bookBuffer.reset();
    delete pdbHeader;
    pdbHeader = nullptr;
    delete huffDecompressor;
    huffDecompressor = nullptr;
    delete record0;
    record0 = nullptr;
}
