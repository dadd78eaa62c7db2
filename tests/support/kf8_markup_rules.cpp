/*
 * Builds a document from the given parts and flows and tests it against the builder's promises.
 * CheckKf8Markup builds it twice, as one text and in pieces, requires both to agree and hands the
 * text to BrokenMarkupPromise. That function first looks at the parts, because it judges the
 * result only when each of them is well-formed. The helpers find stylesheet text as an XML parser
 * sees it, then look in it for an end tag that an HTML parser would obey.
 */
#include "support/kf8_markup_rules.h"

#include <cstring>
#include <set>
#include <utility>

#include "html/active_content.h"
#include "kf8/kf8_assemble.h"
#include "kf8/kf8_document.h"
#include "support/kf8_checks.h"

namespace testbook {

const char kHostileFilesFolder[] = "O'Br<i>en& \"x\" (1):#?%_files";

namespace {

// Only the letters of `s` are folded, so `what` must be given in lower case.
bool StartsWithNoCase(const std::string& s, size_t at, const char* what) {
    for (size_t i = 0; what[i] != '\0'; ++i) {
        if (at + i >= s.size()) return false;
        char c = s[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != what[i]) return false;
    }
    return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Past the end of the comment, CDATA section or processing instruction at
// s[at], or `at` when none starts there.
size_t SkipUnparsed(const std::string& s, size_t at) {
    const std::pair<const char*, const char*> kinds[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    for (const auto& k : kinds) {
        if (s.compare(at, strlen(k.first), k.first) == 0) {
            // Searches behind the opener so that its own characters cannot match the end; a
            // section left open runs to the end of the text.
            const size_t e = s.find(k.second, at + strlen(k.first));
            return e == std::string::npos ? s.size() : e + strlen(k.second);
        }
    }
    return at;
}

// The text of every <style> element as an XML parser reads it: up to its
// "</style" outside CDATA sections and comments.
std::vector<std::string> StyleTexts(const std::string& s) {
    std::vector<std::string> texts;
    size_t i = 0;
    while ((i = s.find('<', i)) != std::string::npos) {
        const size_t skipped = SkipUnparsed(s, i);
        if (skipped != i) {
            i = skipped;
            continue;
        }
        // The byte after the name must end it, or "<styled>" would count as a stylesheet.
        if (!StartsWithNoCase(s, i, "<style") || i + 6 >= s.size() || !(IsSpace(s[i + 6]) || s[i + 6] == '>')) {
            ++i;
            continue;
        }
        const size_t gt = s.find('>', i);
        if (gt == std::string::npos) break;
        // A self-closing <style/> with attributes holds no text.
        if (s[gt - 1] == '/') {
            i = gt + 1;
            continue;
        }
        size_t end = gt + 1;
        // The end tag is matched in exact case, as XML names are case-sensitive, and one inside a
        // comment or CDATA section is jumped over.
        while ((end = s.find('<', end)) != std::string::npos && s.compare(end, 7, "</style") != 0) {
            const size_t past = SkipUnparsed(s, end);
            end = past != end ? past : end + 1;
        }
        if (end == std::string::npos) end = s.size();
        texts.push_back(s.substr(gt + 1, end - gt - 1));
        i = end;
    }
    return texts;
}

// An HTML parser ends a stylesheet at "</style" in any case, even within CDATA. StyleTexts keeps
// such text inside the element, so finding it there means the two kinds of parser disagree on
// where the stylesheet ends.
bool StyleClosedInside(const std::string& s) {
    for (const std::string& text : StyleTexts(s)) {
        for (size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 1)) {
            if (StartsWithNoCase(text, at, "</style")) return true;
        }
    }
    return false;
}

}  // namespace

std::string CheckKf8Markup(const Kf8MarkupInput& input) {
    AssembledParts parts;
    std::vector<Fragment> fragments;
    uint64_t start = 0;
    for (const std::string& p : input.parts) {
        parts.parts.push_back(p);
        parts.starts.push_back(start);
        Fragment f;
        // Each part is one fragment placed at the sum of the sizes before it: parts of 10 and 5
        // bytes start at 0 and 10.
        f.insertAt = start;
        f.length = p.size();
        fragments.push_back(f);
        start += p.size();
    }
    std::vector<std::string> flowBytes = input.flows;
    // input.flows begins with flow 1, so an empty flow 0 goes in front to make index and flow
    // number match.
    flowBytes.insert(flowBytes.begin(), std::string());
    const std::vector<Kf8Resource> resources = {{"image_1.jpg", ""}, {"font_2.ttf", "FONT"}, {"", ""}};
    Kf8DocumentInput in;
    // The input holds addresses of locals, which must stay alive and in place through both builds.
    in.parts = &parts;
    in.fragments = &fragments;
    for (const std::string& f : flowBytes) in.flows.emplace_back(f.data(), f.size());
    in.resources = &resources;
    in.filesFolder = kHostileFilesFolder;
    // Stylesheets are made inert as the conversion makes them by default.
    in.styleText = AppendInertStyleText;
    const Kf8Document doc = BuildKf8Document(in);
    // The document in pieces is the same text.
    in.pieces = true;
    const Kf8Document cut = BuildKf8Document(in);
    std::string joined;
    for (const ByteView& p : cut.pieces) joined.append(reinterpret_cast<const char*>(p.data), p.size);
    // Compared before the code is looked at, so a build that fails must fail with the same code in
    // both modes.
    if (cut.code != doc.code || joined != doc.html || cut.headContentAt != doc.headContentAt) {
        return "the document in pieces differs from the text\n" + doc.html + "\n----\n" + joined;
    }
    // A refused build yields no document, so there is no promise to break.
    if (doc.code != 0) return "";
    return BrokenMarkupPromise(input, doc.html);
}

bool PartsWellFormed(const Kf8MarkupInput& input) {
    for (const std::string& p : input.parts) {
        std::string error;
        if (!WellFormedXml(p, error) || StyleClosedInside(p)) return false;
    }
    return true;
}

std::string BrokenMarkupPromise(const Kf8MarkupInput& input, const std::string& html) {
    // The promises hold for well-formed parts only. The document may add
    // ids, its stylesheets' type, a namespace where the first part has no
    // <html>, its policy <meta> and renamed "data-" attributes.
    std::set<std::string> allowed = {"id", "type", "xmlns", "http-equiv", "content"};
    std::set<std::string> inputLinks;
    for (const std::string& p : input.parts) {
        std::string error;
        if (!WellFormedXml(p, error, &allowed) || StyleClosedInside(p)) return "";
        // The added <body> comes first, so InternalLinks searches the whole part, even what stands
        // before its own <body>.
        for (const std::string& link : InternalLinks("<body>" + p)) inputLinks.insert(link);
    }
    std::string error;
    std::set<std::string> names;
    if (!WellFormedXml(html, error, &names)) return "not well-formed: " + error + "\n" + html;
    for (const std::string& n : names) {
        if (allowed.count(n) == 0 && n.compare(0, 5, "data-") != 0) return "attribute " + n + " made\n" + html;
    }
    const std::vector<std::string> ids = IdsInOrder(html);
    const std::set<std::string> idSet(ids.begin(), ids.end());
    for (const std::string& link : InternalLinks(html)) {
        // A link without an id is accepted when the input already held it, since the builder did
        // not make it; a bare "#" names nothing and is passed over.
        if (!link.empty() && idSet.count(link) == 0 && inputLinks.count(link) == 0) {
            return "#" + link + " names no id\n" + html;
        }
    }
    if (StyleClosedInside(html)) return "\"</style\" inside a stylesheet\n" + html;
    return "";
}

}  // namespace testbook
