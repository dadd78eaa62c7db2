#include "platform/json_text.h"

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
const char kHex[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence at text[at], or 0 when it is not
// valid; `consumed` is then the length of the maximal invalid sequence (at
// least 1). The second byte's range depends on the lead byte, which keeps
// out overlong forms, surrogates and values past U+10FFFF.
size_t SequenceAt(ByteView text, size_t at, size_t& consumed) {
    const uint8_t lead = text.data[at];
    consumed = 1;
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if (at + k >= text.size) return 0;
        const uint8_t b = text.data[at + k];
        if (b < low || b > high) return 0;
        low = 0x80;
        high = 0xBF;
        consumed = k + 1;
    }
    return length;
}

}  // namespace

void AppendJsonString(std::string& out, ByteView text) {
    out += '"';
    size_t at = 0;
    while (at < text.size) {
        size_t consumed = 0;
        const size_t length = SequenceAt(text, at, consumed);
        if (length == 0) {
            out += kReplacement;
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
