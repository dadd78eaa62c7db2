// The metadata object over any record 0 and EXTH block: the input is record
// 0 itself; its last byte also picks the format and the labels' encoding,
// and a table-of-contents entry and the cover take bytes of the input, so
// that every string of the object sees hostile bytes. The object must be
// one strict JSON value (valid UTF-8, no raw control character) whatever
// the bytes. Links the metadata cores alone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "conversion/metadata_json.h"
#include "support/json_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kFormats[] = {"mobi6", "kf8", "hybrid", "textread"};
    const uint8_t options = size > 0 ? data[size - 1] : 0;
    // A block of its own size, so that the address sanitizer sees any read past it.
    const std::string record0(reinterpret_cast<const char*>(data), size);
    MetadataSource source;
    source.record0 = ByteView(record0.data(), record0.size());
    source.format = kFormats[options & 3];
    source.cover = record0.substr(0, 16);
    if ((options & 4) != 0) {
        source.hasToc = true;
        TocItem item;
        item.label = record0.size() > 32 ? record0.substr(record0.size() - 32) : record0;
        item.labelIsUtf8 = (options & 8) != 0;
        item.href = "#" + record0.substr(0, 8);
        item.level = options;
        source.toc.push_back(item);
    }
    const std::string json = MetadataJson(source);
    std::string why;
    if (!testbook::IsStrictJson(json, &why)) {
        fprintf(stderr, "metadata_fuzzer: not strict JSON (%s): %s\n", why.c_str(), json.c_str());
        abort();
    }
    return 0;
}
