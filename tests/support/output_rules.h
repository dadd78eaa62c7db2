// What a conversion may leave on disk. Converting into <dir>/<name>.html
// writes that file and, beside it, <name>_files/image_N.ext (and media_N.ext,
// and the newer format's fonts and flows); it creates and
// deletes nothing else, and changes no other file.
#pragma once

#include <map>
#include <string>

namespace hostile {

// Every entry under `dir`: relative path to contents ("/" for a folder).
std::map<std::string, std::string> Snapshot(const std::string& dir);

// "image_" + signed decimal + "." + jpg, png, gif, bmp, tiff or ico.
bool IsImageFileName(const std::string& name);

// "media_" + signed decimal + "." + mp3, m4a, mp4, wav, ogg or bin.
bool IsMediaFileName(const std::string& name);

// Compares `dir` after a conversion into <dir>/<bookName>.html with the
// snapshot taken before it. Returns "" when the rules hold, otherwise what
// broke them.
std::string OutputRuleViolation(const std::string& dir, const std::string& bookName,
                                const std::map<std::string, std::string>& before);

}  // namespace hostile
