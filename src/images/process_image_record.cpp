// Picture records: each is copied byte for byte into the image folder beside
// the HTML file, named after its image number and its detected type.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "images/create_file.h"
#include "images/picture_record.h"
#include "pdb/pdb_header.h"
#include "platform/zk_tool.h"

namespace {

// Stands in the image name list for a record of unknown type; no file has it.
const char kPlaceholderName[] = "invalid.jpg";

bool IsBoundary(MobiOperator& op, unsigned long index) {
    if (op.LoadSection(index) < kPictureHeadBytes) return false;
    uint8_t head[kPictureHeadBytes];
    return fread(head, 1, kPictureHeadBytes, op.bookFile) == kPictureHeadBytes &&
           ClassifyPictureRecord(ByteView(head, kPictureHeadBytes)).kind == PictureRecordKind::kBoundary;
}

}  // namespace

int MobiOperator::GenImage(int index, std::string& imageName) {
    // Record numbers are unsigned 32-bit; LoadSection refuses those past the end.
    const uint32_t record = static_cast<uint32_t>(index);
    const unsigned long length = LoadSection(record);
    if (length == 0) return 1;

    // LoadSection bounds the length by the file, so the buffer never exceeds
    // the bytes the record really has. Released on every path, exceptions of
    // the string operations below included.
    std::unique_ptr<unsigned char, decltype(&free)> buffer(static_cast<unsigned char*>(malloc(length + 1)), &free);
    if (buffer == nullptr) return 1;
    memset(buffer.get(), 0, length);
    const size_t size = fread(buffer.get(), 1, length, bookFile);

    // Only the walk stops at a boundary record; asked for one, this names
    // it by the placeholder as any record of unknown type.
    const PictureRecordClass kind = ClassifyPictureRecord(ByteView(buffer.get(), size));
    if (kind.kind == PictureRecordKind::kSkipTag) return 1;
    if (kind.kind != PictureRecordKind::kPicture) {
        imageName += kPlaceholderName;
        return 0;
    }

    const std::string folder = outputDir + "/" + bookName + "_files" + "/";
    if (ZKIsFileOrDirExists(folder.c_str()) == 0) ZKMkdir(folder.c_str());

    // The number depends only on the record's place: record - first + 1.
    const int32_t number = static_cast<int32_t>(record - record0->firstImageIndex + 1u);
    char fileName[64];
    snprintf(fileName, sizeof fileName, "image_%ld.%s", static_cast<long>(number), kind.extension);

    const std::string path = folder + fileName;
    CreateFile(path.c_str());
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr) return 1;
    if (size > 0) fwrite(buffer.get(), size, 1, out);
    fclose(out);

    imageName = bookName + "_files" + "/" + fileName;
    return 0;
}

int MobiOperator::ProcessImageRecord() {
    const uint32_t first = record0->firstImageIndex;
    if (first == 0) return 0;

    const size_t recordCount = pdbHeader->recordOffsets.size();
    for (unsigned long i = first; i < recordCount; ++i) {
        if (IsBoundary(*this, i)) break;
        std::string name;
        if (GenImage(static_cast<int>(i), name) == 0) imageNames.push_back(name);
    }
    return 0;
}
