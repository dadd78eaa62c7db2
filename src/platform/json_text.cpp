/*
 * Writes the quoted string in one pass, with Utf8SequenceAt deciding at each position whether
 * bytes are replaced, copied whole or checked for escaping. The result is appended, so what `out`
 * already holds stays.
 */
#include "platform/json_text.h"

#include "platform/utf8.h"

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
const char kHex[] = "0123456789abcdef";

}  // namespace

void AppendJsonString(std::string& out, ByteView text) {
    out += '"';
    size_t at = 0;
    while (at < text.size) {
        size_t consumed = 0;
        const size_t length = Utf8SequenceAt(text, at, consumed);
        if (length == 0) {
            out += kReplacement;
            // The loop moves on only by `consumed` here, so it must be at least 1 for an invalid
            // sequence.
            at += consumed;
            continue;
        }
        if (length > 1) {
            out.append(reinterpret_cast<const char*>(text.data + at), length);
            at += length;
            continue;
        }
        const char c = static_cast<char>(text.data[at++]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0xF];
                    out += kHex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}
