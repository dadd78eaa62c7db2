#include "html/image_references.h"

#include <cstdint>
#include <cstring>

#include <cerrno>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/regex.hpp>

#include "html/decimal_value.h"
#include "html/file_content.h"
#include "html/in_place_rewriter.h"
#include "html/tag_scanner.h"

namespace {

// One tag [open, end) of the file and what replaces it.
struct Edit {
    size_t open;
    size_t end;
    std::string text;
};

std::string ImageElement(const std::string& name) { return "<img src=\"" + name + "\" />"; }

// Image tags: <img ... recindex=N ...> names the N-th image of the book.
std::vector<Edit> ImageEdits(const char* text, size_t size, const std::vector<std::string>& imageNames) {
    const boost::regex pattern(R"(<[ \t]{0,1}img[ \t][^<>]*(recindex=['"]{0,1}(\d+))[^<>]*>)",
                               boost::regex::perl | boost::regex::icase);
    std::vector<Edit> edits;
    TagScanner tags(text, size, "recindex=");
    boost::match_results<const char*> match;
    size_t open = 0;
    size_t close = 0;
    while (tags.Next(open, close)) {
        if (!boost::regex_search(text + open, text + close + 1, match, pattern)) continue;
        bool fits = true;
        const int32_t number = DecimalValue(match[2].first, match[2].second, fits);
        const bool listed = fits && static_cast<size_t>(number) < imageNames.size();
        edits.push_back({open, close + 1, ImageElement(listed ? imageNames[number] : std::string())});
    }
    return edits;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Cover tags: < image ...> (one blank on each side, lower case) stand for
// the cover picture. The pattern can only match at a '<' that such a prefix
// follows, up to the first '>' before the next '<'.
std::vector<Edit> CoverEdits(const char* text, size_t size, const std::string& coverName) {
    const boost::regex pattern(R"(<[ \t]image[ \t][^<>]*>)", boost::regex::perl);
    const size_t kPrefix = 8;  // "<", blank, "image", blank
    std::vector<Edit> edits;
    boost::match_results<const char*> match;
    const char* lt = size > 0 ? static_cast<const char*>(memchr(text, '<', size)) : nullptr;
    while (lt != nullptr) {
        const size_t open = static_cast<size_t>(lt - text);
        const char* next = static_cast<const char*>(memchr(lt + 1, '<', size - open - 1));
        const size_t limit = next != nullptr ? static_cast<size_t>(next - text) : size;
        if (limit - open > kPrefix && IsBlank(lt[1]) && memcmp(lt + 2, "image", 5) == 0 && IsBlank(lt[7])) {
            const char* gt = static_cast<const char*>(memchr(lt + kPrefix, '>', limit - open - kPrefix));
            if (gt != nullptr && boost::regex_search(lt, gt + 1, match, pattern)) {
                edits.push_back({open, static_cast<size_t>(gt - text) + 1, ImageElement(coverName)});
            }
        }
        lt = next;
    }
    return edits;
}

// The cover pass runs over the text that the image pass made. Its tags
// hold no '<' but their first byte, and every image element starts with
// "<img", so a cover tag lies either between image elements, where it is a
// cover tag of the file, or inside one (a name may hold anything).
std::vector<Edit> AllEdits(const char* text, size_t size, const std::vector<std::string>& imageNames) {
    const std::string coverName =
        !imageNames.empty() && !imageNames[0].empty() ? imageNames[0] : std::string("invalid.jpg");
    std::vector<Edit> images = ImageEdits(text, size, imageNames);
    for (Edit& image : images) {
        const std::vector<Edit> inside = CoverEdits(image.text.data(), image.text.size(), coverName);
        for (auto it = inside.rbegin(); it != inside.rend(); ++it) {
            image.text.replace(it->open, it->end - it->open, it->text);
        }
    }
    std::vector<Edit> covers = CoverEdits(text, size, coverName);

    std::vector<Edit> all;
    all.reserve(images.size() + covers.size());
    size_t i = 0;
    for (Edit& cover : covers) {
        while (i < images.size() && images[i].open < cover.open) all.push_back(std::move(images[i++]));
        // Tags do not overlap; a cover tag that were also an image tag
        // would be gone after the image pass.
        if (!all.empty() && all.back().end > cover.open) continue;
        if (i < images.size() && images[i].open < cover.end) continue;
        all.push_back(std::move(cover));
    }
    while (i < images.size()) all.push_back(std::move(images[i++]));
    return all;
}

}  // namespace

