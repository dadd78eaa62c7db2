/*
 * Turns a folder tree into a map from path to contents and compares two such maps to find a change
 * the conversion was not allowed to make. A test takes a Snapshot before converting and hands it
 * to OutputRuleViolation, which takes the second one itself. Paths known beforehand are checked
 * first for loss and altered contents, then new paths are held against the permitted names. The
 * first breach found is returned.
 */
#include "support/output_rules.h"

#include <cstring>
#include <initializer_list>

#include <cstdio>

#include <dirent.h>
#include <sys/stat.h>

namespace hostile {

namespace {

// `rel` is the path below `root`, empty at the top, and becomes the prefix of each key. A folder
// that cannot be opened adds no entries.
void Walk(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out) {
    DIR* d = opendir((root + "/" + rel).c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = rel.empty() ? name : rel + "/" + name;
        const std::string full = root + "/" + path;
        struct stat st;
        // lstat describes a link itself, so a link to a folder is not walked and a cycle of links
        // cannot recurse forever.
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out[path] = "/";
            Walk(root, path, out);
            continue;
        }
        // A file that cannot be opened is still recorded, with empty contents, so its path counts
        // as present.
        std::string bytes;
        if (FILE* f = fopen(full.c_str(), "rb")) {
            char buf[65536];
            for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
            fclose(f);
        }
        out[path] = bytes;
    }
    closedir(d);
}

}  // namespace

std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    Walk(dir, "", out);
    return out;
}

namespace {

// prefix, an optional '-', decimal digits, '.', one of `exts`.
bool IsNumberedName(const std::string& name, const std::string& prefix, std::initializer_list<const char*> exts) {
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    size_t i = prefix.size();
    if (i < name.size() && name[i] == '-') ++i;
    const size_t digits = i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    // At least one digit is required: "image_-12.jpg" passes, "image_.jpg" and "image_-.jpg" do
    // not. The extension is everything after this first dot, so "image_1.x.jpg" fails too.
    if (i == digits || i >= name.size() || name[i] != '.') return false;
    const std::string ext = name.substr(i + 1);
    for (const char* e : exts) {
        if (ext == e) return true;
    }
    return false;
}

}  // namespace

bool IsImageFileName(const std::string& name) {
    return IsNumberedName(name, "image_", {"jpg", "png", "gif", "bmp", "tiff", "ico"});
}

bool IsMediaFileName(const std::string& name) {
    return IsNumberedName(name, "media_", {"mp3", "m4a", "mp4", "wav", "ogg", "bin"});
}

// The newer format's extra files: SVG flows and fonts.
static bool IsExtraFileName(const std::string& name) {
    // Unlike IsNumberedName this takes no minus sign, so "flow_-1.svg" is refused.
    const auto numbered = [&name](const char* prefix, std::initializer_list<const char*> exts) {
        const size_t n = strlen(prefix);
        if (name.compare(0, n, prefix) != 0) return false;
        size_t i = n;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
        if (i == n || i >= name.size() || name[i] != '.') return false;
        for (const char* e : exts) {
            if (name.compare(i + 1, std::string::npos, e) == 0) return true;
        }
        return false;
    };
    return numbered("flow_", {"svg"}) || numbered("font_", {"ttf", "otf", "woff"});
}

static bool MayWriteInFolder(const std::string& name) {
    return IsImageFileName(name) || IsMediaFileName(name) || IsExtraFileName(name);
}

std::string OutputRuleViolation(const std::string& dir, const std::string& bookName,
                                const std::map<std::string, std::string>& before) {
    const std::string html = bookName + ".html";
    const std::string images = bookName + "_files";
    const std::map<std::string, std::string> after = Snapshot(dir);
    for (const auto& [path, bytes] : before) {
        const auto it = after.find(path);
        if (it == after.end()) return "deleted: " + path;
        // The slash is part of the compared prefix, so a sibling such as "book_files2" does not
        // match. What follows must be a plain permitted name; "sub/image_1.jpg" fails because it
        // does not start with a permitted prefix.
        const bool mayChange = path == html || (path.compare(0, images.size() + 1, images + "/") == 0 &&
                                                MayWriteInFolder(path.substr(images.size() + 1)));
        if (!mayChange && it->second != bytes) return "changed: " + path;
    }
    for (const auto& [path, bytes] : after) {
        // Paths that existed before were judged by the first loop.
        if (before.count(path) != 0 || path == html) continue;
        // The folder itself may be new, but a plain file of that name is reported.
        if (path == images && bytes == "/") continue;
        if (path.compare(0, images.size() + 1, images + "/") == 0 && bytes != "/" &&
            MayWriteInFolder(path.substr(images.size() + 1)))
            continue;
        return "created: " + path;
    }
    return "";
}

}  // namespace hostile
