/*
 * Turns the first bytes of a Palm database into record offsets, and the offsets into lengths once
 * the file's size is known. ParseRecordList fills the whole result even for a short file or a
 * foreign type, so callers must look at `complete` and `code`. The offsets are kept as stored,
 * which is why the length functions and CheckRecordsInFile each deal with values out of order or
 * past the end.
 */
#include "pdb/record_list.h"

#include <cstring>

#include "mobihtml/mobi_service.h"

namespace {

constexpr size_t kNameSize = 32;
constexpr size_t kAttributesAt = 32;
constexpr size_t kTypeCreatorAt = 60;
constexpr size_t kTypeCreatorSize = 8;
constexpr char kMobiTypeCreator[] = "BOOKMOBI";
constexpr char kTextReadTypeCreator[] = "TEXtREAd";

// The bytes [at, at + n) of the view, those past its end as zero.
std::string BytesOrZero(ByteView v, size_t at, size_t n) {
    std::string out(n, '\0');
    const ByteView part = v.Sub(at, n);
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (part.size > 0) memcpy(&out[0], part.data, part.size);
    return out;
}

}  // namespace

bool IsTextReadType(const std::string& typeCreator) {
    return typeCreator == std::string(kTextReadTypeCreator, kTypeCreatorSize);
}

bool IsConvertibleType(const std::string& typeCreator) {
    return typeCreator == std::string(kMobiTypeCreator, kTypeCreatorSize) || IsTextReadType(typeCreator);
}

uint64_t RecordListEnd(ByteView header) {
    // Three records give 78 + 8 * 3 = 102; the 16-bit count keeps the result at or below 524358.
    return kPdbHeaderSize + uint64_t{kPdbEntrySize} * U16BEOrZero(header, kPdbRecordCountAt);
}

RecordListResult ParseRecordList(const uint8_t* data, size_t size) {
    const ByteView file(data, size);
    RecordListResult r;
    r.name = BytesOrZero(file, 0, kNameSize);
    r.attributes = U16BEOrZero(file, kAttributesAt);
    r.typeCreator = BytesOrZero(file, kTypeCreatorAt, kTypeCreatorSize);
    const uint16_t count = U16BEOrZero(file, kPdbRecordCountAt);
    r.listEnd = RecordListEnd(file);
    r.complete = file.Holds(0, r.listEnd);
    r.offsets.resize(count);
    for (size_t k = 0; k < count; ++k) r.offsets[k] = U32BEOrZero(file, kPdbHeaderSize + kPdbEntrySize * k);
    r.code = IsConvertibleType(r.typeCreator) ? MOBI_OK : MOBI_ERR_NOT_MOBI;
    return r;
}

uint64_t RecordLength(const std::vector<uint32_t>& offsets, uint64_t index, uint64_t fileSize) {
    if (index >= offsets.size()) return 0;
    const uint64_t start = offsets[index];
    if (start >= fileSize) return 0;
    if (index + 1 == offsets.size()) return fileSize - start;
    const uint64_t next = offsets[index + 1];
    if (next < start) return 0;  // real books list their records in ascending order
    // Offsets 100 and 300 in a file of 250 bytes give the first record 150 bytes.
    return (next < fileSize ? next : fileSize) - start;
}

std::vector<uint64_t> RecordLengths(const std::vector<uint32_t>& offsets, uint64_t fileSize) {
    std::vector<uint64_t> lengths(offsets.size(), 0);
    if (offsets.empty()) return lengths;
    lengths[0] = RecordLength(offsets, 0, fileSize);
    uint64_t used = 0;  // the end of the last record after record 0 that holds bytes
    for (size_t k = 1; k < offsets.size(); ++k) {
        const uint64_t length = RecordLength(offsets, k, fileSize);
        // A skipped record leaves `used` as it was. With offsets 50, 100, 400, 200, 300 and 1000
        // bytes, record 1 ends at 400, record 2 is empty, and records 3 and 4 start before 400, so
        // they stay 0.
        if (length == 0 || offsets[k] < used) continue;
        lengths[k] = length;
        used = offsets[k] + length;
    }
    return lengths;
}

int CheckRecordsInFile(const std::vector<uint32_t>& offsets, uint64_t listEnd, uint64_t fileSize) {
    if (listEnd > fileSize) return MOBI_ERR_TRUNCATED;
    // Every offset is tested, since in an unordered list the last need not be the largest.
    for (const uint32_t offset : offsets) {
        if (offset > fileSize) return MOBI_ERR_TRUNCATED;
    }
    return MOBI_OK;
}
