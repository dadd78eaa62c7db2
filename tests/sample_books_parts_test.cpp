// Every sample and real book: the metadata object holds the EXTH records of
// the part it shows, read here by a walk of the test's own; every table of
// contents href is an id of the converted page; a combined book's KF8 part
// gives one well-formed page with the text of the book.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/html_checks.h"
#include "support/json_check.h"
#include "support/json_lite.h"
#include "support/kf8_checks.h"
#include "support/kf8_writer.h"

namespace {

using testbook::Json;
using testbook::TempDir;

// The real books lie beside the clone and are never copied into it, so their
// case exists only when MOBIHTML_REAL_BOOKS names their folder (the CI step
// after the test suite sets it); the fixtures' cases always run.
const char* RealBooksDir() { return std::getenv("MOBIHTML_REAL_BOOKS"); }

// The dot belongs to the result, so "a.b.mobi" gives ".mobi" and a name without a dot gives "".
// Case is kept, so a ".MOBI" file does not match in BooksIn.
std::string KindOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot);
}

// Every book of a folder (.mobi and .azw3), as full paths; the folder must be there.
std::vector<std::string> BooksIn(const std::string& dir) {
    std::vector<std::string> paths;
    for (const std::string& name : testbook::ListFolder(dir)) {
        if (KindOf(name) == ".mobi" || KindOf(name) == ".azw3") paths.push_back(dir + "/" + name);
    }
    return paths;
}

// Reads a big-endian word: bytes 00 00 01 F7 give 503. A word that would run past the end reads as
// 0, so callers see a short record as one with a zero field. The uint8_t casts keep bytes from
// 0x80 up from being sign-extended into the higher bits.
uint32_t Be32At(const std::string& b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
           uint8_t(b[at + 3]);
}

// EXTH records of a record 0, by type, in book order.
std::map<uint32_t, std::vector<std::string>> ExthOf(const std::string& r0) {
    std::map<uint32_t, std::vector<std::string>> out;
    // The size test comes first: it makes the compare at 16 legal and the flags word at 128
    // readable. Bit 0x40 of that word says whether an EXTH block follows the header.
    if (r0.size() < 132 || r0.compare(16, 4, "MOBI") != 0 || (Be32At(r0, 128) & 0x40) == 0) return out;
    // The length at 20 counts from the "MOBI" mark at 16, so a length of 232 puts the EXTH block
    // at 248.
    size_t at = 16 + Be32At(r0, 20);
    if (r0.compare(at, 4, "EXTH") != 0) return out;
    const uint32_t count = Be32At(r0, at + 8);
    at += 12;
    for (uint32_t k = 0; k < count && at + 8 <= r0.size(); ++k) {
        const uint32_t length = Be32At(r0, at + 4);
        // The length includes the record's own 8-byte head, so 12 means a 4-byte value. Below 8
        // the subtraction in the substr would wrap around, and a length of 0 would never move on.
        // The walk stops here and keeps what it has read so far.
        if (length < 8 || at + length > r0.size()) break;
        out[Be32At(r0, at)].push_back(r0.substr(at + 8, length - 8));
        at += length;
    }
    return out;
}

