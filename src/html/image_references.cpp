#include "html/image_references.h"

#include <cstdio>
#include <cstdint>

#include <sys/stat.h>

#include <boost/regex.hpp>

#include "html/decimal_value.h"
#include "html/tag_scanner.h"

namespace {

// The whole file, zero bytes included; false on a read error.
bool ReadWholeFile(FILE* file, std::string& content) {
    struct stat st;
    if (fstat(fileno(file), &st) == 0 && st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
    char block[64 * 1024];
    for (;;) {
        const size_t got = fread(block, 1, sizeof block, file);
        content.append(block, got);
        if (got < sizeof block) return ferror(file) == 0;
    }
}

// Image tags: <img ... recindex=N ...> names the N-th image of the book.
std::string ReplaceImageTags(std::string& html, const std::vector<std::string>& imageNames) {
    const boost::regex pattern(R"(<[ \t]{0,1}img[ \t][^<>]*(recindex=['"]{0,1}(\d+))[^<>]*>)",
                               boost::regex::perl | boost::regex::icase);
    const char* text = html.data();
    TagScanner tags(text, html.size(), "recindex=", true);
    boost::match_results<const char*> match;
    std::string result;
    size_t copied = 0;
    size_t open = 0;
    size_t close = 0;
    bool replaced = false;
    while (tags.Next(open, close)) {
        if (!boost::regex_search(text + open, text + close + 1, match, pattern)) continue;
        if (!replaced) result.reserve(html.size());
        replaced = true;
        bool fits = true;
        const int32_t number = DecimalValue(match[2].first, match[2].second, fits);
        result.append(html, copied, open - copied);
        result += "<img src=\"";
        if (fits && static_cast<size_t>(number) < imageNames.size()) result += imageNames[number];
        result += "\" />";
        copied = close + 1;
    }
    if (!replaced) return std::move(html);
    result.append(html, copied, html.size() - copied);
    return result;
}

// Cover tags: < image ...> (one blank on each side, lower case) stand for
// the cover picture.
std::string ReplaceCoverTags(std::string& html, const std::string& coverName) {
    const boost::regex pattern(R"(<[ \t]image[ \t][^<>]*>)", boost::regex::perl);
    const char* text = html.data();
    TagScanner tags(text, html.size(), "image", false);
    boost::match_results<const char*> match;
    std::string result;
    size_t copied = 0;
    size_t open = 0;
    size_t close = 0;
    bool replaced = false;
    while (tags.Next(open, close)) {
        if (!boost::regex_search(text + open, text + close + 1, match, pattern)) continue;
        if (!replaced) result.reserve(html.size());
        replaced = true;
        result.append(html, copied, open - copied);
        result += "<img src=\"";
        result += coverName;
        result += "\" />";
        copied = close + 1;
    }
    if (!replaced) return std::move(html);
    result.append(html, copied, html.size() - copied);
    return result;
}

}  // namespace

int MobiHtmlProcess2(const char* htmlPath, std::vector<std::string>& imageNames) {
    FILE* file = fopen(htmlPath, "rb");
    if (file == nullptr) return 1;
    std::string html;
    const bool complete = ReadWholeFile(file, html);
    fclose(file);
    // A file that could not be read whole is left as it is.
    if (!complete) return 1;

    // The whole file is searched at once, so a tag anywhere is found and
    // zero bytes are kept.
    std::string withImages = ReplaceImageTags(html, imageNames);
    std::string().swap(html);
    const std::string coverName =
        !imageNames.empty() && !imageNames[0].empty() ? imageNames[0] : std::string("invalid.jpg");
    const std::string rewritten = ReplaceCoverTags(withImages, coverName);
    std::string().swap(withImages);

    file = fopen(htmlPath, "wb");
    if (file == nullptr) return 1;
    const bool written = fwrite(rewritten.data(), 1, rewritten.size(), file) == rewritten.size();
    const bool closed = fclose(file) == 0;
    return written && closed ? 0 : 2;
}
