// On every sample book: record 0's values, title, author and cover are what
// the manifest says, and the image files are the book's picture records, byte
// for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "mobihtml/mobi_service.h"
#include "pdb/record0.h"
#include "pdb/record_list.h"
#include "support/book_writer.h"
#include "support/json_lite.h"
#include "support/picture_records.h"
#include "support/service_run.h"

namespace {

using testbook::Json;
using testbook::PictureBook;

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

        // Record 0 as the core parses it; the pictures as the walk names them.
        PictureBook book(bytes, "Story");
        ASSERT_EQ(book.record0().code, MOBI_OK);
        const long first = facts["first_image_index"].asLong();
        EXPECT_EQ(book.record0().firstImageIndex, static_cast<uint32_t>(first));
        EXPECT_EQ(book.record0().textRecordCount, facts["text_records"].asLong());
        EXPECT_EQ(book.record0().textRecordSize, facts["text_record_size"].asLong());
        // The HUFF/CDIC decoder takes these flags.
        EXPECT_EQ(book.record0().compression == kCompressionHuffCdic, facts["huff_record_count"].asLong() > 0);
        const long flags = facts["huff_record_count"].asLong() > 0 && facts["mobi_header_length"].asLong() >= 244
                               ? facts["extra_data_flags"].asLong()
                               : 0;
        EXPECT_EQ(book.record0().extraFlags, static_cast<uint32_t>(flags));
        EXPECT_EQ(book.record0().textEncoding, 65001u);

        // Title, author and cover as the host reads them after a conversion.
        testbook::ServiceRun run;
        testbook::RunService(bytes, run, "Story");
        ASSERT_EQ(run.convert, MOBI_OK);
        EXPECT_EQ(run.title, facts["title"].string);
        EXPECT_EQ(run.author, Reordered(facts["author_exth100"].string));
        const long cover = facts["cover_record"].asLong() - first + 1;
        const std::string coverName = "Story_files/image_" + std::to_string(cover) + "." + facts["cover_type"].string;
        EXPECT_EQ(run.cover, coverName);

        book.NameCover();
        EXPECT_EQ(book.names()[0], coverName);
        book.Walk();
        EXPECT_EQ(book.names()[0], coverName);
        EXPECT_EQ(book.ImageFiles(), run.ImageFiles());
        // Only the old part's pictures: nothing at or past the boundary.
        const long end = facts["boundary_record"].isNull() ? static_cast<long>(records.size())
                                                           : facts["boundary_record"].asLong();
        const std::vector<std::string> files = run.ImageFiles();
        EXPECT_EQ(static_cast<long>(files.size()), facts["images"].asLong());
        std::map<std::string, long> types;
        for (const std::string& f : files) {
            SCOPED_TRACE(f);
            ++types[ExtensionOf(f)];
            const long record = first + NumberOf(f) - 1;
            ASSERT_GE(record, first);
            ASSERT_LT(record, end);
            EXPECT_TRUE(testbook::ReadFile(run.imageFolder + "/" + f) == records[record]);
            // The list names every picture at its place while nothing before it was refused.
            EXPECT_NE(std::find(book.names().begin() + 1, book.names().end(), "Story_files/" + f), book.names().end());
        }
        std::map<std::string, long> expectedTypes;
        for (const auto& t : facts["image_types"].object) expectedTypes[t.first] = t.second.asLong();
        EXPECT_EQ(types, expectedTypes);
        EXPECT_LE(static_cast<long>(book.names().size()), end - first + 1);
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
            const std::string cut = bytes.substr(0, starts[k] + records[k].size() / 2);
            const testbook::MemoryRecords list(cut);
            const ByteView view(cut.data(), cut.size());
            EXPECT_EQ(CheckRecordsInFile(list.Offsets(), RecordListEnd(view), cut.size()), MOBI_ERR_TRUNCATED);
            // Refused before anything is read for the page or written: no
            // title, no HTML file.
            testbook::ServiceRun run;
            testbook::RunService(cut, run);
            ASSERT_EQ(run.init, MOBI_OK);
            EXPECT_EQ(run.convert, MOBI_ERR_TRUNCATED);
            EXPECT_EQ(run.title, "(null)");
            EXPECT_FALSE(run.HtmlWritten());
        }
        testbook::ServiceRun run;
        testbook::RunService(bytes.substr(0, starts.back()), run);
        EXPECT_EQ(run.convert, MOBI_OK);
    }
}

}  // namespace
