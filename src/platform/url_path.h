// A file's relative path as a URL reference in the HTML file, for the
// pictures, fonts and flows that the text names.
#pragma once

#include <string>

// The bytes that would end the path ('?' a query, '#' a fragment, '"' the
// quoted value) or start an escape ('%') are percent-escaped; inside an
// attribute '&' becomes "&amp;" as it would start a character reference
// (inside a <style> element's url("...") it stands as it is). The rest
// stands as it is.
inline std::string EscapeUrlPath(const std::string& path, bool inAttribute) {
    std::string out;
    out.reserve(path.size() + 8);
    for (const char c : path) {
        switch (c) {
            case '%': out += "%25"; break;
            case '#': out += "%23"; break;
            case '?': out += "%3F"; break;
            case '"': out += "%22"; break;
            case '&': out += inAttribute ? "&amp;" : "&"; break;
            default: out += c;
        }
    }
    return out;
}
