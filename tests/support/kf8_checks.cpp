/*
 * Scans markup as plain bytes, without building a tree. WellFormedXml walks the document once with
 * a stack of open element names and stops at the first error. The remaining functions search the
 * text for words, ids and links and do not check its form themselves. IdsInOrder and InternalLinks
 * both rest on AttributeValues, which passes over comments and CDATA sections.
 */
#include "support/kf8_checks.h"

#include <set>

#include "support/utf8.h"

namespace testbook {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up count as name characters, so UTF-8 names pass whole; the cast is needed where
// char is signed.
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// An entity reference at s[at] == '&'; its length, or 0 when unknown.
size_t EntityLength(const std::string& s, size_t at) {
    const size_t semi = s.find(';', at);
    // The limit keeps a stray '&' from pairing with a distant ';'. The longest code point in hex,
    // "&#x10FFFF;", has its ';' only 9 bytes on.
    if (semi == std::string::npos || semi - at > 12) return 0;
    const std::string name = s.substr(at + 1, semi - at - 1);
    static const std::set<std::string> kNamed = {"amp", "lt", "gt", "quot", "apos"};
    if (kNamed.count(name)) return semi - at + 1;
    if (name.size() >= 2 && name[0] == '#') {
        for (size_t i = 1; i < name.size(); ++i) {
            const char c = name[i];
            // An 'x' may stand only right after '#', and hex letters only when it does: "#x1F"
            // passes, "#1F" does not.
            if (!((c >= '0' && c <= '9') || (i == 1 && c == 'x') || (name[1] == 'x' && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))))) {
                return 0;
            }
        }
        return semi - at + 1;
    }
    return 0;
}

// Replaces entities by their UTF-8 bytes. An unknown name keeps its '&' and scanning goes on at
// the next byte, so "&foo;" comes out unchanged. Unlike EntityLength it also knows nbsp.
std::string Decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const size_t semi = s.find(';', i);
        if (semi == std::string::npos) {
            out += s[i];
            continue;
        }
        const std::string name = s.substr(i + 1, semi - i - 1);
        unsigned long cp = 0;
        if (name == "amp") cp = '&';
        else if (name == "lt") cp = '<';
        else if (name == "gt") cp = '>';
        else if (name == "quot") cp = '"';
        else if (name == "apos") cp = '\'';
        else if (name == "nbsp") cp = 0xA0;
        else if (!name.empty() && name[0] == '#') cp = name.size() > 1 && name[1] == 'x' ? std::stoul(name.substr(2), nullptr, 16) : std::stoul(name.substr(1));
        else {
            out += s[i];
            continue;
        }
        AppendUtf8(out, static_cast<uint32_t>(cp));
        // Stops on the ';' because the loop's own ++i steps past it.
        i = semi;
    }
    return out;
}

}  // namespace

