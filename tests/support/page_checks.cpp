/*
 * Checks a converted page the way a strict reader would and lists what is wrong with it.
 * PageFaults first tests the raw bytes, then has StartTags reduce the markup to tags and
 * attributes, from which it collects ids, anchor names, links and file references. Links must
 * match an id or anchor name in the page, and references must exist under the given folder. Faults
 * are gathered rather than stopping at the first, so an empty list means that no check failed.
 */
#include "support/page_checks.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "support/book_writer.h"
#include "support/html_checks.h"
#include "support/kf8_checks.h"

namespace testbook {

namespace {

// Changes ASCII letters only and keeps the length, so a position found in the lowered copy also
// holds in the original.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// On failure `badAt` is the index of the offending sequence's first byte; on success it is left
// alone.
bool ValidUtf8(const std::string& s, size_t& badAt) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size();) {
        const unsigned c = p[i];
        // The length comes from the lead byte. Zero marks bytes that cannot lead: continuation
        // bytes, C0 and C1 (overlong forms only), and F5 upwards.
        size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        if (n == 0 || i + n > s.size()) {
            badAt = i;
            return false;
        }
        for (size_t k = 1; k < n; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                badAt = i;
                return false;
            }
        }
        // The second byte has a narrower range after four leads. E0 and F0 would otherwise allow
        // overlong forms, ED the surrogates, and F4 values above U+10FFFF. For example ED A0 80
        // would be U+D800 and is refused.
        if ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] > 0x9F) || (c == 0xF0 && p[i + 1] < 0x90) ||
            (c == 0xF4 && p[i + 1] > 0x8F)) {
            badAt = i;
            return false;
        }
        i += n;
    }
    return true;
}

// One start tag: its lower-case name and attributes (names lower-cased,
// values as written, quoted or not).
struct Tag {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The start tags of the page, outside comments, <style> and <script>.
std::vector<Tag> StartTags(const std::string& html) {
    std::vector<Tag> tags;
    size_t at = 0;
    while ((at = html.find('<', at)) != std::string::npos) {
        if (html.compare(at, 4, "<!--") == 0) {
            const size_t end = html.find("-->", at + 4);
            at = end == std::string::npos ? html.size() : end + 3;
            continue;
        }
        size_t i = at + 1;
        // End tags, declarations and processing instructions have no letter after '<', so they are
        // skipped here, as is a stray '<' in text.
        if (i >= html.size() || !std::isalpha(static_cast<unsigned char>(html[i]))) {
            ++at;
            continue;
        }
        Tag tag;
        while (i < html.size() && !IsSpace(html[i]) && html[i] != '>' && html[i] != '/') tag.name += html[i++];
        tag.name = Lower(tag.name);
        while (i < html.size() && html[i] != '>') {
            if (IsSpace(html[i]) || html[i] == '/') {
                ++i;
                continue;
            }
            std::string name, value;
            while (i < html.size() && !IsSpace(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/')
                name += html[i++];
            while (i < html.size() && IsSpace(html[i])) ++i;
            if (i < html.size() && html[i] == '=') {
                ++i;
                while (i < html.size() && IsSpace(html[i])) ++i;
                if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                    // Reading up to the matching quote keeps a '>' or '/' inside the value from
                    // ending the tag or the attribute.
                    const char quote = html[i++];
                    const size_t end = html.find(quote, i);
                    const size_t stop = end == std::string::npos ? html.size() : end;
                    value = html.substr(i, stop - i);
                    i = stop + 1;
                } else {
                    while (i < html.size() && !IsSpace(html[i]) && html[i] != '>') value += html[i++];
                }
            }
            if (name.empty()) {
                ++i;
                continue;
            }
            tag.attributes.emplace_back(Lower(name), value);
        }
        at = i;
        if (tag.name == "style" || tag.name == "script") {
            // The content is stepped over so that a '<' within it is not taken for a tag. The
            // search covers at most 16 MiB, which bounds the lowered copy made for each such
            // element. `end` is relative to `at`.
            const size_t end = Lower(html.substr(at, std::min<size_t>(html.size() - at, 1 << 24))).find("</" + tag.name);
            if (end != std::string::npos) {
                // A stylesheet's url() references are checked like attributes.
                tag.attributes.emplace_back("#text", html.substr(at, end));
                at += end;
            }
        }
        tags.push_back(std::move(tag));
    }
    return tags;
}

std::string PercentDecoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A '%' without two hex digits after it is kept as it stands, so stoi is only given valid
        // digits. "%C3%A9" becomes the two bytes of one UTF-8 character.
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Decodes in a single pass, so "&amp;quot;" gives "&quot;" and not a quote. Each branch advances
// by one less than the entity's length because the loop adds the last step. Other entities stay as
// written.
std::string EntityDecoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 5, "&amp;") == 0) {
            out += '&';
            i += 4;
        } else if (s.compare(i, 6, "&quot;") == 0) {
            out += '"';
            i += 5;
        } else if (s.compare(i, 6, "&apos;") == 0 || s.compare(i, 5, "&#39;") == 0) {
            out += '\'';
            i += s[i + 1] == 'a' ? 5 : 4;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A reference to a file beside the page: relative, no scheme, no fragment
// only. "invalid.jpg" is the converter's own name for a resource the book
// does not hold: it names no file on purpose.
bool IsFileReference(const std::string& ref) {
    if (ref.empty() || ref[0] == '#' || ref[0] == '/' || ref == "invalid.jpg") return false;
    const size_t colon = ref.find(':');
    const size_t slash = ref.find('/');
    // A colon before any slash marks a scheme: "data:image/png" is no file, while "a/b:c.png" is
    // one.
    return colon == std::string::npos || (slash != std::string::npos && slash < colon);
}

std::vector<std::string> CssUrls(const std::string& css) {
    std::vector<std::string> urls;
    for (size_t at = css.find("url("); at != std::string::npos; at = css.find("url(", at + 4)) {
        size_t i = at + 4;
        while (i < css.size() && IsSpace(css[i])) ++i;
        // A quoted address runs to its matching quote and may contain ')'; an unquoted one ends at
        // the first ')'.
        const char quote = i < css.size() && (css[i] == '"' || css[i] == '\'') ? css[i] : 0;
        if (quote) ++i;
        const size_t end = quote ? css.find(quote, i) : css.find(')', i);
        if (end == std::string::npos) break;
        std::string url = css.substr(i, end - i);
        while (!url.empty() && IsSpace(url.back())) url.pop_back();
        urls.push_back(url);
    }
    return urls;
}

}  // namespace

