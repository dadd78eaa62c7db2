// The names of what a conversion writes, from one place: the HTML file
// "DIR/NAME.EXT" has its pictures, sounds, videos, fonts and flows in
// "DIR/NAME_files/", as "image_N.EXT" (N the record's place from the first
// image record, 1 for that record), "media_N.EXT" (numbered as pictures
// are) and "font_N.EXT" (N from the first resource record); a record that
// holds no recognised picture is referred to as "invalid.jpg", which no
// file has.
#pragma once

#include <cstdint>
#include <string>

constexpr char kPlaceholderPicture[] = "invalid.jpg";

// The HTML file's name without its folder and without its last extension:
// "/data/out/My.Story.html" gives "My.Story", "/tmp/.html" gives "".
inline std::string BookNameOf(const std::string& htmlPath) {
    std::string name = htmlPath;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// The folder beside the HTML file that holds its pictures and fonts.
inline std::string FilesFolderName(const std::string& bookName) { return bookName + "_files"; }

// "image_N.EXT" for the picture in record `record`: N depends only on the
// record's place, record - firstImageRecord + 1, taken as a signed 32-bit
// number (a record before the first image record gets a number below 1).
inline std::string PictureFileName(uint32_t record, uint32_t firstImageRecord, const char* extension) {
    const int32_t number = static_cast<int32_t>(record - firstImageRecord + 1u);
    return "image_" + std::to_string(number) + "." + extension;
}

// "media_N.EXT" for the sound or video in record `record`, N counted as
// picture numbers are.
inline std::string MediaFileName(uint32_t record, uint32_t firstImageRecord, const char* extension) {
    const int32_t number = static_cast<int32_t>(record - firstImageRecord + 1u);
    return "media_" + std::to_string(number) + "." + extension;
}

// "font_N.EXT" for the font in the resource record `number` places from the
// first resource record (N = number + 1).
inline std::string FontFileName(uint64_t number, const std::string& extension) {
    return "font_" + std::to_string(number + 1) + "." + extension;
}
