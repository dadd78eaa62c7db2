/*
 * Walks two renderings of one page side by side and accepts a difference only where it is a known
 * protective change. OnlyProtectionDiffers keeps one position in each page, moves both over equal
 * bytes and, at a mismatch, tries the allowed rewrites, each of which moves past the change. The
 * policy element has its own rule, which asks BeforeAnyMarkup whether the keep page has shown any
 * of the book's markup yet. The first difference that no rule explains ends the walk with a
 * message.
 */
#include "support/page_protection.h"

#include <cstring>

#include "support/html_checks.h"

namespace testbook {

namespace {

bool At(const std::string& s, size_t at, const char* what) { return s.compare(at, strlen(what), what) == 0; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the page's side is folded, so `lower` must already be in lower case.
bool AtIgnoringCase(const std::string& s, size_t at, const char* lower) {
    const size_t n = strlen(lower);
    if (at > s.size() || s.size() - at < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (Lower(s[at + i]) != lower[i]) return false;
    }
    return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The keep page's text before the policy holds none of the book's markup.
bool BeforeAnyMarkup(const std::string& keep, size_t at) {
    const size_t start = sizeof kHtmlPrologue - 1;
    if (at < start) return false;
    const std::string before = keep.substr(start, at - start);
    // A page of the newer format: its own "<html ...>" and "<head>".
    if (before.size() >= 6 && before.compare(before.size() - 6, 6, "<head>") == 0 && At(before, 0, "\n<html") &&
        before.find("<head>") == before.size() - 6) {
        return true;
    }
    size_t p = 0;
    bool doctype = false;
    while (p < before.size()) {
        if (IsSpace(before[p])) {
            ++p;
        } else if (At(before, p, "<!--")) {
            const size_t e = before.find("-->", p + 4);
            const size_t f = before.find("--!>", p + 4);
            if (e == std::string::npos && f == std::string::npos && !At(before, p, "<!-->") && !At(before, p, "<!--->")) {
                return false;
            }
            // The earlier of "-->" and "--!>" ends a comment, while "<!-->" and "<!--->" are
            // complete by themselves. For "<!--a-->" at 0, e is 5 and p moves to 8.
            p = At(before, p, "<!-->") ? p + 5 : At(before, p, "<!--->") ? p + 6
                : (f == std::string::npos || (e != std::string::npos && e < f)) ? e + 3 : f + 4;
        } else if (At(before, p, "<?") || (!doctype && AtIgnoringCase(before, p, "<!doctype"))) {
            // A second DOCTYPE is not skipped: it falls through to the refusal below.
            doctype = doctype || before[p + 1] == '!';
            const size_t gt = before.find('>', p);
            if (gt == std::string::npos) return false;
            p = gt + 1;
        } else {
            return false;
        }
    }
    return true;
}

std::string Around(const std::string& s, size_t at) {
    const size_t from = at > 40 ? at - 40 : 0;
    std::string out = s.substr(from, 80);
    for (char& c : out) {
        if (c == '\n') c = ' ';
    }
    return out;
}

}  // namespace

bool OnlyProtectionDiffers(const std::string& keep, const std::string& block, std::string& why) {
    const char* const kRenamed[] = {"http-equiv", "src", "action", "href"};
    size_t i = 0, j = 0;
    bool policy = false;
    while (i < keep.size() || j < block.size()) {
        // Tested before the equal bytes, because the policy's first byte may equal the keep page's
        // next one.
        if (!policy && At(block, j, kPolicyMeta)) {
            if (!BeforeAnyMarkup(keep, i)) {
                why = "the policy comes after the book's markup, at: " + Around(keep, i);
                return false;
            }
            policy = true;
            j += sizeof kPolicyMeta - 1;
            continue;
        }
        if (i < keep.size() && j < block.size() && keep[i] == block[j]) {
            ++i;
            ++j;
            continue;
        }
        if (At(block, j, "data-")) {
            bool named = false;
            for (const char* name : kRenamed) {
                const size_t n = strlen(name);
                // The byte after the name must end it, so that "srcset" does not pass for "src".
                named = named || (AtIgnoringCase(keep, i, name) && i + n < keep.size() &&
                                  (IsSpace(keep[i + n]) || keep[i + n] == '=' || keep[i + n] == '/' || keep[i + n] == '>'));
            }
            if (named && j > 0 && (IsSpace(block[j - 1]) || block[j - 1] == '/' || block[j - 1] == '"' || block[j - 1] == '\'')) {
                // Only the prefix is skipped. With "<a href=" against "<a data-href=", i stays at
                // 3, j goes from 3 to 8, and the names then match.
                j += 5;
                continue;
            }
        }
        if (j > 0 && block[j - 1] == '<' && At(block, j, "\\/") && AtIgnoringCase(keep, i, "/style")) {
            ++j;
            continue;
        }
        if (j >= 2 && At(block, j - 2, "]]\\>") && At(keep, i - 2, "]]]]><![CDATA[>")) {
            // The first "]]" has already matched on both sides. Skipping 12 bytes of keep and the
            // backslash of block leaves both at the ">".
            i += strlen("]]><![CDATA[");
            ++j;
            continue;
        }
        why = "the pages differ at byte " + std::to_string(i) + " of the keep page: keep \"" + Around(keep, i) +
              "\", block \"" + Around(block, j) + "\"";
        return false;
    }
    if (!policy) {
        why = "no policy in the page";
        return false;
    }
    return true;
}

}  // namespace testbook
