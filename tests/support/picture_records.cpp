/*
 * Makes small records with known signatures, splits Palm databases into records, and runs the
 * picture naming over a book held in memory. MemoryRecords answers reads from its own copy of the
 * bytes, using the offsets and lengths worked out at construction. PictureBook parses record 0
 * from it once, then hands the same names, written records and media names to each walk or single
 * naming until Reset clears them.
 */
#include "support/picture_records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include <dirent.h>

#include "pdb/record_list.h"

namespace testbook {

namespace {

uint32_t Be32At(const std::string& b, size_t at) {
    // An offset cut off by the end of the data reads as 0 instead of running past it.
    if (at + 4 > b.size()) return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

}  // namespace

std::string JpegRecord(size_t payload, unsigned seed) {
    return std::string("\xFF\xD8\xFF\xE0", 4) + Filler(payload, seed);
}

std::string PngRecord(size_t payload, unsigned seed) {
    return std::string("\x89PNG\r\n\x1A\n", 8) + Filler(payload, seed);
}

std::string GifRecord(size_t payload, unsigned seed) { return "GIF89a" + Filler(payload, seed); }

std::string TaggedRecord(const std::string& tag, size_t payload) { return tag + Filler(payload, 7); }

std::string EofRecord() { return std::string("\xE9\x8E\r\n", 4); }

std::vector<std::string> RecordsOf(const std::string& pdb) {
    std::vector<std::string> records;
    if (pdb.size() < 78) return records;
    const size_t n = (static_cast<unsigned char>(pdb[76]) << 8) | static_cast<unsigned char>(pdb[77]);
    for (size_t k = 0; k < n; ++k) {
        // Entries of the record list are 8 bytes each from byte 78, with the offset first: record
        // 1's is at 86. Offsets beyond the data are clamped to its end.
        const size_t from = std::min<size_t>(Be32At(pdb, 78 + 8 * k), pdb.size());
        const size_t to = k + 1 < n ? std::min<size_t>(Be32At(pdb, 78 + 8 * (k + 1)), pdb.size()) : pdb.size();
        // Offsets that do not ascend give an empty record, so the later records keep their
        // numbers.
        records.push_back(to > from ? pdb.substr(from, to - from) : std::string());
    }
    return records;
}

MemoryRecords::MemoryRecords(std::string bookBytes) : bytes_(std::move(bookBytes)) {
    offsets_ = ParseRecordList(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size()).offsets;
    lengths_ = RecordLengths(offsets_, bytes_.size());
}

size_t MemoryRecords::ReadRecord(uint64_t k, uint64_t limit, char* to) const {
    const uint64_t length = std::min(Length(k), limit);
    // Length is 0 for a k past the last record, so this also guards the lookup in offsets_.
    if (length == 0) return 0;
    const uint64_t at = offsets_[k];
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, bytes_.size() - at));
    memcpy(to, bytes_.data() + at, n);
    return n;
}

size_t MemoryRecords::ReadRun(uint64_t offset, size_t count, char* to) const {
    if (offset >= bytes_.size()) return 0;
    // A run ignores record borders and is cut at the end of the book: 20 bytes asked for at offset
    // 90 of 100 give 10.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, bytes_.size() - offset));
    memcpy(to, bytes_.data() + offset, n);
    return n;
}

std::string MemoryRecords::Bytes(uint64_t k, uint64_t limit) const {
    std::string out(static_cast<size_t>(std::min(Length(k), limit)), '\0');
    // The buffer is sized for the most that can come, then cut to what was read.
    out.resize(ReadRecord(k, limit, &out[0]));
    return out;
}

PictureBook::PictureBook(const std::string& bookBytes, const std::string& bookName)
    : records_(bookBytes), outputDir_(dir_.path()), bookName_(bookName) {
    const std::string head = records_.Bytes(0);
    record0_ = ParseRecord0(ByteView(head.data(), head.size()), static_cast<size_t>(records_.RecordCount()));
}

PictureTarget PictureBook::Target() {
    return PictureTarget{records_, outputDir_, bookName_, record0_.firstImageIndex, written_, mediaNames_, failed_};
}

void PictureBook::Walk() {
    PictureTarget target = Target();
    WalkPictureRecords(target, names_);
}

bool PictureBook::Name(uint32_t record, std::string& name) {
    PictureTarget target = Target();
    return NamePictureRecord(target, record, name);
}

void PictureBook::NameCover() {
    if (record0_.coverOffset == kNoCover) return;
    std::string name;
    // Entry 0 keeps its former value when the cover record gets no name.
    if (Name(CoverRecordOf(record0_.firstImageIndex, record0_.coverOffset), name)) names_[0] = name;
}

void PictureBook::Reset() {
    // Entry 0 must exist even when empty, because NameCover writes to it unchecked. Files already
    // in the image folder stay there.
    names_.assign(1, std::string());
    written_.clear();
    mediaNames_.clear();
    failed_ = false;
}

std::vector<std::string> PictureBook::ImageFiles() const {
    std::vector<std::string> names;
    DIR* d = opendir(imageFolder().c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    // readdir gives no fixed order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testbook
