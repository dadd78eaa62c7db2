// On every sample book: record 0's values, title, author and cover are what
// the manifest says, and the image files are the book's picture records, byte
// for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "conversion/pdb_record0.h"
#include "decompress/huff_decompressor.h"
#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/json_lite.h"
#include "support/picture_records.h"

namespace {

using testbook::Json;
using testbook::OpenedBook;

// "Doe, John" as stored: what follows the first comma, a space, what precedes it.
std::string Reordered(const std::string& author) {
    const size_t comma = author.find(',');
    return comma == std::string::npos ? author : author.substr(comma + 1) + " " + author.substr(0, comma);
}

std::string ExtensionOf(const std::string& file) { return file.substr(file.rfind('.') + 1); }

long NumberOf(const std::string& file) { return strtol(file.c_str() + 6, nullptr, 10); }  // "image_N.ext"

TEST(SampleBooks, MetadataAndPicturesMatchTheBook) {
    const Json manifest = testbook::BooksManifest();
    ASSERT_FALSE(manifest.array.empty()) << "no books in the fixtures' manifest.json";

    for (const Json& facts : manifest.array) {
        const std::string file = facts["file"].string;
        SCOPED_TRACE(file);
        const std::string bytes = testbook::ReadFile(testbook::BooksDir() + "/" + file);
        const std::vector<std::string> records = testbook::RecordsOf(bytes);
        ASSERT_EQ(static_cast<long>(records.size()), facts["records"].asLong());

        OpenedBook book(bytes, "Story");
        ASSERT_EQ(book.initResult(), MOBI_OK);
        ASSERT_EQ(book->ProcessZeroRecord(), MOBI_OK);
        const long first = facts["first_image_index"].asLong();
        EXPECT_EQ(book->Record0().mobi.firstImageIndex, static_cast<uint32_t>(first));
        EXPECT_EQ(book->Record0().mobi.textRecordCount, facts["text_records"].asLong());
        EXPECT_EQ(book->Record0().mobi.textRecordSize, facts["text_record_size"].asLong());
        if (facts["huff_record_count"].asLong() > 0) {
            ASSERT_NE(book->Huff(), nullptr);
            const long flags = facts["mobi_header_length"].asLong() >= 244 ? facts["extra_data_flags"].asLong() : 0;
            EXPECT_EQ(book->Huff()->ExtraFlags(), static_cast<uint32_t>(flags));
        } else {
            EXPECT_EQ(book->Huff(), nullptr);
        }

        ASSERT_EQ(book->ProcessMetaInfo(), MOBI_OK);
        EXPECT_EQ(book->Record0().mobi.textEncoding, 65001u);
        ASSERT_NE(book->GetTitle(), nullptr);
        EXPECT_EQ(std::string(book->GetTitle()), facts["title"].string);
        ASSERT_NE(book->GetAuthor(), nullptr);
        EXPECT_EQ(std::string(book->GetAuthor()), Reordered(facts["author_exth100"].string));
        const long cover = facts["cover_record"].asLong() - first + 1;
        const std::string coverName = "Story_files/image_" + std::to_string(cover) + "." + facts["cover_type"].string;
        EXPECT_EQ(book->GetCoverImageName(), coverName);

        ASSERT_EQ(book->ProcessImageRecord(), MOBI_OK);
        EXPECT_EQ(book->GetCoverImageName(), coverName);
        // Only the old part's pictures: nothing at or past the boundary.
        const long end = facts["boundary_record"].isNull() ? static_cast<long>(records.size())
                                                           : facts["boundary_record"].asLong();
        const std::vector<std::string> files = book.ImageFiles();
        EXPECT_EQ(static_cast<long>(files.size()), facts["images"].asLong());
        std::map<std::string, long> types;
        for (const std::string& f : files) {
            SCOPED_TRACE(f);
            ++types[ExtensionOf(f)];
            const long record = first + NumberOf(f) - 1;
            ASSERT_GE(record, first);
            ASSERT_LT(record, end);
            EXPECT_TRUE(testbook::ReadFile(book.imageFolder() + "/" + f) == records[record]);
            // The list names every picture at its place while nothing before it was refused.
            EXPECT_NE(std::find(book->ImageNames().begin() + 1, book->ImageNames().end(), "Story_files/" + f),
                      book->ImageNames().end());
        }
        std::map<std::string, long> expectedTypes;
        for (const auto& t : facts["image_types"].object) expectedTypes[t.first] = t.second.asLong();
        EXPECT_EQ(types, expectedTypes);
        EXPECT_LE(static_cast<long>(book->ImageNames().size()), end - first + 1);
    }
}

// A sample book cut inside any record but its last is refused with code 12
// before record 0 is read; cut where its last record starts, the last
// record is empty and the book is read.
TEST(SampleBooks, CutCopiesAreRefused) {
    const Json manifest = testbook::BooksManifest();
    ASSERT_FALSE(manifest.array.empty()) << "no books in the fixtures' manifest.json";

    for (const Json& facts : manifest.array) {
        const std::string file = facts["file"].string;
        SCOPED_TRACE(file);
        const std::string bytes = testbook::ReadFile(testbook::BooksDir() + "/" + file);
        const std::vector<std::string> records = testbook::RecordsOf(bytes);
        size_t at = bytes.size();
        std::vector<size_t> starts(records.size());
        for (size_t k = records.size(); k-- > 0;) starts[k] = at -= records[k].size();
        for (size_t k = 0; k + 1 < records.size(); k += 17) {
            SCOPED_TRACE(k);
            OpenedBook book(bytes.substr(0, starts[k] + records[k].size() / 2));
            ASSERT_EQ(book.initResult(), MOBI_OK);
            EXPECT_EQ(book->ProcessZeroRecord(), MOBI_ERR_TRUNCATED);
            EXPECT_EQ(book->Record0().mobi.compression, 0) << "record 0 is not read";
        }
        OpenedBook book(bytes.substr(0, starts.back()));
        ASSERT_EQ(book.initResult(), MOBI_OK);
        EXPECT_EQ(book->ProcessZeroRecord(), MOBI_OK);
    }
}

}  // namespace
