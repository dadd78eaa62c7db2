// The conversion pipeline: output locations, then record 0, metadata and
// cover, the HTML text, the pictures, and last the image references.
#include <cstdlib>
#include <memory>
#include <string>

#include "conversion/mobi_operator.h"
#include "html/image_references.h"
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

}  // namespace

int MobiOperator::UnpackBook(const char* htmlPath) {
    // The block is freed even when copying it runs out of memory.
    const std::unique_ptr<char, void (*)(void*)> dir(ZKGetRunDirectory(htmlPath), free);
    outputDir = dir.get();
    bookName = BookNameOf(htmlPath);

    if (ZKIsFileOrDirExists(outputDir.c_str()) == 0) return 5;

    writtenHtml.Release();
    ResetPictureState();
    int rc = ProcessZeroRecord();
    if (rc != 0) return rc;
    rc = ProcessMetaInfo();
    if (rc != 0) return rc;
    rc = ProcessTextRecord(htmlPath);
    if (rc != 0) return rc;
    rc = ProcessImageRecord();
    if (rc != 0) return rc;

    // Nothing to rewrite when there is neither a cover nor any image record.
    const bool nothingToRewrite = imageNames.size() == 1 && imageNames[0].empty();
    if (!nothingToRewrite) {
        rc = MobiHtmlProcess2(htmlPath, imageNames, &writtenHtml);
        writtenHtml.Release();
        if (rc != 0) return rc;
    }
    writtenHtml.Release();
    return 0;
}
