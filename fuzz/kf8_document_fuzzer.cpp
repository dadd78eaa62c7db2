// The newer format's document builder over parts and stylesheet flows (the
// input's form is in support/kf8_markup_rules.h). Beyond crashes, it holds
// the builder to its markup promises: for well-formed parts the document is
// well-formed, makes no attribute the parts lack, links only to ids it has
// and keeps "</style" out of inlined stylesheets. A broken promise aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/kf8_markup_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string broken = testbook::CheckKf8Markup(testbook::SplitKf8MarkupInput(data, size));
    if (!broken.empty()) {
        fprintf(stderr, "kf8_document_fuzzer: %.4000s\n", broken.c_str());
        abort();
    }
    return 0;
}