bool WellFormedXml(const std::string& doc, std::string& error, std::set<std::string>* attributeNames) {
    // The byte order mark must be skipped here, or its bytes would count as text outside the root.
    size_t i = doc.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::vector<std::string> open;
    bool rootSeen = false;
    // Returns false so that each error can be reported and returned in one statement.
    const auto fail = [&](const std::string& what, size_t at) {
        error = what + " at byte " + std::to_string(at);
        return false;
    };
    while (i < doc.size()) {
        const char c = doc[i];
        if (c == '&') {
            const size_t n = EntityLength(doc, i);
            if (n == 0) return fail("bad entity", i);
            i += n;
            continue;
        }
        if (c != '<') {
            if (open.empty() && !IsSpace(c)) return fail("text outside the root", i);
            ++i;
            continue;
        }
        if (doc.compare(i, 4, "<!--") == 0) {
            // The search starts after the opener, so the dashes of "<!-->" cannot serve as the
            // comment's own end.
            const size_t e = doc.find("-->", i + 4);
            if (e == std::string::npos) return fail("open comment", i);
            i = e + 3;
            continue;
        }
        if (doc.compare(i, 9, "<![CDATA[") == 0) {
            if (open.empty()) return fail("CDATA outside the root", i);
            const size_t e = doc.find("]]>", i + 9);
            if (e == std::string::npos) return fail("open CDATA", i);
            i = e + 3;
            continue;
        }
        if (doc.compare(i, 2, "<?") == 0) {
            const size_t e = doc.find("?>", i + 2);
            if (e == std::string::npos) return fail("open declaration", i);
            i = e + 2;
            continue;
        }
        // Has to come after the comment and CDATA tests, which begin with "<!" too; whatever is
        // left is taken as a doctype and must precede the root.
        if (doc.compare(i, 2, "<!") == 0) {
            if (rootSeen) return fail("doctype after the root", i);
            const size_t e = doc.find('>', i);
            if (e == std::string::npos) return fail("open doctype", i);
            i = e + 1;
            continue;
        }
        const bool closing = doc.compare(i, 2, "</") == 0;
        size_t p = i + (closing ? 2 : 1);
        const size_t nameAt = p;
        while (p < doc.size() && IsNameChar(doc[p])) ++p;
        const std::string name = doc.substr(nameAt, p - nameAt);
        if (name.empty()) return fail("tag without a name", i);
        if (closing) {
            while (p < doc.size() && IsSpace(doc[p])) ++p;
            if (p >= doc.size() || doc[p] != '>') return fail("bad closing tag", i);
            // Only the innermost open element may close: in "<a><b></a>" the top of the stack is
            // b, so </a> fails.
            if (open.empty() || open.back() != name) return fail("</" + name + "> does not close its element", i);
            open.pop_back();
            i = p + 1;
            continue;
        }
        if (open.empty() && rootSeen) return fail("a second root", i);
        // Names seen in this one tag, to find repeats; attributeNames gathers over the whole
        // document instead.
        std::set<std::string> attrs;
        bool selfClosing = false;
        while (true) {
            while (p < doc.size() && IsSpace(doc[p])) ++p;
            if (p >= doc.size()) return fail("open tag", i);
            if (doc[p] == '>') break;
            if (doc.compare(p, 2, "/>") == 0) {
                selfClosing = true;
                // Moves from '/' to '>', so that both ways out of the loop leave p on the '>' and
                // the step after it is the same.
                ++p;
                break;
            }
            const size_t an = p;
            while (p < doc.size() && IsNameChar(doc[p])) ++p;
            const std::string attr = doc.substr(an, p - an);
            if (attr.empty()) return fail("bad attribute", p);
            if (!attrs.insert(attr).second) return fail("repeated attribute " + attr, p);
            if (attributeNames != nullptr) attributeNames->insert(attr);
            while (p < doc.size() && IsSpace(doc[p])) ++p;
            if (p >= doc.size() || doc[p] != '=') return fail("attribute without value", p);
            ++p;
            while (p < doc.size() && IsSpace(doc[p])) ++p;
            if (p >= doc.size() || (doc[p] != '"' && doc[p] != '\'')) return fail("unquoted attribute", p);
            const char q = doc[p];
            // The value ends at the same kind of quote that opened it; the other kind may stand
            // inside.
            const size_t e = doc.find(q, p + 1);
            if (e == std::string::npos) return fail("open attribute", p);
            for (size_t k = p + 1; k < e; ++k) {
                if (doc[k] == '<') return fail("'<' in an attribute", k);
                if (doc[k] == '&' && EntityLength(doc, k) == 0) return fail("bad entity in an attribute", k);
            }
            p = e + 1;
        }
        rootSeen = true;
        // A self-closing element has no closing tag to pop it, so it must not go on the stack.
        if (!selfClosing) open.push_back(name);
        i = p + 1;
    }
    if (!open.empty()) return fail("<" + open.back() + "> not closed", doc.size());
    if (!rootSeen) return fail("no root", 0);
    return true;
}

