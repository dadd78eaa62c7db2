// A small JSON reader for the sample books' manifest: objects, arrays,
// strings (with \uXXXX escapes, written out as UTF-8), numbers, true, false
// and null.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testbook {

struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Json> array;
    std::map<std::string, Json> object;

    bool isNull() const { return kind == Kind::Null; }
    // The member `key` of an object; a null value when there is none.
    const Json& operator[](const std::string& key) const;
    long asLong() const { return static_cast<long>(number); }
};

// Throws std::runtime_error on malformed input.
Json ParseJson(const std::string& text);

// The parsed manifest.json of BooksDir(); throws when it cannot be read.
Json BooksManifest();

}  // namespace testbook
