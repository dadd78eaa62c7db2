// Record 0's text encoding and full name (the title), and from the EXTH block
// the author and the cover's offset from the first image record, all parsed
// by ParseRecord0. The cover picture is written at once; its name becomes
// entry 0 of the image name list.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "mobihtml/mobi_service.h"
#include "pdb/pdb_header.h"
#include "pdb/record0.h"

namespace {

// A malloc'd, zero-terminated copy of `size` bytes.
char* CopyOf(const uint8_t* data, size_t size) {
    char* copy = static_cast<char*>(calloc(size + 1, 1));
    if (copy != nullptr && size > 0) memcpy(copy, data, size);
    return copy;
}

void Replace(char*& field, char* value) {
    if (value == nullptr) return;
    free(field);
    field = value;
}

}  // namespace

int MobiOperator::ProcessMetaInfo() {
    std::vector<uint8_t> bytes;
    ReadSection(0, bytes);
    const Record0Result r = ParseRecord0(ByteView(bytes.data(), bytes.size()), pdbHeader->recordOffsets.size());

    record0->textEncoding = r.textEncoding;
    if (r.hasTitle) Replace(record0->title, CopyOf(bytes.data() + r.titleAt, static_cast<size_t>(r.titleSize)));
    if (r.hasAuthor) {
        Replace(record0->author,
                CopyOf(reinterpret_cast<const uint8_t*>(r.author.data()), r.author.size()));
    }

    if (r.coverOffset != kNoCover) {
        const uint32_t coverRecord = record0->firstImageIndex + r.coverOffset;
        std::string coverName;
        if (GenImage(static_cast<int>(coverRecord), coverName) == 0) GetCoverImageName() = coverName;
    }
    return MOBI_OK;
}
