/*
 * Runs a book through the C interface and reads back folder names, image sources and filepos
 * references for comparison. The HTML readers match patterns in the raw text instead of parsing
 * it, and share one helper that gathers capture group 1 of each match. No state is kept between
 * calls.
 */
#include "support/html_checks.h"

#include <algorithm>
#include <cstdlib>
#include <boost/regex.hpp>

#include <dirent.h>

#include "mobihtml/mobi_service.h"

namespace testbook {

int ConvertBook(const std::string& bookPath, const std::string& htmlPath, const char* activeContent) {
    MobiService* svc = CreateMobiService();
    if (svc == nullptr) return -1;
    int rc = activeContent == nullptr ? MOBI_OK : MobiServiceSetOption(svc, "active-content", activeContent);
    // Each step runs only while rc is MOBI_OK, so the first failing code is the one returned;
    // ClearUp and FreeMobiService follow on either outcome.
    if (rc == MOBI_OK) rc = svc->Init(svc->data, bookPath.c_str());
    if (rc == MOBI_OK) rc = svc->MobiToHtml(svc->data, htmlPath.c_str());
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
    return rc;
}

std::string TakeText(char* text) {
    if (text == nullptr) return "(null)";
    std::string copy = text;
    free(text);
    return copy;
}

std::vector<std::string> ListFolder(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    // readdir promises no order, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

std::vector<std::string> Captures(const std::string& text, const boost::regex& pattern) {
    std::vector<std::string> out;
    for (boost::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        out.push_back((*it)[1].str());
    }
    return out;
}

}  // namespace

std::vector<std::string> ImageSources(const std::string& html) {
    // Excluding < and > keeps a match inside one tag, and the \s before src keeps data-src from
    // matching. Duplicates stay in the result.
    const boost::regex img(R"re(<img[^<>]*?\ssrc="([^"]*)")re", boost::regex::icase);
    return Captures(html, img);
}

std::set<std::string> FileposLinks(const std::string& html) {
    const std::vector<std::string> all = Captures(html, boost::regex(R"re(href="#filepos(\d+)")re"));
    return std::set<std::string>(all.begin(), all.end());
}

std::set<std::string> FileposIds(const std::string& html) {
    const std::vector<std::string> all = Captures(html, boost::regex(R"re(id="filepos(\d+)")re"));
    return std::set<std::string>(all.begin(), all.end());
}

}  // namespace testbook
