#include "html/image_references.h"

#include <cstdint>
#include <cstring>

#include <cerrno>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "html/file_content.h"
#include "html/in_place_rewriter.h"
#include "html/picture_references.h"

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
    const std::vector<TextEdit> edits = PictureReferenceEdits(text, size, imageNames);
    if (edits.empty()) return 0;
    const int fd = open(htmlPath, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    std::vector<iovec> pieces;
    pieces.reserve(2 * edits.size() + 1);
    size_t kept = edits.front().open;
    for (const TextEdit& edit : edits) {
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
    const std::vector<TextEdit> edits = PictureReferenceEdits(content.data(), content.size(), imageNames);
    // Without either kind of tag the file already holds what it should.
    if (edits.empty()) return 0;

    const int fd = open(htmlPath, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    InPlaceRewriter rewriter(fd, content.data(), content.size(), edits.front().open);
    for (const TextEdit& edit : edits) {
        rewriter.Keep(edit.open);
        rewriter.Replace(edit.end, edit.text);
    }
    const bool complete = rewriter.Finish();
    const bool closed = close(fd) == 0;
    return complete && closed ? 0 : 2;
}
