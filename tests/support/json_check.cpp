/*
 * Checks that a text is exactly one JSON value, by recursive descent, without building anything
 * from it. Value picks a rule from the next byte, and the container rules call Value again for
 * their members. All rules share one position that only moves forward and one reason for failure.
 * A failed rule returns false straight up the call chain, so the position stays near the fault for
 * the message.
 */
#include "support/json_check.h"

#include <cstdint>

namespace testbook {

namespace {

// Holds a reference to the text, which must outlive the checker. The position is never reset, so
// an object serves for one Run.
class Checker {
public:
    explicit Checker(const std::string& s) : s_(s) {}

    bool Run(std::string* why) {
        bool ok = Value(0);
        // Value skips leading white space itself; this takes what follows it, so anything still
        // left is an error. After a failure it can also move the reported position past white
        // space.
        Space();
        if (ok && at_ != s_.size()) ok = Fail("bytes after the value");
        if (!ok && why != nullptr) *why = why_ + " at " + std::to_string(at_);
        return ok;
    }

private:
    const std::string& s_;
    size_t at_ = 0;
    std::string why_;

    bool Fail(const char* what) {
        // The first reason is kept. An unclosed key in an object reports "string not closed",
        // although Object then calls Fail with "object key".
        if (why_.empty()) why_ = what;
        return false;
    }
    bool Take() {
        ++at_;
        return true;
    }
    // The end of the text reads as -1, which no byte can equal because of the unsigned conversion;
    // loops and comparisons therefore stop there without a separate length check.
    int Peek() const { return at_ < s_.size() ? static_cast<unsigned char>(s_[at_]) : -1; }
    void Space() {
        while (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r') ++at_;
    }
    bool Literal(const char* word) {
        for (const char* c = word; *c != '\0'; ++c, ++at_) {
            if (Peek() != static_cast<unsigned char>(*c)) return Fail("bad literal");
        }
        return true;
    }

    bool Value(int depth) {
        // Limits the recursion. The outermost value has depth 0, so 65 nested arrays pass if the
        // innermost is empty, while a number inside it would be at depth 65 and fail.
        if (depth > 64) return Fail("nested too deep");
        Space();
        switch (Peek()) {
            case '{': return Object(depth);
            case '[': return Array(depth);
            case '"': return String();
            case 't': return Literal("true");
            case 'f': return Literal("false");
            case 'n': return Literal("null");
            default: return Number();
        }
    }

    bool Object(int depth) {
        ++at_;
        Space();
        // An empty object is accepted only here, before the loop. After a comma a key is required,
        // so {"a":1,} fails with "object key".
        if (Peek() == '}') return Take();
        for (;;) {
            Space();
            if (Peek() != '"' || !String()) return Fail("object key");
            Space();
            if (Peek() != ':') return Fail("no colon");
            ++at_;
            if (!Value(depth + 1)) return false;
            Space();
            if (Peek() == ',') { ++at_; continue; }
            if (Peek() == '}') return Take();
            return Fail("object not closed");
        }
    }

    bool Array(int depth) {
        ++at_;
        Space();
        if (Peek() == ']') return Take();
        for (;;) {
            // After a comma this must find a value, so [1,] fails: the bracket reaches Number and
            // is "not a value".
            if (!Value(depth + 1)) return false;
            Space();
            if (Peek() == ',') { ++at_; continue; }
            if (Peek() == ']') return Take();
            return Fail("array not closed");
        }
    }

    bool Digits() {
        const size_t from = at_;
        while (Peek() >= '0' && Peek() <= '9') ++at_;
        return at_ > from;
    }

    bool Number() {
        if (Peek() == '-') ++at_;
        if (Peek() == '0') {
            // Nothing but a fraction or exponent may follow a leading zero. For 01 the number ends
            // after the 0, and the 1 is reported by Run as bytes after the value.
            ++at_;
        } else if (!Digits()) {
            return Fail("not a value");
        }
        if (Peek() == '.') {
            ++at_;
            if (!Digits()) return Fail("fraction");
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++at_;
            if (Peek() == '+' || Peek() == '-') ++at_;
            if (!Digits()) return Fail("exponent");
        }
        return true;
    }

    static bool IsHex(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    // One UTF-8 sequence of two to four bytes, by the ranges of RFC 3629.
    bool Utf8() {
        const int lead = Peek();
        // low and high bound the second byte, where some leads allow less than 0x80 to 0xBF. E0
        // and F0 raise low to refuse overlong forms such as E0 80 80, ED lowers high to refuse
        // surrogates, and F4 lowers it to stop at U+10FFFF.
        int length = 0, low = 0x80, high = 0xBF;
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
            return Fail("invalid UTF-8 lead byte");
        }
        ++at_;
        for (int k = 1; k < length; ++k, ++at_) {
            const int b = Peek();
            if (b < low || b > high) return Fail("invalid UTF-8 continuation");
            // From the third byte on the full continuation range applies again.
            low = 0x80;
            high = 0xBF;
        }
        return true;
    }

    bool String() {
        ++at_;
        for (;;) {
            const int c = Peek();
            if (c < 0) return Fail("string not closed");
            if (c == '"') return Take();
            if (c < 0x20) return Fail("raw control character in a string");
            if (c == '\\') {
                ++at_;
                const int e = Peek();
                if (e == 'u') {
                    ++at_;
                    for (int k = 0; k < 4; ++k, ++at_) {
                        if (!IsHex(Peek())) return Fail("bad \\u escape");
                    }
                    continue;
                }
                // The end of the text also lands here, as -1 matches none of the letters.
                if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
                    return Fail("bad escape");
                }
                ++at_;
                continue;
            }
            if (c < 0x80) {
                ++at_;
                continue;
            }
            if (!Utf8()) return false;
        }
    }
};

}  // namespace

bool IsStrictJson(const std::string& text, std::string* why) { return Checker(text).Run(why); }

}  // namespace testbook
