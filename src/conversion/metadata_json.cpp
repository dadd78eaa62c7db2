/*
 * Builds the JSON by appending to one string: the title, the EXTH values in table order, then what
 * the caller supplied. An object writer places braces and commas while the values are appended
 * directly to the same string, so the two must alternate. The book's own text goes through one
 * conversion step that shares a scratch buffer.
 */
#include "conversion/metadata_json.h"

#include <cstring>
#include <vector>

#include "html/cp1252_to_utf8.h"
#include "pdb/book_items.h"
#include "platform/json_text.h"

namespace {

constexpr uint32_t kUtf8 = 65001;

// With list set, all records of the type are gathered into an array; otherwise the first one
// becomes a plain string.
struct Key {
    const char* name;
    uint32_t type;
    bool list;
};

// In the order the object shows them; the title comes first, on its own.
const Key kKeys[] = {
    {"authors", exth::kAuthor, true},        {"publisher", exth::kPublisher, false},
    {"description", exth::kDescription, false}, {"isbn", exth::kIsbn, false},
    {"subjects", exth::kSubject, true},      {"date", exth::kDate, false},
    {"contributors", exth::kContributor, true}, {"rights", exth::kRights, false},
    {"source", exth::kSource, false},        {"asin", exth::kAsin, false},
    {"language", exth::kLanguage, false},
};

// The constructor and destructor write the braces, so the object is complete only once the
// writer's scope has ended.
class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ~ObjectWriter() { out_ += '}'; }
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    // Writes the name and colon only: the caller must append exactly one value before the next
    // call, or the JSON breaks.
    void Key(const char* name) {
        if (!first_) out_ += ',';
        first_ = false;
        AppendJsonString(out_, ByteView(name, strlen(name)));
        out_ += ':';
    }

private:
    std::string& out_;
    bool first_ = true;
};

// A value as a JSON string, converted from Windows-1252 unless it is UTF-8.
void AppendText(std::string& out, ByteView value, bool utf8, std::string& scratch) {
    if (utf8) {
        AppendJsonString(out, value);
        return;
    }
    // A Windows-1252 character takes at most three bytes in UTF-8 (0x80, the euro sign, becomes E2
    // 82 AC), so 10 bytes get room for 30; n is the part used.
    scratch.resize(3 * value.size);
    const size_t n = CP1252ToUTF8Into(reinterpret_cast<const char*>(value.data), value.size, &scratch[0]);
    AppendJsonString(out, ByteView(scratch.data(), n));
}

}  // namespace

std::string MetadataJson(const MetadataSource& source) {
    const BookItems items = ReadBookItems(source.record0);
    const bool utf8 = items.textEncoding == kUtf8;
    std::string out;
    std::string scratch;
    {
        // The inner block ends before the return, so that the closing brace is in the string that
        // is handed back.
        ObjectWriter object(out);
        const ExthRecord* title = nullptr;
        for (const ExthRecord& r : items.exth) {
            if (r.type == exth::kTitle) {
                title = &r;
                break;
            }
        }
        // The full name stands in only when there is no title record; a title record that is empty
        // still wins.
        if (title != nullptr) {
            object.Key("title");
            AppendText(out, title->data, utf8, scratch);
        } else if (items.hasFullName) {
            object.Key("title");
            AppendText(out, items.fullName, utf8, scratch);
        }
        // The records are scanned once per key, which gives the table's order whatever the book's:
        // two author records A and B, even with others between them, give "authors":["A","B"].
        for (const ::Key& key : kKeys) {
            bool found = false;
            for (const ExthRecord& r : items.exth) {
                if (r.type != key.type) continue;
                if (!found) {
                    object.Key(key.name);
                    if (key.list) out += '[';
                } else {
                    out += ',';
                }
                AppendText(out, r.data, utf8, scratch);
                found = true;
                if (!key.list) break;
            }
            if (found && key.list) out += ']';
        }
        object.Key("format");
        AppendJsonString(out, ByteView(source.format, strlen(source.format)));
        if (!source.cover.empty()) {
            object.Key("cover");
            AppendJsonString(out, ByteView(source.cover.data(), source.cover.size()));
        }
        if (source.hasToc) {
            object.Key("toc");
            out += '[';
            for (size_t k = 0; k < source.toc.size(); ++k) {
                const TocItem& item = source.toc[k];
                if (k > 0) out += ',';
                // Each entry has its own string and writer, so its commas start afresh and its
                // brace is closed before it is appended.
                std::string entry;
                {
                    ObjectWriter e(entry);
                    e.Key("label");
                    AppendText(entry, ByteView(item.label.data(), item.label.size()), item.labelIsUtf8, scratch);
                    e.Key("href");
                    AppendJsonString(entry, ByteView(item.href.data(), item.href.size()));
                    e.Key("level");
                    entry += std::to_string(item.level);
                }
                out += entry;
            }
            out += ']';
        }
    }
    return out;
}
