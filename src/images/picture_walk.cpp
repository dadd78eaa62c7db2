// Picture records: each is copied byte for byte into the image folder beside
// the HTML file, named after its image number and its detected type.
#include "images/picture_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "images/media_record.h"
#include "images/picture_file.h"
#include "images/picture_record.h"
#include "platform/output_names.h"
#include "platform/zk_tool.h"

namespace {

// A record's first bytes: the walk reads these alone, one read serving the
// boundary test, the skip tags and the signature, and reads the whole
// record only for a picture.
struct RecordHead {
    unsigned long length = 0;  // the record's length, as the record table gives it
    uint8_t bytes[kPictureHeadBytes] = {};
    size_t size = 0;  // bytes of the head that the file held
    ByteView View() const { return ByteView(bytes, size); }
};

// Record `index`'s head; length 0 for an empty record or one past the last.
RecordHead ReadRecordHead(const RecordSource& records, uint32_t index) {
    RecordHead head;
    head.length = static_cast<unsigned long>(records.Length(index));
    if (head.length == 0) return head;
    head.size = records.ReadRecord(index, kPictureHeadBytes, reinterpret_cast<char*>(head.bytes));
    return head;
}

// Room for one record, kept over the walk so that pictures of similar sizes
// reuse it; it grows to the largest picture, never beyond the book.
struct RecordBuffer {
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
    bool Reserve(size_t n) {
        if (n <= capacity) return true;
        data.reset(new (std::nothrow) uint8_t[n]);
        capacity = data != nullptr ? n : 0;
        return data != nullptr;
    }
};

// The whole of record `index`, whose head was just read: its size is what
// the file held; false when no room could be had.
bool ReadWholeRecord(const RecordSource& records, uint32_t index, const RecordHead& head, RecordBuffer& buffer,
                     ByteView& record) {
    if (!buffer.Reserve(head.length)) return false;
    size_t size = head.size;
    if (head.size == kPictureHeadBytes && head.length > kPictureHeadBytes) {
        size = records.ReadRecord(index, head.length, reinterpret_cast<char*>(buffer.data.get()));
    } else {
        memcpy(buffer.data.get(), head.bytes, head.size);
    }
    record = ByteView(buffer.data.get(), size);
    return true;
}


// Writes `bytes` as `fileName` in the image folder, making the folder when
// it is missing; false when the file is not there, whole or in part.
bool WriteResourceFile(PictureTarget& target, const std::string& fileName, ByteView bytes) {
    // The image folder is made by the first file that finds it missing:
    // the open tells, so a file in an existing folder costs no test of it.
    // The open is tried again whether this mkdir made the folder or another
    // conversion into the same path made it since the open failed.
    const std::string folder = target.outputDir + "/" + FilesFolderName(target.bookName) + "/";
    const std::string path = folder + fileName;
    PictureWriteResult result = WritePictureFile(path.c_str(), bytes);
    if (result.status == PictureWriteStatus::kNotOpened && result.errorNumber == ENOENT &&
        ZKMkdir(folder.c_str()) == 0) {
        result = WritePictureFile(path.c_str(), bytes);
    }
    switch (result.status) {
        case PictureWriteStatus::kWritten:
            return true;
        case PictureWriteStatus::kShortWrite:
            target.failed = true;
            return true;  // named all the same: the file is there, if incomplete
        case PictureWriteStatus::kNotOpened:
        case PictureWriteStatus::kLeftAlone:
            break;
    }
    target.failed = true;
    return false;
}

// A sound or video record: its payload becomes media_N.ext, named in the
// media list by N; in the image name list it holds its place with the
// placeholder, as any record that is no picture.
bool StoreMediaRecord(PictureTarget& target, uint32_t record, const RecordHead& head, RecordBuffer& buffer,
                      std::string& imageName) {
    imageName += kPlaceholderPicture;
    std::vector<uint32_t>& written = target.written;
    const auto at = std::lower_bound(written.begin(), written.end(), record);
    if (at != written.end() && *at == record) return true;
    ByteView bytes;
    if (!ReadWholeRecord(target.records, record, head, buffer, bytes)) {
        target.failed = true;
        return true;
    }
    const MediaPayload payload = MediaPayloadOf(bytes, bytes.size);
    if (!payload.present) return true;  // nothing to write
    const ByteView media = bytes.Sub(payload.at, payload.size);
    const uint32_t first = target.firstImageIndex;
    const std::string fileName = MediaFileName(record, first, MediaExtension(media.Sub(0, kMediaSignatureBytes)));
    if (WriteResourceFile(target, fileName, media)) {
        target.mediaNames[record - first + 1u] = FilesFolderName(target.bookName) + "/" + fileName;
    }
    written.insert(at, record);
    return true;
}

// Names and writes the record whose head was just read, as GenImage
// describes; `buffer` holds its bytes if it is a picture. False for a
// record that gets no name.
bool StoreRecord(PictureTarget& target, uint32_t record, const RecordHead& head, const PictureRecordClass& kind,
                 RecordBuffer& buffer, std::string& imageName) {
    if (kind.kind == PictureRecordKind::kSkipTag) return false;
    if (kind.kind == PictureRecordKind::kMedia) return StoreMediaRecord(target, record, head, buffer, imageName);
    // Only the walk stops at a boundary record; asked for one, GenImage
    // names it by the placeholder as any record of unknown type.
    if (kind.kind != PictureRecordKind::kPicture) {
        imageName += kPlaceholderPicture;
        return true;
    }

    const std::string fileName = PictureFileName(record, target.firstImageIndex, kind.extension);
    const std::string storedName = FilesFolderName(target.bookName) + "/" + fileName;

    // The cover, written by the metadata step, is met again by the walk: the
    // same record gives the same file, which is written once per conversion.
    std::vector<uint32_t>& written = target.written;
    const auto at = std::lower_bound(written.begin(), written.end(), record);
    if (at != written.end() && *at == record) {
        imageName = storedName;
        return true;
    }

    // From here on a recognised picture that does not reach its file, in
    // full, is reported through the converter's flag; the conversion goes on.
    ByteView bytes;
    if (!ReadWholeRecord(target.records, record, head, buffer, bytes)) {
        target.failed = true;
        return false;
    }

    if (!WriteResourceFile(target, fileName, bytes)) return false;
    // Written, completely or not: not again in this conversion.
    written.insert(at, record);
    imageName = storedName;
    return true;
}

}  // namespace

bool NamePictureRecord(PictureTarget& target, uint32_t record, std::string& name) {
    const RecordHead head = ReadRecordHead(target.records, record);
    if (head.length == 0) return false;
    RecordBuffer buffer;
    return StoreRecord(target, record, head, ClassifyPictureRecord(head.View()), buffer, name);
}

uint32_t CoverRecordOf(uint32_t firstImageIndex, uint32_t coverOffset) { return firstImageIndex + coverOffset; }

void WalkPictureRecords(PictureTarget& target, std::vector<std::string>& names) {
    const uint32_t first = target.firstImageIndex;
    if (first == 0) return;
    RecordBuffer buffer;
    const uint64_t recordCount = target.records.RecordCount();
    for (uint64_t i = first; i < recordCount; ++i) {
        const uint32_t record = static_cast<uint32_t>(i);
        const RecordHead head = ReadRecordHead(target.records, record);
        if (head.length == 0) continue;  // an empty record gets no name
        const PictureRecordClass kind = ClassifyPictureRecord(head.View());
        if (kind.kind == PictureRecordKind::kBoundary) break;
        std::string name;
        if (StoreRecord(target, record, head, kind, buffer, name)) names.push_back(name);
    }
}
