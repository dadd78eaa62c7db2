#include "images/image_type.h"

#include <cstring>

namespace {

// True when the record holds `n` bytes at offset 1 equal to `tail`.
bool TailIs(const unsigned char* data, int size, const unsigned char* tail, int n) {
    return size >= n + 1 && memcmp(data + 1, tail, static_cast<size_t>(n)) == 0;
}

const char* Detect(const unsigned char* data, int size) {
    if (data == nullptr || size < 1) return nullptr;
    static const unsigned char kPng[] = {0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // An icon file with one image of 32 by 32 pixels: reserved 0, type 1,
    // count 1, then the first image's width and height.
    static const unsigned char kIco[] = {0x00, 0x01, 0x00, 0x01, 0x00, 0x20, 0x20};
    static const unsigned char kGif[] = {0x49, 0x46, 0x38};  // "IF8" of "GIF87a"/"GIF89a"

    // The first byte selects the one signature that is tried.
    switch (data[0]) {
        case 0xFF:  // JPEG start-of-image marker
            return size >= 2 && data[1] == 0xD8 ? "jpg" : nullptr;
        case 0x89:
            return TailIs(data, size, kPng, 7) ? "png" : nullptr;
        case 0x47:
            return size >= 6 && TailIs(data, size, kGif, 3) && (data[4] == 0x39 || data[4] == 0x37) &&
                           data[5] == 0x61
                       ? "gif"
                       : nullptr;
        case 0x42:  // "BM"
            return size >= 2 && data[1] == 0x4D ? "bmp" : nullptr;
        case 0x49:  // "II", "IM", "MI", "MM"
        case 0x4D:
            return size >= 2 && (data[1] == 0x4D || data[1] == 0x49) ? "tiff" : nullptr;
        case 0x00:
            return TailIs(data, size, kIco, 7) ? "ico" : nullptr;
        default:
            return nullptr;
    }
}

}  // namespace

char* GetImageFileForm(const unsigned char* data, int size) {
    const char* ext = Detect(data, size);
    return ext != nullptr ? strdup(ext) : nullptr;
}