bool WrittenHtml::Record(const char* htmlPath) {
    kept = stat(htmlPath, &identity) == 0 && S_ISREG(identity.st_mode) &&
           static_cast<unsigned long long>(identity.st_size) == size && at + size <= buffer.size();
    if (!kept) Release();
    return kept;
}

void WrittenHtml::Release() {
    std::string().swap(buffer);
    at = size = 0;
    kept = false;
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Writes the pieces one after another from file offset `at`; false when a
// write fails. `written` ends at the offset behind the last byte written.
bool WritePieces(int fd, std::vector<iovec>& pieces, off_t at, off_t& written) {
    size_t i = 0;
    written = at;
    while (i < pieces.size()) {
        const int count = static_cast<int>(pieces.size() - i < 1024 ? pieces.size() - i : 1024);
        const ssize_t put = pwritev(fd, &pieces[i], count, written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        written += put;
        size_t left = static_cast<size_t>(put);
        while (i < pieces.size() && left >= pieces[i].iov_len) left -= pieces[i++].iov_len;
        if (left > 0) {
            pieces[i].iov_base = static_cast<char*>(pieces[i].iov_base) + left;
            pieces[i].iov_len -= left;
        }
    }
    return true;
}

// The pass over bytes that are known to be the file's: the new text goes
// out from the first changed byte, straight from those bytes and the
// replacements; none of it is copied first.
int RewriteFrom(const char* htmlPath, const char* text, size_t size, std::vector<std::string>& imageNames) {
    const std::vector<Edit> edits = AllEdits(text, size, imageNames);
    if (edits.empty()) return 0;
    const int fd = open(htmlPath, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    std::vector<iovec> pieces;
    pieces.reserve(2 * edits.size() + 1);
    size_t kept = edits.front().open;
    for (const Edit& edit : edits) {
        if (edit.open > kept) pieces.push_back({const_cast<char*>(text + kept), edit.open - kept});
        if (!edit.text.empty()) pieces.push_back({const_cast<char*>(edit.text.data()), edit.text.size()});
        kept = edit.end;
    }
    if (size > kept) pieces.push_back({const_cast<char*>(text + kept), size - kept});
    off_t end = 0;
    bool complete = WritePieces(fd, pieces, static_cast<off_t>(edits.front().open), end);
    if (ftruncate(fd, end) != 0) complete = false;
    const bool closed = close(fd) == 0;
    return complete && closed ? 0 : 2;
}

}  // namespace

int MobiHtmlProcess2(const char* htmlPath, std::vector<std::string>& imageNames) {
    return MobiHtmlProcess2(htmlPath, imageNames, nullptr);
}

int MobiHtmlProcess2(const char* htmlPath, std::vector<std::string>& imageNames, WrittenHtml* written) {
    if (written != nullptr && written->kept) {
        // The file must still be readable, as when it is read back.
        const int fd = open(htmlPath, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 1;
        struct stat now;
        const bool same = fstat(fd, &now) == 0 && SameFile(written->identity, now);
        close(fd);
        if (same) return RewriteFrom(htmlPath, written->buffer.data() + written->at, written->size, imageNames);
    }

    // The whole file is searched at once, so a tag anywhere is found and
    // zero bytes are kept. A file that cannot be read whole stays as it is.
    FileContent content;
    if (!content.Load(htmlPath)) return 1;
    const std::vector<Edit> edits = AllEdits(content.data(), content.size(), imageNames);
    // Without either kind of tag the file already holds what it should.
    if (edits.empty()) return 0;

    const int fd = open(htmlPath, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    InPlaceRewriter rewriter(fd, content.data(), content.size(), edits.front().open);
    for (const Edit& edit : edits) {
        rewriter.Keep(edit.open);
        rewriter.Replace(edit.end, edit.text);
    }
    const bool complete = rewriter.Finish();
    const bool closed = close(fd) == 0;
    return complete && closed ? 0 : 2;
}
