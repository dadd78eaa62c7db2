#include "images/picture_record.h"

#include <cstring>

#include "images/media_record.h"

namespace {

// Records that start with these tags hold no picture: the FLIS, FCIS, FDST
// and DATP bookkeeping records and the embedded source archive.
const char* const kSkipTags[] = {"FLIS", "FCIS", "FDST", "DATP", "SRCS"};
constexpr size_t kSkipTagBytes = 4;

// In hybrid files a "BOUNDARY" record separates the book from a second copy
// in a newer format, whose records are no pictures of this one.
const char kBoundary[] = "BOUNDARY";
constexpr size_t kBoundaryBytes = sizeof kBoundary - 1;

// True when the head holds the `n` bytes of `tail` at offset 1.
bool TailIs(ByteView head, const uint8_t* tail, size_t n) {
    return head.Holds(1, n) && memcmp(head.data + 1, tail, n) == 0;
}

}  // namespace

const char* PictureExtension(ByteView head) {
    if (head.data == nullptr || head.size < 1) return nullptr;
    static const uint8_t kPng[] = {0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // An icon file with one image of 32 by 32 pixels: reserved 0, type 1,
    // count 1, then the first image's width and height.
    static const uint8_t kIco[] = {0x00, 0x01, 0x00, 0x01, 0x00, 0x20, 0x20};
    static const uint8_t kGif[] = {0x49, 0x46, 0x38};  // "IF8" of "GIF87a"/"GIF89a"
    const uint8_t* d = head.data;

    // The first byte selects the one signature that is tried.
    switch (d[0]) {
        case 0xFF:  // JPEG start-of-image marker
            return head.size >= 2 && d[1] == 0xD8 ? "jpg" : nullptr;
        case 0x89:
            return TailIs(head, kPng, sizeof kPng) ? "png" : nullptr;
        case 0x47:
            return head.size >= 6 && TailIs(head, kGif, sizeof kGif) && (d[4] == 0x39 || d[4] == 0x37) &&
                           d[5] == 0x61
                       ? "gif"
                       : nullptr;
        case 0x42:  // "BM"
            return head.size >= 2 && d[1] == 0x4D ? "bmp" : nullptr;
        case 0x49:  // "II", "IM", "MI", "MM"
        case 0x4D:
            return head.size >= 2 && (d[1] == 0x4D || d[1] == 0x49) ? "tiff" : nullptr;
        case 0x00:
            return TailIs(head, kIco, sizeof kIco) ? "ico" : nullptr;
        default:
            return nullptr;
    }
}

PictureRecordClass ClassifyPictureRecord(ByteView head) {
    PictureRecordClass result;
    if (head.size > kPictureHeadBytes) head.size = kPictureHeadBytes;
    if (head.size >= kBoundaryBytes && memcmp(head.data, kBoundary, kBoundaryBytes) == 0) {
        result.kind = PictureRecordKind::kBoundary;
        return result;
    }
    if (head.size >= kSkipTagBytes) {
        for (const char* tag : kSkipTags) {
            if (memcmp(head.data, tag, kSkipTagBytes) == 0) {
                result.kind = PictureRecordKind::kSkipTag;
                return result;
            }
        }
    }
    if (IsMediaRecord(head)) {
        result.kind = PictureRecordKind::kMedia;
        return result;
    }
    result.extension = PictureExtension(head);
    result.kind = result.extension != nullptr ? PictureRecordKind::kPicture : PictureRecordKind::kUnknown;
    return result;
}
