// The conversion pipeline: output locations, then record 0, metadata and
// cover, the HTML text, the pictures, and last the image references.
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "conversion/mobi_operator.h"
#include "html/image_references.h"
#include "mobihtml/mobi_service.h"
#include "platform/zk_tool.h"

namespace {

// The HTML file's name without its folder and without its last extension:
// "/data/out/My.Story.html" gives "My.Story", "/tmp/.html" gives "".
std::string BookNameOf(const std::string& htmlPath) {
    std::string name = htmlPath;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// True when the HTML path already names the open book, directly or through
// a hard or symbolic link: writing it would destroy the book.
bool NamesTheBook(const MobiOperator& op, const char* htmlPath) {
    struct stat target;
    if (!op.bookIdentityKnown || stat(htmlPath, &target) != 0) return false;
    return static_cast<uint64_t>(target.st_dev) == op.bookDevice &&
           static_cast<uint64_t>(target.st_ino) == op.bookInode;
}

}  // namespace

int MobiOperator::UnpackBook(const char* htmlPath) {
    // Every conversion starts afresh: a second one of the same book names
    // its own pictures, not those of the first.
    imageNames.assign(1, std::string());
    pictureFailed = false;
    writtenHtml.Release();

    // The block is freed even when copying it runs out of memory.
    const std::unique_ptr<char, void (*)(void*)> dir(ZKGetRunDirectory(htmlPath), free);
    outputDir = dir.get();
    bookName = BookNameOf(htmlPath);

    if (ZKIsFileOrDirExists(outputDir.c_str()) == 0) return MOBI_ERR_NO_FOLDER;
    if (NamesTheBook(*this, htmlPath)) return MOBI_ERR_OPEN;

    int rc = ProcessZeroRecord();
    if (rc != MOBI_OK) return rc;
    rc = ProcessMetaInfo();
    if (rc != MOBI_OK) return rc;
    rc = ProcessTextRecord(htmlPath);
    if (rc != MOBI_OK) return rc;
    rc = ProcessImageRecord();
    if (rc != MOBI_OK) return rc;

    // Nothing to rewrite when there is neither a cover nor any image record.
    const bool nothingToRewrite = imageNames.size() == 1 && imageNames[0].empty();
    if (!nothingToRewrite) {
        rc = MobiHtmlProcess2(htmlPath, imageNames, &writtenHtml);
        writtenHtml.Release();
        if (rc != MOBI_OK) return rc;
    }
    writtenHtml.Release();
    return MOBI_OK;
}
