// Picture type detection by the leading bytes of a record.
#pragma once

// The file extension of the picture in the `size` bytes at `data` ("jpg",
// "png", "gif", "bmp", "tiff" or "ico") as a strdup'd string the caller
// frees, or null when no signature matches.
char* GetImageFileForm(const unsigned char* data, int size);
