#include "html/image_references.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/regex.hpp>

#include "html/decimal_value.h"
#include "html/tag_scanner.h"

namespace {

// The HTML file's bytes, zero bytes included: mapped when it is a regular
// file (no copy), read otherwise.
class FileContent {
public:
    FileContent() = default;
    ~FileContent() { Release(); }
    FileContent(const FileContent&) = delete;
    FileContent& operator=(const FileContent&) = delete;

    // False when the file cannot be opened or read whole.
    bool Load(const char* path) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (p != MAP_FAILED) {
                close(fd);
                mapped = static_cast<const char*>(p);
                mappedSize = static_cast<size_t>(st.st_size);
                return true;
            }
        }
        const bool complete = ReadAll(fd);
        close(fd);
        return complete;
    }

    const char* data() const { return mapped != nullptr ? mapped : read.data(); }
    size_t size() const { return mapped != nullptr ? mappedSize : read.size(); }

    void Release() {
        if (mapped != nullptr) munmap(const_cast<char*>(mapped), mappedSize);
        mapped = nullptr;
        std::string().swap(read);
    }

private:
    bool ReadAll(int fd) {
        char block[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd, block, sizeof block);
            if (got == 0) return true;
            if (got < 0) return false;
            read.append(block, static_cast<size_t>(got));
        }
    }

    const char* mapped = nullptr;
    size_t mappedSize = 0;
    std::string read;
};

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// Image tags: <img ... recindex=N ...> names the N-th image of the book.
// False when there is none; then result is untouched.
bool ReplaceImageTags(const char* text, size_t size, const std::vector<std::string>& imageNames,
                      std::string& result) {
    const boost::regex pattern(R"(<[ \t]{0,1}img[ \t][^<>]*(recindex=['"]{0,1}(\d+))[^<>]*>)",
                               boost::regex::perl | boost::regex::icase);
    TagScanner tags(text, size, "recindex=");
    boost::match_results<const char*> match;
    size_t copied = 0;
    size_t open = 0;
    size_t close = 0;
    bool replaced = false;
    while (tags.Next(open, close)) {
        if (!boost::regex_search(text + open, text + close + 1, match, pattern)) continue;
        if (!replaced) result.reserve(size + size / 16);
        replaced = true;
        bool fits = true;
        const int32_t number = DecimalValue(match[2].first, match[2].second, fits);
        result.append(text + copied, open - copied);
        result += "<img src=\"";
        if (fits && static_cast<size_t>(number) < imageNames.size()) result += imageNames[number];
        result += "\" />";
        copied = close + 1;
    }
    if (replaced) result.append(text + copied, size - copied);
    return replaced;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Cover tags: < image ...> (one blank on each side, lower case) stand for
// the cover picture. The pattern can only match at a '<' that such a prefix
// follows, up to the first '>' before the next '<'. False when there is
// none; then result is untouched.
bool ReplaceCoverTags(const char* text, size_t size, const std::string& coverName, std::string& result) {
    const boost::regex pattern(R"(<[ \t]image[ \t][^<>]*>)", boost::regex::perl);
    const size_t kPrefix = 8;  // "<", blank, "image", blank
    boost::match_results<const char*> match;
    size_t copied = 0;
    bool replaced = false;
    const char* lt = static_cast<const char*>(memchr(text, '<', size));
    while (lt != nullptr) {
        const size_t open = static_cast<size_t>(lt - text);
        const char* next = static_cast<const char*>(memchr(lt + 1, '<', size - open - 1));
        const size_t limit = next != nullptr ? static_cast<size_t>(next - text) : size;
        if (limit - open > kPrefix && IsBlank(lt[1]) && memcmp(lt + 2, "image", 5) == 0 && IsBlank(lt[7])) {
            const char* gt = static_cast<const char*>(memchr(lt + kPrefix, '>', limit - open - kPrefix));
            if (gt != nullptr && boost::regex_search(lt, gt + 1, match, pattern)) {
                if (!replaced) result.reserve(size + size / 16);
                replaced = true;
                result.append(text + copied, open - copied);
                result += "<img src=\"";
                result += coverName;
                result += "\" />";
                copied = static_cast<size_t>(gt - text) + 1;
            }
        }
        lt = next;
    }
    if (replaced) result.append(text + copied, size - copied);
    return replaced;
}

}  // namespace

int MobiHtmlProcess2(const char* htmlPath, std::vector<std::string>& imageNames) {
    // The whole file is searched at once, so a tag anywhere is found and
    // zero bytes are kept. A file that cannot be read whole stays as it is.
    FileContent content;
    if (!content.Load(htmlPath)) return 1;

    std::string withImages;
    const bool images = ReplaceImageTags(content.data(), content.size(), imageNames, withImages);
    const std::string coverName =
        !imageNames.empty() && !imageNames[0].empty() ? imageNames[0] : std::string("invalid.jpg");
    std::string withCover;
    const bool cover = images ? ReplaceCoverTags(withImages.data(), withImages.size(), coverName, withCover)
                              : ReplaceCoverTags(content.data(), content.size(), coverName, withCover);
    // Without either kind of tag the file already holds what it should.
    if (!images && !cover) return 0;
    content.Release();
    const std::string& rewritten = cover ? withCover : withImages;
    if (cover) std::string().swap(withImages);

    // The new text is written over the old and the file then cut to its
    // length: the same bytes as emptying it first, but the file system
    // keeps its pages instead of freeing and flushing them.
    const int fd = open(htmlPath, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    const bool written = WriteAll(fd, rewritten.data(), rewritten.size());
    const bool cut = ftruncate(fd, static_cast<off_t>(rewritten.size())) == 0;
    const bool closed = close(fd) == 0;
    return written && cut && closed ? 0 : 2;
}
