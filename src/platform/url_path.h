// A file's relative path as a URL reference in the HTML file, for the
// pictures, fonts and flows that the text names.
#pragma once

#include <string>

// Every byte that could end or change the reference in any place a path is
// written (a quoted attribute, a quoted CSS string or url(), the text of a
// <style> element) or change what the URL means is percent-escaped: quotes,
// parentheses, '<', '>', '&', '\', control bytes, '%', '#', '?' and ':' (a
// scheme), among others. Letters, digits, the space, '/', the other safe
// punctuation and bytes of UTF-8 sequences stand as they are, so the result
// needs no further escaping wherever it lands quoted. Unquoted, the space
// ends it: kUnquoted escapes that too.
enum class UrlQuoting { kQuoted, kUnquoted };
inline std::string EscapeUrlPath(const std::string& path, UrlQuoting quoting = UrlQuoting::kQuoted) {
    const bool unquoted = quoting == UrlQuoting::kUnquoted;
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size() + 8);
    for (const char c : path) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool plain = u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                           c == '/' || c == '-' || c == '.' || c == '_' || c == '~' || c == '!' || c == '$' ||
                           c == '*' || c == '+' || c == ',' || c == ';' || c == '=' || c == '@' ||
                           (c == ' ' && !unquoted);
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}
