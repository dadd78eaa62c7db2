// What a record of the picture range holds, decided from its first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bytes.h"

// The classification looks at no more than this many leading bytes: the
// longest signature (PNG, the single-image icon) and the "BOUNDARY" tag
// are 8 bytes long.
constexpr size_t kPictureHeadBytes = 8;

// The file extension ("jpg", "png", "gif", "bmp", "tiff" or "ico") of the
// picture whose leading bytes are `head`, as a static string, or null when
// no signature matches. The first byte selects the one signature tried; a
// head too short for the bytes a signature examines fails it.
const char* PictureExtension(ByteView head);

enum class PictureRecordKind {
    kPicture,   // a recognised picture: written to a file of its own
    kUnknown,   // no signature matched: named by the placeholder, no file
    kSkipTag,   // a bookkeeping record that holds no picture: refused
    kBoundary,  // "BOUNDARY": what follows is a second copy of the book
    kMedia,     // a sound or a video ("AUDI", "VIDE"): its payload is written
};

struct PictureRecordClass {
    PictureRecordKind kind = PictureRecordKind::kUnknown;
    const char* extension = nullptr;  // set for kPicture only
};

// Classifies a record by its leading bytes (all of them or the first
// kPictureHeadBytes). The boundary tag and the skip tags are compared
// before the signatures.
PictureRecordClass ClassifyPictureRecord(ByteView head);
