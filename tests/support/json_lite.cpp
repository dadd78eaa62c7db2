/*
 * Reads JSON text into a Json tree by recursive descent. ParseJson makes a Parser for one call,
 * and Document() takes one value and then requires the end of the text. Value() picks the kind
 * from the next byte and calls itself for members and elements. The methods share the cursor at_,
 * and each leaves it just past what it consumed. Errors leave as exceptions, so a caller gets no
 * half-read tree.
 */
#include "support/json_lite.h"

#include <cstdlib>
#include <stdexcept>

#include "support/book_writer.h"
#include "support/utf8.h"

namespace testbook {

namespace {

class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    Json Document() {
        Json v = Value();
        Space();
        if (at_ != s_.size()) Fail("trailing bytes");
        return v;
    }

private:
    [[noreturn]] void Fail(const char* what) const {
        throw std::runtime_error(std::string("json: ") + what + " at " + std::to_string(at_));
    }

    void Space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
    }

    // Skips whitespace even when `c` is not there; only the wanted byte itself is consumed on a
    // match.
    bool Eat(char c) {
        Space();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    void Expect(char c) {
        if (!Eat(c)) Fail("unexpected byte");
    }

    bool Word(const char* w) {
        const std::string word = w;
        if (s_.compare(at_, word.size(), word) != 0) return false;
        at_ += word.size();
        return true;
    }

    unsigned Hex4() {
        if (at_ + 4 > s_.size()) Fail("short escape");
        const unsigned v = static_cast<unsigned>(std::stoul(s_.substr(at_, 4), nullptr, 16));
        at_ += 4;
        return v;
    }

    std::string String() {
        Expect('"');
        std::string out;
        while (true) {
            if (at_ >= s_.size()) Fail("open string");
            const char c = s_[at_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size()) Fail("open escape");
            const char e = s_[at_++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    unsigned cp = Hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && Word("\\u")) {
                        const unsigned low = Hex4();
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    AppendUtf8(out, cp);
                    break;
                }
                default: out += e; break;  // \" \\ \/
            }
        }
    }

    Json Value() {
        Space();
        Json v;
        if (at_ >= s_.size()) Fail("missing value");
        const char c = s_[at_];
        if (c == '{') {
            v.kind = Json::Kind::Object;
            ++at_;
            if (Eat('}')) return v;
            do {
                Space();
                std::string key = String();
                Expect(':');
                // A repeated key overwrites the earlier member, so the last one wins.
                v.object[key] = Value();
            } while (Eat(','));
            Expect('}');
        } else if (c == '[') {
            v.kind = Json::Kind::Array;
            ++at_;
            if (Eat(']')) return v;
            do {
                v.array.push_back(Value());
            } while (Eat(','));
            Expect(']');
        } else if (c == '"') {
            v.kind = Json::Kind::String;
            v.string = String();
        } else if (Word("true")) {
            v.kind = Json::Kind::Bool;
            v.boolean = true;
        } else if (Word("false")) {
            // `boolean` is false by default, so setting the kind is enough; for null, the fresh
            // value already has the right kind.
            v.kind = Json::Kind::Bool;
        } else if (Word("null")) {
        } else {
            char* end = nullptr;
            // strtod needs the terminated c_str(); `end` tells how far the number reached, and an
            // unmoved `end` means no number stood here.
            v.number = strtod(s_.c_str() + at_, &end);
            if (end == s_.c_str() + at_) Fail("bad value");
            v.kind = Json::Kind::Number;
            at_ = static_cast<size_t>(end - s_.c_str());
        }
        return v;
    }

    // A reference, so the text must outlive the parser; ParseJson keeps both within one
    // expression.
    const std::string& s_;
    size_t at_ = 0;
};

}  // namespace

// A missing key gives one shared static null, and a value that is no object has an empty map, so
// chained lookups such as v["a"]["b"] need no checks between.
const Json& Json::operator[](const std::string& key) const {
    static const Json kNull;
    const auto it = object.find(key);
    return it != object.end() ? it->second : kNull;
}

Json ParseJson(const std::string& text) { return Parser(text).Document(); }

Json BooksManifest() { return ParseJson(ReadFile(BooksDir() + "/manifest.json")); }

}  // namespace testbook
