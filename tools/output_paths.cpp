/*
 * Derives file and folder names by splitting path strings at the last slash and dot. Stem and
 * IsHtmlName both start from BaseName, so a dot in a folder name is not taken for an extension.
 * BatchOutputs builds on Stem to give every book in one run a distinct HTML path.
 */
#include "output_paths.h"

#include <cctype>
#include <set>

#include "platform/output_names.h"

namespace mobi2html {

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Stem(const std::string& path) {
    std::string name = BaseName(path);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "./";
    // Repeated slashes collapse: for "out//x.html" slash is 4, end steps back to 3, and the result
    // is "out/".
    size_t end = slash;
    while (end > 0 && path[end - 1] == '/') --end;
    return end == 0 ? "/" : path.substr(0, end) + "/";
}

std::string PictureFolder(const std::string& html) {
    const size_t slash = html.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : html.substr(0, slash + 1);
    return dir + FilesFolderName(BookNameOf(html));
}

bool IsHtmlName(const std::string& path) {
    const std::string name = BaseName(path);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    // The unsigned char cast is needed because tolower is undefined for negative values, which
    // bytes of a UTF-8 name can be.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "html" || ext == "htm" || ext == "xhtml";
}

std::vector<std::string> BatchOutputs(const std::string& outDir, const std::vector<std::string>& books) {
    std::vector<std::string> outputs;
    outputs.reserve(books.size());
    std::set<std::string> taken;
    const std::string dir = !outDir.empty() && outDir.back() == '/' ? outDir : outDir + "/";
    for (const std::string& book : books) {
        const std::string stem = Stem(book);
        std::string name = stem;
        // The insert both tests and reserves a name, so "a/X.mobi", "b/X.mobi", "X-2.mobi" give X,
        // X-2 and X-2-2.
        for (int n = 2; !taken.insert(name).second; ++n) name = stem + "-" + std::to_string(n);
        outputs.push_back(dir + name + ".html");
    }
    return outputs;
}

}  // namespace mobi2html
