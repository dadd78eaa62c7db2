/*
 * Turns the static string from PictureExtension into a heap copy.
 */
#include "images/image_type.h"

#include <cstdlib>
#include <cstring>

#include "images/picture_record.h"

char* GetImageFileForm(const unsigned char* data, int size) {
    // Cast to size_t, a negative size would become huge.
    if (size < 0) return nullptr;
    const char* ext = PictureExtension(ByteView(data, static_cast<size_t>(size)));
    return ext != nullptr ? strdup(ext) : nullptr;
}
