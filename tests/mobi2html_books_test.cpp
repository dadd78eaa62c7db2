// mobi2html converting real books: the summary lines, the batch count, the
// files it leaves, and JSON holding the books' own metadata.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "support/book_writer.h"
#include "support/run_tool.h"

namespace {

using testbook::Mobi2Html;
using testbook::TempDir;
using testbook::ToolRun;

std::string SampleBook() { return std::string(MOBIHTML_TESTS_DIR) + "/../samples/sample.mobi"; }

long FilesIn(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return 0;
    long n = 0;
    while (const dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(text.substr(from, nl - from));
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
}

const char kGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";

// A one-picture book with the given metadata bytes.
std::string Book(uint32_t encoding, const std::string& title, const std::string& author) {
    const std::string text = "<html><body><p>Text</p><img recindex=\"00001\"></body></html>";
    testbook::Record0 r0;
    r0.textEncoding = encoding;
    r0.title = title;
    r0.exth = {{100, author, {}}};
    std::vector<std::string> records = testbook::SplitText(text);
    r0.textRecordCount = static_cast<uint16_t>(records.size());
    r0.textLength = static_cast<uint32_t>(text.size());
    r0.firstImageIndex = static_cast<uint32_t>(records.size() + 1);
    records.emplace_back(kGif, sizeof kGif - 1);
    return testbook::BuildBook(r0, records);
}

TEST(Mobi2HtmlBooks, OneBookIntoTheCurrentFolder) {
    TempDir cwd;
    const ToolRun run = Mobi2Html({SampleBook()}, cwd.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(testbook::Exists(cwd / "sample.html"));
    const long pictures = FilesIn(cwd / "sample_files");
    EXPECT_GT(pictures, 0);
    // The library gives the author " Jürgen Müller" (from "Müller, Jürgen"); the
    // line shows it trimmed.
    const std::string prefix =
        SampleBook() + " -> sample.html: \"Le Caf\xc3\xa9 Synth\xc3\xa9tique\" by J\xc3\xbcrgen M\xc3\xbcller, ";
    EXPECT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
    EXPECT_NE(run.out.find(", " + std::to_string(pictures) + " pictures, cover sample_files/image_"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(Lines(run.out).size(), 1u) << "one line, no count for a single book";

    // An explicit OUT.html names the picture folder too.
    const ToolRun named = Mobi2Html({SampleBook(), cwd / "My.Book.html"});
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_TRUE(testbook::Exists(cwd / "My.Book.html"));
    EXPECT_EQ(FilesIn(cwd / "My.Book_files"), pictures);
    EXPECT_NE(named.out.find("cover My.Book_files/image_"), std::string::npos) << named.out;
}

TEST(Mobi2HtmlBooks, BatchConvertsTheRestWhenOneFails) {
    TempDir dir;
    testbook::WriteFile(dir / "small.mobi", Book(65001, "Small", "Someone"));
    const std::string out = dir / "out";
    const ToolRun run = Mobi2Html({"-o", out, SampleBook(), dir / "missing.mobi", dir / "small.mobi"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "mobi2html: " + (dir / "missing.mobi") + ": cannot open the book for reading (code 1)\n");
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0].rfind(SampleBook() + " -> " + out + "/sample.html: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], dir / "small.mobi" + " -> " + out + "/small.html: \"Small\" by Someone, 1 picture, no cover");
    EXPECT_EQ(lines[2], "2 of 3 books converted, 1 failed");
    EXPECT_TRUE(testbook::Exists(out + "/sample.html"));
    EXPECT_TRUE(testbook::Exists(out + "/small.html"));
    EXPECT_EQ(FilesIn(out + "/small_files"), 1);

    const ToolRun good = Mobi2Html({"-o", out, SampleBook(), dir / "small.mobi"});
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(Lines(good.out).back(), "2 of 2 books converted");
}

// Books that open but cannot be converted: the message names the problem,
// and what the library had read before it stopped is still reported.
TEST(Mobi2HtmlBooks, ConversionFailuresAreNamed) {
    struct Case {
        const char* name;
        void (*change)(testbook::Record0&);
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"encoding", [](testbook::Record0& r) { r.textEncoding = 1234; }, 6,
         "unsupported text encoding: neither Windows-1252 nor UTF-8"},
        {"compression", [](testbook::Record0& r) { r.compression = 5; }, 7,
         "unsupported compression: not none, PalmDOC or HUFF/CDIC"},
        {"recordsize", [](testbook::Record0& r) { r.textRecordSize = 0; }, 8,
         "broken book: the text record size is 0"},
        {"encrypted", [](testbook::Record0& r) { r.encryption = 2; }, 11, "the book is encrypted"},
    };
    TempDir dir;
    std::vector<std::string> args = {"-o", dir / "out"};
    std::string expected;
    for (const Case& c : cases) {
        testbook::Record0 r0;
        const std::string text = "<html><body>x</body></html>";
        r0.textRecordCount = 1;
        r0.textLength = static_cast<uint32_t>(text.size());
        c.change(r0);
        testbook::WriteFile(dir / c.name, testbook::BuildBook(r0, {text}));
        args.push_back(dir / c.name);
        expected += "mobi2html: " + (dir / c.name) + ": " + c.message + " (code " + std::to_string(c.code) + ")\n";
    }
    const ToolRun run = Mobi2Html(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(run.out, "0 of 4 books converted, 4 failed\n");

    // The encoding is checked after the title was read.
    const ToolRun json = Mobi2Html({"--json", "-o", dir / "out", dir / "encoding"});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_NE(json.out.find("\"result\":6,"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"title\":\"Test Book\","), std::string::npos) << json.out;
}

// Title and author are the book's bytes: UTF-8 where they are well-formed,
// Windows-1252 elsewhere, escaped for JSON; null when the book names none.
TEST(Mobi2HtmlBooks, JsonCarriesTheBooksMetadata) {
    struct Case {
        const char* name;
        uint32_t encoding;
        std::string title, author;
        const char* titleJson;
        const char* authorJson;
    };
    const Case cases[] = {
        {"cp1252", 1252, "Caf\xe9 \"Noir\" \\ \x93quoted\x94 \x80\x01", "M\xfcller\tJ\xfcrgen\n",
         "\"Caf\xc3\xa9 \\\"Noir\\\" \\\\ \xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac\\u0001\"",
         "\"M\xc3\xbcller\\tJ\xc3\xbcrgen\\n\""},
        {"utf8", 65001, "Le Caf\xc3\xa9 Synth\xc3\xa9tique", "M\xc3\xbcller \xe9\xc3",
         "\"Le Caf\xc3\xa9 Synth\xc3\xa9tique\"", "\"M\xc3\xbcller \xc3\xa9\xc3\x83\""},
        // A zero byte ends the text; a length of 0 means no title, an
        // author record of no bytes no author.
        {"empty", 65001, std::string("\0x", 2), std::string("\0", 1), "\"\"", "\"\""},
        {"none", 65001, "", "", "null", "null"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        testbook::WriteFile(dir / (std::string(c.name) + ".mobi"), Book(c.encoding, c.title, c.author));
        const ToolRun run = Mobi2Html({"--json", "-o", "out", std::string(c.name) + ".mobi"}, dir.path());
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.out;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(run.out, std::string("{\"path\":\"") + c.name + ".mobi\",\"result\":0,\"message\":\"converted\"," +
                               "\"title\":" + c.titleJson + ",\"author\":" + c.authorJson +
                               ",\"cover\":null,\"pictures\":1,\"output\":\"out/" + c.name + ".html\"}\n")
            << c.name;
    }
}

}  // namespace