std::string FromCp1252(const std::string& in) {
    iconv_t cd = iconv_open("UTF-8", "CP1252");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // A CP1252 character takes at most three bytes in UTF-8, so four per input byte leaves room to
    // spare.
    std::string out(4 * in.size() + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = &out[0];
    size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    // iconv lowers dstLeft by what it writes. The single byte E9 gets a buffer of 8 and leaves 6,
    // so the string is cut to the 2 bytes of its UTF-8 form.
    out.resize(out.size() - dstLeft);
    return out;
}

// Converts UTF-8 to itself and throws the output away: iconv fails on a malformed sequence and on
// a character cut off at the end. An empty string is valid.
bool ValidUtf8(const std::string& s) {
    iconv_t cd = iconv_open("UTF-8", "UTF-8");
    std::string out(s.size() + 4, '\0');
    char* src = const_cast<char*>(s.data());
    size_t srcLeft = s.size();
    char* dst = &out[0];
    size_t dstLeft = out.size();
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    return rc != static_cast<size_t>(-1) && srcLeft == 0;
}

// The metadata's items against the record 0 they come from.
void ExpectItemsOf(const std::string& r0, const Json& meta, const std::string& book) {
    const std::map<uint32_t, std::vector<std::string>> exth = ExthOf(r0);
    // 65001 is the UTF-8 code page. Whatever else stands here is read as CP1252.
    const bool utf8 = Be32At(r0, 28) == 65001;
    const auto text = [&](const std::string& raw) {
        if (!utf8) return FromCp1252(raw);
        EXPECT_TRUE(ValidUtf8(raw)) << book << ": a value that is not UTF-8 (the table of cases holds those)";
        return raw;
    };
    // A list item must show all records of its type in book order, the others the first record
    // alone.
    const struct {
        const char* key;
        uint32_t type;
        bool list;
    } keys[] = {{"authors", 100, true},  {"publisher", 101, false}, {"description", 103, false},
                {"isbn", 104, false},    {"subjects", 105, true},   {"date", 106, false},
                {"contributors", 108, true}, {"rights", 109, false}, {"source", 112, false},
                {"asin", 113, false},    {"language", 524, false}};
    // Counts the keys the metadata should have, so that the size check at the end catches a key
    // nobody expected. A book with authors, a title and a contents list comes to 1 + 1 + 1 + 1 =
    // 4.
    size_t expectedKeys = 1;  // format
    for (const auto& k : keys) {
        const auto found = exth.find(k.type);
        if (found == exth.end()) {
            EXPECT_TRUE(meta[k.key].isNull()) << book << ": " << k.key;
            continue;
        }
        ++expectedKeys;
        if (k.list) {
            ASSERT_EQ(meta[k.key].array.size(), found->second.size()) << book << ": " << k.key;
            for (size_t i = 0; i < found->second.size(); ++i) {
                EXPECT_EQ(meta[k.key].array[i].string, text(found->second[i])) << book << ": " << k.key;
            }
        } else {
            EXPECT_EQ(meta[k.key].string, text(found->second.front())) << book << ": " << k.key;
        }
    }
    const auto title = exth.find(503);
    // 92 bytes are what the two words at 84 and 88 need: the name's offset from the start of
    // record 0, and its length.
    const bool mobiHeader = r0.size() >= 92 && r0.compare(16, 4, "MOBI") == 0;
    const uint32_t nameAt = mobiHeader ? Be32At(r0, 84) : 0;
    const uint32_t nameLength = mobiHeader ? Be32At(r0, 88) : 0;
    // Record 503 wins over the name in the header. With neither, the title must be missing, not
    // empty.
    if (title != exth.end()) {
        EXPECT_EQ(meta["title"].string, text(title->second.front())) << book;
    } else if (nameLength != 0 && nameAt < r0.size()) {
        EXPECT_EQ(meta["title"].string, text(r0.substr(nameAt, nameLength))) << book;
    } else {
        EXPECT_TRUE(meta["title"].isNull()) << book;
    }
    if (!meta["title"].isNull()) ++expectedKeys;
    // Cover and contents are counted if present, since record 0 alone does not tell here whether
    // they should be.
    if (!meta["cover"].isNull()) ++expectedKeys;
    if (!meta["toc"].isNull()) ++expectedKeys;
    EXPECT_EQ(meta.object.size(), expectedKeys) << book << ": keys beyond the items";
}

// A combined book's KF8 record 0, or "".
std::string Kf8Record0(const std::vector<std::string>& records) {
    const auto exth = ExthOf(records.empty() ? "" : records[0]);
    const auto found = exth.find(121);
    if (found == exth.end() || found->second.front().size() != 4) return "";
    const uint32_t k = Be32At(found->second.front(), 0);
    // Type 121 holds the number of the KF8 part's record 0, and the record before it must start
    // with "BOUNDARY": a value of 80 needs the mark in record 79. The test for k > 0 comes first
    // because k - 1 would wrap at 0.
    return k > 0 && k < records.size() && records[k - 1].compare(0, 8, "BOUNDARY") == 0 ? records[k] : "";
}

// Joins the words with nothing between them, so two pages that break the same letters into words
// differently still compare equal.
std::string VisibleText(const std::string& html) {
    std::string all;
    for (const std::string& w : testbook::VisibleWords(html)) all += w;
    return all;
}

struct Conversion {
    int rc = -1;
    std::string html;
    std::string metadata;  // after the conversion
};

// Runs one book through the service: the part is set before Init, and rc ends as the code of the
// first step that failed. The metadata is fetched before ClearUp and whatever rc is; a null result
// leaves the string empty, which the test takes as a book that did not open.
Conversion Convert(const std::string& book, const std::string& html, const char* part) {
    Conversion c;
    MobiService* svc = CreateMobiService();
    EXPECT_EQ(MobiServiceSetOption(svc, "part", part), MOBI_OK);
    c.rc = svc->Init(svc->data, book.c_str());
    if (c.rc == MOBI_OK) c.rc = svc->MobiToHtml(svc->data, html.c_str());
    if (c.rc == MOBI_OK) c.html = testbook::ReadFile(html);
    char* json = MobiServiceGetMetadata(svc);
    if (json != nullptr) c.metadata = json;
    free(json);
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
    return c;
}

struct Folder {
    const char* name;
    size_t combined;  // the combined books among them, each converted from both parts
};

// Found by GoogleTest through the argument's namespace, so the parameter prints as its name
// instead of raw bytes.
void PrintTo(const Folder& f, std::ostream* os) { *os << f.name; }

class EveryBook : public ::testing::TestWithParam<Folder> {};

TEST_P(EveryBook, MetadataItemsContentsAndParts) {
    const std::string name = GetParam().name;
    // RealBooksDir() cannot be null here: the "real" folder is a parameter only when the variable
    // is set.
    const std::string dir = name == "real" ? std::string(RealBooksDir())
                            : name == "kf8" ? testbook::Kf8BooksDir()
                                            : testbook::BooksDir();
    const std::vector<std::string> books = BooksIn(dir);
    ASSERT_FALSE(books.empty()) << "no books in " << dir;
    size_t combined = 0;
    for (const std::string& book : books) {
        SCOPED_TRACE(book);
        const std::string file = testbook::ReadFile(book);
        const std::vector<std::string> records = testbook::PdbRecords(file);
        const std::string kf8r0 = Kf8Record0(records);
        TempDir out;
        for (const char* part : {"mobi6", "kf8"}) {
            const Conversion c = Convert(book, out / (std::string(part) + ".html"), part);
            if (c.metadata.empty()) {
                // Only a book that does not open has none.
                EXPECT_NE(c.rc, MOBI_OK);
                continue;
            }
            std::string why;
            ASSERT_TRUE(testbook::IsStrictJson(c.metadata, &why)) << why << ": " << c.metadata;
            const Json meta = testbook::ParseJson(c.metadata);
            const bool kf8Part = std::string(part) == "kf8" && !kf8r0.empty();
            // The KF8 part's record 0 counts only if that part was asked for, exists and has EXTH
            // records of its own. Otherwise the metadata must match the first record 0.
            const std::string& shown = kf8Part && !ExthOf(kf8r0).empty() ? kf8r0 : records[0];
            ExpectItemsOf(shown, meta, book);
            const bool etext = file.compare(60, 8, "TEXtREAd") == 0;
            // The order decides: a combined book is "hybrid" whatever version its first record 0
            // states at 36, and whichever part was converted.
            EXPECT_EQ(meta["format"].string, etext ? "textread"
                                             : !kf8r0.empty() ? "hybrid"
                                             : Be32At(records[0], 36) >= 8 ? "kf8" : "mobi6");
            // The metadata is checked even when the conversion failed; what follows needs the
            // page.
            if (c.rc != MOBI_OK) continue;
            if (!meta["toc"].isNull()) {
                const std::vector<std::string> ids = testbook::IdsInOrder(c.html);
                const std::set<std::string> idSet(ids.begin(), ids.end());
                for (const Json& e : meta["toc"].array) {
                    const std::string& href = e["href"].string;
                    // Must stop the test on an empty href, because the lines below take its first
                    // character and the rest after it: "#a12" is looked up as the id "a12".
                    ASSERT_FALSE(href.empty());
                    EXPECT_EQ(href[0], '#');
                    EXPECT_EQ(idSet.count(href.substr(1)), 1u) << part << ": " << href;
                    EXPECT_GE(e["level"].asLong(), 1);
                }
            }
        }
        if (kf8r0.empty()) continue;
        ++combined;
        const Conversion older = Convert(book, out / "older.html", "mobi6");
        const Conversion newer = Convert(book, out / "newer.html", "kf8");
        ASSERT_EQ(older.rc, MOBI_OK);
        ASSERT_EQ(newer.rc, MOBI_OK);
        std::string error;
        EXPECT_TRUE(testbook::WellFormedXml(newer.html, error)) << error;
        EXPECT_EQ(testbook::CountOf(newer.html, "<html"), 1u);
        EXPECT_EQ(testbook::CountOf(newer.html, "<body"), 1u);
        // No link of the book's own "kindle:" scheme may be left in the page.
        EXPECT_EQ(testbook::CountOf(newer.html, "kindle:"), 0u);
        EXPECT_FALSE(VisibleText(newer.html).empty());
        // The fixtures' two parts hold the same text: the KF8 part's,
        // assembled, comes in the same order. (A real book's parts may differ:
        // one shows a sound where the other says it cannot.)
        if (name != "real") {
            EXPECT_EQ(VisibleText(newer.html), VisibleText(older.html));
        }
    }
    // Without this count, a combined book no longer recognised as one would skip the checks above
    // and still pass.
    EXPECT_EQ(combined, GetParam().combined) << "combined books in " << dir;
}

std::vector<Folder> FoldersToCheck() {
    // The numbers are the combined books in each folder, so adding or removing such a book means
    // changing them here.
    std::vector<Folder> folders = {Folder{"books", 5}, Folder{"kf8", 0}};
    if (RealBooksDir() != nullptr) folders.push_back(Folder{"real", 8});
    return folders;
}

// The folder's name becomes part of the test's name, so it must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Folders, EveryBook, ::testing::ValuesIn(FoldersToCheck()),
                         [](const ::testing::TestParamInfo<Folder>& info) { return std::string(info.param.name); });

}  // namespace
