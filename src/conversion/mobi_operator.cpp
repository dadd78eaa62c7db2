/*
 * Handles the converter's life from opening a book to releasing it, and gives out the title,
 * author and cover name kept in between.
 */
#include "conversion/mobi_operator.h"

#include "decompress/huff_decompressor.h"
#include "mobihtml/mobi_service.h"
#include "pdb/record_list.h"

MobiOperator::MobiOperator() = default;

MobiOperator::~MobiOperator() { Destroy(); }

int MobiOperator::Init(const char* bookPath) {
    // A book still open is released first, so a failed Init leaves none of its metadata behind.
    Destroy();
    if (bookPath == nullptr || !book.Open(bookPath)) return MOBI_ERR_OPEN;
    if (!IsConvertibleType(book.TypeCreator())) return MOBI_ERR_NOT_MOBI;
    imageNames.emplace_back();
    opened = true;
    return MOBI_OK;
}

const char* MobiOperator::GetTitle() const {
    // The pointer is into record0, so it does not outlive Destroy.
    return metadataRead && record0.mobi.hasTitle ? record0.title.c_str() : nullptr;
}

const char* MobiOperator::GetAuthor() const {
    return metadataRead && record0.mobi.hasAuthor ? record0.mobi.author.c_str() : nullptr;
}

std::string& MobiOperator::GetCoverImageName() {
    // Entry 0 is the cover's place; an empty one is added so that the reference is valid.
    if (imageNames.empty()) imageNames.emplace_back();
    return imageNames[0];
}

unsigned long MobiOperator::LoadSection(unsigned long index) const {
    return static_cast<unsigned long>(book.Length(index));
}

void MobiOperator::Destroy() {
    book.Close();
    opened = false;
    huffDecompressor.reset();
    record0 = PdbRecord0();
    metadataRead = false;
}
