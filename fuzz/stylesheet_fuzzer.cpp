// Fuzz target for stylesheet flows inlined into a page of the newer format,
// and for the readings of the page's markup. The input is up to four flows,
// separated by zero bytes; a one-part document links every one as its
// stylesheet. Each flow's <style> element must end where the builder ends
// it: no "</style" (in any case) and no "]]>" but the CDATA wrapper's own
// survive inside, whatever the flow holds. Every reading of the page's
// markup stays within its limit, and the page with the policy and the
// inert names is exactly as long as the pieces say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "html/active_content.h"
#include "html/markup_readings.h"
#include "kf8/kf8_assemble.h"
#include "kf8/kf8_document.h"

namespace {

const size_t kMaxFlows = 4;
const char kOpen[] = "<style type=\"text/css\">";
const char kWrapOpen[] = "/*<![CDATA[*/";
const char kWrapClose[] = "/*]]>*/";

size_t FindIgnoringCase(const std::string& s, size_t from, const char* lower) {
    const size_t n = strlen(lower);
    for (size_t at = from; at + n <= s.size(); ++at) {
        size_t i = 0;
        while (i < n && static_cast<char>(tolower(static_cast<unsigned char>(s[at + i]))) == lower[i]) ++i;
        if (i == n) return at;
    }
    return std::string::npos;
}

bool HasAt(const std::string& s, size_t at, const char* what) {
    return s.compare(at, strlen(what), what) == 0;
}

struct NoVisit : StartTagVisitor {
    void StartTag(const MarkupName&, const MarkupAttribute*, size_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> flows(1);  // flow 0 is not read
    std::string flow;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && flows.size() < kMaxFlows) {
            flows.push_back(flow);
            flow.clear();
        } else {
            flow += static_cast<char>(data[i]);
        }
    }
    flows.push_back(flow);

    std::string links;
    for (size_t k = 1; k < flows.size(); ++k) {
        links += "<link rel=\"stylesheet\" type=\"text/css\" href=\"kindle:flow:000" + std::to_string(k) +
                 "?mime=text/css\"/>";
    }
    AssembledParts parts;
    parts.parts.push_back("<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T</title>" +
                          links + "</head><body><p>x</p></body></html>");
    parts.starts.push_back(0);
    const std::vector<Fragment> fragments;
    const std::vector<Kf8Resource> resources;
    Kf8DocumentInput input;
    input.parts = &parts;
    input.fragments = &fragments;
    input.resources = &resources;
    input.filesFolder = "b_files";
    for (const std::string& f : flows) input.flows.emplace_back(f.data(), f.size());
    input.styleText = AppendInertStyleText;
    const Kf8Document doc = BuildKf8Document(input);
    if (doc.code != MOBI_OK) abort();
    const std::string& html = doc.html;

    // The inlined elements, one per flow, in order, each ended by the
    // builder's own "</style>" right before the next one or the head's end.
    // The part's head holds only its title before them.
    size_t at = html.find(kOpen, doc.headContentAt);
    for (size_t k = 1; k < flows.size(); ++k) {
        if (at == std::string::npos) abort();
        const size_t text = at + sizeof kOpen - 1;
        const size_t end = FindIgnoringCase(html, text, "</style");
        if (end == std::string::npos || !HasAt(html, end, "</style>\n")) abort();
        const std::string inside = html.substr(text, end - text);
        const size_t cdataEnd = inside.find("]]>");
        if (HasAt(inside, 0, kWrapOpen)) {
            // The wrapper's end closes the text, and its "]]>" is the only one.
            const size_t close = inside.size() - (sizeof kWrapClose - 1);
            if (inside.size() < sizeof kWrapOpen - 1 + sizeof kWrapClose - 1 ||
                inside.compare(close, std::string::npos, kWrapClose) != 0 || cdataEnd != close + 2) {
                abort();
            }
        } else if (cdataEnd != std::string::npos) {
            abort();
        }
        at = end + strlen("</style>\n");
        if (k + 1 < flows.size()) {
            if (!HasAt(html, at, kOpen)) abort();
        } else if (!HasAt(html, at, "</head>\n<body>")) {
            abort();
        }
    }

    NoVisit none;
    if (!ReadStartTags(html.data(), html.size(), none)) abort();
    const std::vector<size_t> inert = InertAttributePositions(html.data(), html.size());
    std::vector<HtmlPiece> pieces;
    AppendGuardedPage(html.data(), html.size(), doc.headContentAt, inert, pieces);
    size_t total = 0;
    for (const HtmlPiece& p : pieces) total += p.size;
    if (total != html.size() + kPolicyMetaSize + kInertPrefixSize * inert.size()) abort();
    return 0;
}