// Works in two passes: tags are dropped first and entities decoded after, so an escaped
// "&lt;b&gt;" stays a visible word instead of being taken for a tag. Without a <body> the whole
// text is read.
std::vector<std::string> VisibleWords(const std::string& html) {
    const size_t body = html.find("<body");
    std::string text;
    size_t i = body == std::string::npos ? 0 : body;
    while (i < html.size()) {
        if (html[i] == '<') {
            const bool style = html.compare(i, 6, "<style") == 0, script = html.compare(i, 7, "<script") == 0;
            if (style || script) {
                const size_t e = html.find(style ? "</style>" : "</script>", i);
                // Lands on the closing tag, which the search for '>' below then skips like any
                // other; an unclosed element swallows the rest.
                i = e == std::string::npos ? html.size() : e;
            }
            const size_t e = html.find('>', i);
            i = e == std::string::npos ? html.size() : e + 1;
            // Every tag leaves a space, so "a<br/>b" gives two words, and so does "a<b>b</b>".
            text += ' ';
            continue;
        }
        text += html[i++];
    }
    const std::string decoded = Decode(text);
    std::vector<std::string> words;
    std::string w;
    // Runs one step past the last byte so that the final word is stored too.
    for (size_t k = 0; k <= decoded.size(); ++k) {
        // A no-break space is two bytes in UTF-8; both are consumed, the second by the extra ++k
        // below.
        const bool nbsp = k + 1 < decoded.size() && decoded.compare(k, 2, "\xC2\xA0") == 0;
        if (k == decoded.size() || IsSpace(decoded[k]) || nbsp) {
            if (!w.empty()) words.push_back(w);
            w.clear();
            if (nbsp) ++k;
        } else {
            w += decoded[k];
        }
    }
    return words;
}

namespace {

// Values of attribute `name` (preceded by whitespace) in tags; only <a> tags
// when `anchorsOnly`.
std::vector<std::string> AttributeValues(const std::string& html, size_t from, const std::string& name, bool anchorsOnly) {
    std::vector<std::string> out;
    for (size_t lt = html.find('<', from); lt != std::string::npos; lt = html.find('<', lt + 1)) {
        // Markup inside a CDATA section (an inlined stylesheet) or a comment
        // is text: no attribute of the page.
        const bool cdata = html.compare(lt, 9, "<![CDATA[") == 0;
        if (cdata || html.compare(lt, 4, "<!--") == 0) {
            const size_t end = html.find(cdata ? "]]>" : "-->", lt);
            if (end == std::string::npos) break;
            // The terminator holds no '<', so the next search from lt + 1 resumes after the
            // section.
            lt = end;
            continue;
        }
        const size_t gt = html.find('>', lt);
        if (gt == std::string::npos) break;
        const std::string tag = html.substr(lt, gt - lt);
        // Whitespace must follow the 'a', which keeps out elements such as <abbr>.
        if (anchorsOnly && !(tag.size() > 2 && tag[1] == 'a' && IsSpace(tag[2]))) continue;
        for (size_t a = tag.find(name + "=\""); a != std::string::npos; a = tag.find(name + "=\"", a + 1)) {
            // Without this test "data-id=" would be found as "id=".
            if (a == 0 || !IsSpace(tag[a - 1])) continue;
            // The extra 2 skips the equals sign and the opening quote.
            const size_t v = a + name.size() + 2;
            const size_t e = tag.find('"', v);
            if (e != std::string::npos) out.push_back(tag.substr(v, e - v));
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> IdsInOrder(const std::string& html) { return AttributeValues(html, 0, "id", false); }

std::vector<std::string> InternalLinks(const std::string& html) {
    // The first <body> outside CDATA sections and comments.
    size_t body = std::string::npos;
    for (size_t lt = html.find('<'); lt != std::string::npos; lt = html.find('<', lt + 1)) {
        const bool cdata = html.compare(lt, 9, "<![CDATA[") == 0;
        if (cdata || html.compare(lt, 4, "<!--") == 0) {
            lt = html.find(cdata ? "]]>" : "-->", lt);
            if (lt == std::string::npos) break;
            continue;
        }
        if (html.compare(lt, 5, "<body") == 0) {
            body = lt;
            break;
        }
    }
    std::vector<std::string> out;
    // When no <body> was found, links are taken from the whole text.
    for (const std::string& v : AttributeValues(html, body == std::string::npos ? 0 : body, "href", true)) {
        // The '#' is dropped, so href="#" gives an empty target, which callers have to allow for.
        if (!v.empty() && v[0] == '#') out.push_back(v.substr(1));
    }
    return out;
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Advances by one byte, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace testbook
