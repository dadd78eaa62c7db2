// Compressed text records are given to their decoder whole: text that does
// not compress makes them longer than the record size.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/html_checks.h"
#include "support/huff_writer.h"
#include "support/palmdoc_writer.h"
#include "support/picture_records.h"

namespace {

// The UTF-8 byte order mark, then the XML declaration.
const std::string kPage = testbook::kPagePrologue;

// Random Chinese characters (three bytes each in UTF-8) with some markup.
std::string ChineseText(size_t characters) {
    std::mt19937 random(2026);
    std::string text = "<html><body><p>";
    for (size_t i = 0; i < characters; ++i) {
        const unsigned c = 0x4E00 + random() % 0x5000;
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
        if (i % 97 == 96) text += "</p><p>";
    }
    return text + "</p></body></html>";
}

// Every byte a literal phrase of a 10-bit code: each record's codes take a
// quarter more room than its text. Trailing entries follow as flags ask.
std::string LongHuffBook(const std::string& text, uint32_t extraFlags) {
    testbook::HuffDictionary dict;
    for (int b = 0; b < 256; ++b) dict.AddLiteral(std::string(1, static_cast<char>(b)), 10);
    std::vector<std::string> records;
    for (const std::string& part : testbook::SplitText(text, 4096)) {
        std::string record = dict.EncodeText(part);
        if (extraFlags & 1) record += testbook::MultibyteEntry("");
        if (extraFlags & 2) record += testbook::TrailingEntry(5);
        records.push_back(record);
    }
    testbook::HuffBookOptions options;
    options.extraFlags = extraFlags;
    return testbook::HuffBook(dict, records, options);
}

TEST(CompressedText, LongRecordsGoToTheDecoderWhole) {
    const std::string text = ChineseText(6000);
    const struct {
        const char* what;
        std::string book;
        size_t firstText;  // record number of the first text record
    } cases[] = {
        {"PalmDOC", testbook::PalmDocBook(text), 1},
        {"HUFF/CDIC", LongHuffBook(text, 0), 1},
        {"HUFF/CDIC with trailing entries", LongHuffBook(text, 3), 1},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> records = testbook::RecordsOf(c.book);
        const size_t count = (text.size() + 4095) / 4096;
        ASSERT_GE(records.size(), c.firstText + count) << c.what;
        size_t longer = 0;
        for (size_t i = 0; i < count; ++i) longer += records[c.firstText + i].size() > 4096 ? 1 : 0;
        ASSERT_GT(longer, 0u) << c.what << ": no record longer than the record size";

        testbook::TempDir dir;
        testbook::WriteFile(dir / "book.mobi", c.book);
        ASSERT_EQ(testbook::ConvertBook(dir / "book.mobi", dir / "book.html"), MOBI_OK) << c.what;
        EXPECT_TRUE(testbook::ReadFile(dir / "book.html") == kPage + text) << c.what;
    }
}

}  // namespace