std::vector<std::string> PageFaults(const std::string& html, const std::string& folder) {
    std::vector<std::string> faults;
    const std::string prologue = kHtmlPrologue;
    if (html.compare(0, prologue.size(), prologue) != 0) faults.push_back("no byte order mark and XML declaration");
    size_t badAt = 0;
    if (!ValidUtf8(html, badAt)) faults.push_back("not UTF-8 at byte " + std::to_string(badAt));
    // NUL is valid UTF-8, so ValidUtf8 lets it through and it needs its own test.
    if (html.find('\0') != std::string::npos) faults.push_back("a NUL byte");
    size_t end = html.size();
    while (end > 0 && IsSpace(html[end - 1])) --end;
    // Trailing white space is ignored. "</html>" has seven characters; a shorter page is compared
    // whole.
    if (Lower(html.substr(end >= 7 ? end - 7 : 0, 7)) != "</html>") faults.push_back("does not end with </html>");

    const std::vector<Tag> tags = StartTags(html);
    std::map<std::string, int> elements;
    std::vector<std::string> ids, links, refs;
    std::set<std::string> names;
    for (const Tag& tag : tags) {
        ++elements[tag.name];
        for (const auto& [name, value] : tag.attributes) {
            if (name == "id") ids.push_back(value);
            if (name == "name" && tag.name == "a") names.insert(value);
            if (name == "href" && !value.empty() && value[0] == '#') links.push_back(value.substr(1));
            // What a browser loads: src and poster anywhere, href of a <link>
            // (a book's own <a href="other.html"> or guide entry is a link,
            // not a resource).
            const bool loads = name == "src" || name == "poster" || (name == "href" && tag.name == "link");
            if (loads && IsFileReference(value)) refs.push_back(value);
            if (name == "style" || name == "#text") {
                for (const std::string& url : CssUrls(value))
                    if (IsFileReference(url)) refs.push_back(url);
            }
        }
    }
    // Looking up an absent name yields 0, so a missing element is reported as well as a repeated
    // one.
    if (elements["html"] != 1) faults.push_back(std::to_string(elements["html"]) + " <html> elements");
    if (elements["body"] != 1) faults.push_back(std::to_string(elements["body"]) + " <body> elements");
    if (html.find("xmlns=\"http://www.w3.org/1999/xhtml\"") != std::string::npos) {
        std::string error;
        if (!WellFormedXml(html, error)) faults.push_back("not well-formed XML: " + error);
    }

    std::set<std::string> seen;
    std::set<std::string> twice;
    // This loop also fills `seen` with the page's ids, which the link check below relies on. The
    // sets make each repeated id, lost link or absent file appear once in the faults, in sorted
    // order.
    for (const std::string& id : ids)
        if (!seen.insert(id).second) twice.insert(id);
    for (const std::string& id : twice) faults.push_back("id \"" + id + "\" occurs more than once");
    std::set<std::string> missed;
    for (const std::string& link : links) {
        // Entities belong to the markup and percent escapes to the address inside it, hence the
        // order: "a&amp;b%20c" becomes "a&b%20c", then "a&b c".
        const std::string target = PercentDecoded(EntityDecoded(link));
        if (!seen.count(target) && !names.count(target)) missed.insert(link);
    }
    for (const std::string& link : missed) faults.push_back("link #" + link + " lands nowhere");
    std::set<std::string> absent;
    for (const std::string& ref : refs) {
        std::string path = PercentDecoded(EntityDecoded(ref));
        // A query or fragment is not part of the file name: "flow_1.svg#x" looks for "flow_1.svg".
        path = path.substr(0, path.find_first_of("#?"));
        if (!Exists(folder + "/" + path)) absent.insert(ref);
    }
    for (const std::string& ref : absent) faults.push_back("reference " + ref + " names no file");
    return faults;
}


}  // namespace testbook
