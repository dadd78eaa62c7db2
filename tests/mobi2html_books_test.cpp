// mobi2html converting real books: the summary lines, the batch count, the
// files it leaves, and JSON holding the books' own metadata.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>

#include <string>
#include <vector>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/kf8_writer.h"
#include "support/large_books.h"
#include "support/output_rules.h"
#include "support/run_tool.h"
#include "support/textread_writer.h"

namespace {

using testbook::Mobi2Html;
using testbook::TempDir;
using testbook::ToolRun;

// The tool prints this path back exactly as given, "/../" included, so the tests build their
// expected lines from the same string instead of a tidied path.
std::string SampleBook() { return std::string(MOBIHTML_TESTS_DIR) + "/../samples/sample.mobi"; }

// Counts the entries whose names do not begin with a dot, which drops "." and "..". A folder that
// cannot be opened also counts as 0, so a result of 0 does not tell an empty folder from a missing
// one.
long FilesIn(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return 0;
    long n = 0;
    while (const dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

// Splits at each newline and drops the newlines: "a\nb\n" gives "a" and "b", and "a\n\nb" keeps
// the empty line between them. Empty text gives no lines at all, so back() or an index on the
// result needs output to be there.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(text.substr(from, nl - from));
    // A last line without its newline still counts; text that ends in a newline adds no empty line
    // here.
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
}

// The picture holds zero bytes, so its length has to come from sizeof, less one for the literal's
// own terminator. Treated as a C string it would be cut at the first zero.
const char kGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";

// A one-picture book with the given metadata bytes.
std::string Book(uint32_t encoding, const std::string& title, const std::string& author) {
    // The recindex counts pictures from 1, so "00001" is the single picture appended after the
    // text records.
    const std::string text = "<html><body><p>Text</p><img recindex=\"00001\"></body></html>";
    testbook::Record0 r0;
    r0.textEncoding = encoding;
    r0.title = title;
    // An empty author still makes an entry of type 100, one with no bytes; the "none" metadata
    // case relies on this.
    r0.exth = {{100, author, {}}};
    std::vector<std::string> records = testbook::SplitText(text);
    r0.textRecordCount = static_cast<uint16_t>(records.size());
    r0.textLength = static_cast<uint32_t>(text.size());
    // Record 0 is the header, the text records follow from 1, and the picture comes right after
    // them: with one text record its index is 2. This must be worked out before the picture is
    // appended, or the size would already include it.
    r0.firstImageIndex = static_cast<uint32_t>(records.size() + 1);
    records.emplace_back(kGif, sizeof kGif - 1);
    return testbook::BuildBook(r0, records);
}

// The run gets the temporary folder as its working directory and no output name, so the HTML takes
// the book's stem and lands there. The pictures found on disk then give the number the summary
// line must show.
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
    // rfind with position 0 can match only at the very start, so this is a "starts with" check
    // that leaves the rest of the line open.
    EXPECT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
    // The leading ", " pins the whole number: if 2 files were found, a line saying "12 pictures"
    // would not match.
    EXPECT_NE(run.out.find(", " + std::to_string(pictures) + " pictures, cover sample_files/image_"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(Lines(run.out).size(), 1u) << "one line, no count for a single book";

    // An explicit OUT.html names the picture folder too.
    const ToolRun named = Mobi2Html({SampleBook(), cwd / "My.Book.html"});
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_TRUE(testbook::Exists(cwd / "My.Book.html"));
    // Only the last extension is taken off, so "My.Book.html" gives "My.Book_files" and not
    // "My_files".
    EXPECT_EQ(FilesIn(cwd / "My.Book_files"), pictures);
    // The output was named by its full path, yet the cover is printed relative to the folder that
    // holds the HTML file.
    EXPECT_NE(named.out.find("cover My.Book_files/image_"), std::string::npos) << named.out;
}

// The missing book stands between two good ones, so the run has to carry on after a failure to
// reach small.mobi. A single failure is enough to make the exit code 1, although two books were
// written.
TEST(Mobi2HtmlBooks, BatchConvertsTheRestWhenOneFails) {
    TempDir dir;
    testbook::WriteFile(dir / "small.mobi", Book(65001, "Small", "Someone"));
    // The test does not create this folder; the tool has to make it.
    const std::string out = dir / "out";
    const ToolRun run = Mobi2Html({"-o", out, SampleBook(), dir / "missing.mobi", dir / "small.mobi"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "mobi2html: " + (dir / "missing.mobi") + ": cannot open the book: No such file or directory (code 1)\n");
    const std::vector<std::string> lines = Lines(run.out);
    // Two converted books and the count make three lines; the failed book has its line on stderr
    // only.
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0].rfind(SampleBook() + " -> " + out + "/sample.html: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], dir / "small.mobi" + " -> " + out + "/small.html: \"Small\" by Someone, 1 picture, no cover, mobi6 part");
    EXPECT_EQ(lines[2], "2 of 3 books converted, 1 failed");
    EXPECT_TRUE(testbook::Exists(out + "/sample.html"));
    EXPECT_TRUE(testbook::Exists(out + "/small.html"));
    EXPECT_EQ(FilesIn(out + "/small_files"), 1);

    // Runs into the same folder as before, so both outputs already exist and are replaced. With no
    // failure, the count ends after "converted" without a "0 failed" part.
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
        // A lambda without captures converts to this plain function pointer, so each case can
        // spoil one field of an otherwise usable header.
        void (*change)(testbook::Record0&);
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"encoding", [](testbook::Record0& r) { r.textEncoding = 1234; }, MOBI_ERR_ENCODING,
         "unsupported text encoding: neither Windows-1252 nor UTF-8"},
        {"compression", [](testbook::Record0& r) { r.compression = 5; }, MOBI_ERR_COMPRESSION,
         "unsupported compression: not none, PalmDOC or HUFF/CDIC"},
        {"recordsize", [](testbook::Record0& r) { r.textRecordSize = 0; }, MOBI_ERR_RECORD_SIZE,
         "broken book: the text record size is 0"},
        {"encrypted", [](testbook::Record0& r) { r.encryption = 2; }, MOBI_ERR_ENCRYPTED, "the book is encrypted"},
    };
    TempDir dir;
    std::vector<std::string> args = {"-o", dir / "out"};
    std::string expected;
    // Files, arguments and expected messages are built in the same loop, so they share one order
    // and stderr can be compared as one whole string.
    for (const Case& c : cases) {
        testbook::Record0 r0;
        const std::string text = "<html><body>x</body></html>";
        r0.textRecordCount = 1;
        r0.textLength = static_cast<uint32_t>(text.size());
        // The change has to come after the ordinary fields are set and before the book is built,
        // otherwise it could be overwritten or never reach the file.
        c.change(r0);
        testbook::WriteFile(dir / c.name, testbook::BuildBook(r0, {text}));
        args.push_back(dir / c.name);
        expected += "mobi2html: " + (dir / c.name) + ": " + c.message + " (code " + std::to_string(c.code) + ")\n";
    }
    const ToolRun run = Mobi2Html(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, expected);
    // With -o the count is printed even when nothing was converted; no book gets a summary line on
    // stdout.
    EXPECT_EQ(run.out, "0 of 4 books converted, 4 failed\n");

    // The encoding is checked after the title was read.
    const ToolRun json = Mobi2Html({"--json", "-o", dir / "out", dir / "encoding"});
    EXPECT_EQ(json.exitCode, 1);
    // The number is spelled out rather than taken from MOBI_ERR_ENCODING, so renumbering the error
    // codes, which would change the JSON for its readers, fails here.
    EXPECT_NE(json.out.find("\"result\":6,"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"title\":\"Test Book\","), std::string::npos) << json.out;
}

// Title and author are the book's bytes: UTF-8 where they are well-formed,
// Windows-1252 elsewhere, escaped for JSON; null when the book names none.
TEST(Mobi2HtmlBooks, JsonCarriesTheBooksMetadata) {
    struct Case {
        const char* name;
        uint32_t encoding;
        // These are std::string and not const char* because the "empty" case holds zero bytes,
        // which a C string could not carry.
        std::string title, author;
        const char* titleJson;
        const char* authorJson;
        const char* metadataJson;  // the library's object: every byte as the book has it
    };
    const Case cases[] = {
        {"cp1252", 1252, "Caf\xe9 \"Noir\" \\ \x93quoted\x94 \x80\x01", "M\xfcller\tJ\xfcrgen\n",
         "\"Caf\xc3\xa9 \\\"Noir\\\" \\\\ \xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac\\u0001\"",
         "\"M\xc3\xbcller\\tJ\xc3\xbcrgen\\n\"",
         "{\"title\":\"Caf\xc3\xa9 \\\"Noir\\\" \\\\ \xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac\\u0001\","
         "\"authors\":[\"M\xc3\xbcller\\tJ\xc3\xbcrgen\\n\"],\"format\":\"mobi6\"}"},
        {"utf8", 65001, "Le Caf\xc3\xa9 Synth\xc3\xa9tique", "M\xc3\xbcller \xe9\xc3",
         "\"Le Caf\xc3\xa9 Synth\xc3\xa9tique\"", "\"M\xc3\xbcller \xc3\xa9\xc3\x83\"",
         // The library's object replaces what is not UTF-8.
         "{\"title\":\"Le Caf\xc3\xa9 Synth\xc3\xa9tique\",\"authors\":[\"M\xc3\xbcller \xef\xbf\xbd\xef\xbf\xbd\"],"
         "\"format\":\"mobi6\"}"},
        // A zero byte ends the text; a length of 0 means no title, an
        // author record of no bytes no author.
        {"empty", 65001, std::string("\0x", 2), std::string("\0", 1), "\"\"", "\"\"",
         "{\"title\":\"\\u0000x\",\"authors\":[\"\\u0000\"],\"format\":\"mobi6\"}"},
        {"none", 65001, "", "", "null", "null", "{\"format\":\"mobi6\"}"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        testbook::WriteFile(dir / (std::string(c.name) + ".mobi"), Book(c.encoding, c.title, c.author));
        // Relative names with a working directory keep the temporary path out of the JSON, so the
        // expected text can be written out in full.
        const ToolRun run = Mobi2Html({"--json", "-o", "out", std::string(c.name) + ".mobi"}, dir.path());
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.out;
        EXPECT_EQ(run.err, "") << c.name;
        // The whole output is compared, which fixes the order of the keys, the one object per
        // line, and the absence of a count line under --json even with -o.
        EXPECT_EQ(run.out, std::string("{\"path\":\"") + c.name + ".mobi\",\"result\":0,\"message\":\"converted\"," +
                               "\"title\":" + c.titleJson + ",\"author\":" + c.authorJson +
                               ",\"cover\":null,\"pictures\":1,\"fonts\":0,\"media\":0,\"target\":\"out/" + c.name +
                               ".html\",\"output\":\"out/" + c.name + ".html\",\"part\":\"mobi6\",\"metadata\":" +
                               c.metadataJson + "}\n")
            << c.name;
    }
}

// The pictures counted are the ones this conversion wrote: an earlier
// book's pictures in the folder are left alone and not counted.
TEST(Mobi2HtmlBooks, CountsOnlyThePicturesItWrote) {
    TempDir dir;
    testbook::WriteFile(dir / "small.mobi", Book(65001, "Small", "Someone"));
    const std::string pictures = dir / "out/small_files";
    // mkdir makes one level at a time, so "out" has to come before the picture folder inside it.
    mkdir((dir / "out").c_str(), 0777);
    mkdir(pictures.c_str(), 0777);
    // 122 pictures of an earlier book, written an hour ago.
    const timeval hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    // The names run from image_1.gif to image_122.gif, so the first is the very name the new
    // book's picture will take.
    for (int i = 1; i <= 122; ++i) {
        const std::string earlier = pictures + "/image_" + std::to_string(i) + ".gif";
        testbook::WriteFile(earlier, std::string(kGif, sizeof kGif - 1));
        // Must follow the write, which would set the time to now. With the old time, files left
        // from before can be told from the one this run writes.
        utimes(earlier.c_str(), hourAgo);
    }
    testbook::WriteFile(pictures + "/notes.txt", "not a picture");

    const ToolRun run = Mobi2Html({"--json", "-o", dir / "out", dir / "small.mobi"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("\"pictures\":1,"), std::string::npos) << run.out;
    // The 122 pictures and notes.txt make 123. The converted picture replaces image_1.gif and adds
    // no entry, so the number stays the same.
    EXPECT_EQ(FilesIn(pictures), 123) << "older files are left alone";

    // Converted again at once: the book's one picture is written again.
    const ToolRun again = Mobi2Html({"-o", dir / "out", dir / "small.mobi"});
    EXPECT_EQ(Lines(again.out).at(0), dir / "small.mobi" + " -> " + (dir / "out/small.html") +
                                          ": \"Small\" by Someone, 1 picture, no cover, mobi6 part");
}

// Names that end in .html, .htm or .xhtml in any case are written; with -o
// an existing NAME.html is replaced.
TEST(Mobi2HtmlBooks, WritesHtmlNamesAndReplacesOutputsOfOutdir) {
    TempDir dir;
    testbook::WriteFile(dir / "small.mobi", Book(65001, "Small", "Someone"));
    for (const char* name : {"a.htm", "b.XHTML", "c.Html"}) {
        // The marker "old" is what shows the replacement: the file exists before the run, so its
        // mere presence afterwards would prove nothing.
        testbook::WriteFile(dir / name, "old");
        const ToolRun run = Mobi2Html({"small.mobi", name}, dir.path());
        EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
        EXPECT_NE(testbook::ReadFile(dir / name), "old") << name;
        // Each name has a one-letter stem, so its first character is enough: "b.XHTML" gives
        // "b_files". It holds the book's single picture.
        EXPECT_EQ(FilesIn(dir / (std::string(1, name[0]) + "_files")), 1) << name;
    }
    mkdir((dir / "out").c_str(), 0777);
    testbook::WriteFile(dir / "out/small.html", "old");
    const ToolRun batch = Mobi2Html({"-o", "out", "small.mobi"}, dir.path());
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_NE(testbook::ReadFile(dir / "out/small.html"), "old");
}

// -n leaves an existing HTML file (and its folder) alone, says so on stdout
// and is no failure; without it the file is replaced.
struct ClobberCase {
    // Also becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores, and has to be unique in the list.
    const char* name;
    std::vector<std::string> args;
    const char* output;     // the HTML file, "old" before the run
    bool replaced;
    const char* out;        // stdout, "{OUT}" standing for the output path
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClobberCase. It makes a failure show the case's name instead of a dump of the object's bytes.
void PrintTo(const ClobberCase& c, std::ostream* os) { *os << c.name; }

class NoClobber : public testing::TestWithParam<ClobberCase> {};

TEST_P(NoClobber, LeavesAnExistingFileAloneOnlyWhenAsked) {
    const ClobberCase& c = GetParam();
    TempDir dir;
    testbook::WriteFile(dir / "small.mobi", Book(65001, "Small", "Someone"));
    mkdir((dir / "out").c_str(), 0777);
    testbook::WriteFile(dir / c.output, "old");
    const ToolRun run = Mobi2Html(c.args, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(testbook::ReadFile(dir / c.output) != "old", c.replaced);
    // Cuts at the last dot to get the picture's path: "out/small.html" gives
    // "out/small_files/image_1.gif" and "x.htm" gives "x_files/image_1.gif". A skipped book must
    // not leave pictures behind either.
    const std::string picture = dir / (std::string(c.output).substr(0, std::string(c.output).rfind('.')) + "_files/image_1.gif");
    EXPECT_EQ(testbook::Exists(picture), c.replaced);
    // A null text leaves stdout unchecked, as in the two cases that replace the file. An empty
    // string is a real expectation: "quiet" must print nothing.
    if (c.out != nullptr) {
        EXPECT_EQ(run.out, c.out);
    }
}

// The skipping cases cover each way the output name is chosen: by -o, by the book's name and by a
// second argument. The count line comes only with -o, a skipped book has a null result in JSON,
// and -q silences the notice because a skip is no failure.
INSTANTIATE_TEST_SUITE_P(
    Mobi2HtmlBooks, NoClobber,
    testing::Values(
        ClobberCase{"batch", {"-n", "-o", "out", "small.mobi"}, "out/small.html", false,
                    "small.mobi -> out/small.html: exists, left alone (--no-clobber)\n"
                    "0 of 1 book converted, 1 left alone\n"},
        ClobberCase{"one_book", {"--no-clobber", "small.mobi"}, "small.html", false,
                    "small.mobi -> small.html: exists, left alone (--no-clobber)\n"},
        ClobberCase{"named_output", {"-n", "small.mobi", "x.htm"}, "x.htm", false,
                    "small.mobi -> x.htm: exists, left alone (--no-clobber)\n"},
        ClobberCase{"json", {"--json", "-n", "-o", "out", "small.mobi"}, "out/small.html", false,
                    "{\"path\":\"small.mobi\",\"result\":null,\"message\":\"exists, left alone (--no-clobber)\","
                    "\"title\":null,\"author\":null,\"cover\":null,\"pictures\":0,\"fonts\":0,\"media\":0,"
                    "\"target\":\"out/small.html\",\"output\":null,\"part\":null,\"metadata\":null}\n"},
        ClobberCase{"quiet", {"-q", "-n", "-o", "out", "small.mobi"}, "out/small.html", false, ""},
        ClobberCase{"replaced_without_n", {"-o", "out", "small.mobi"}, "out/small.html", true, nullptr},
        ClobberCase{"one_book_replaced_without_n", {"small.mobi"}, "small.html", true, nullptr}),
    [](const testing::TestParamInfo<ClobberCase>& info) { return std::string(info.param.name); });

// -q prints the failures alone: their lines, and with -o the count when a
// book failed; a run with no failure prints nothing.
TEST(Mobi2HtmlBooks, QuietPrintsOnlyFailures) {
    TempDir dir;
    testbook::WriteFile(dir / "small.mobi", Book(65001, "Small", "Someone"));
    const ToolRun good = Mobi2Html({"-q", "-o", "out", "small.mobi", "small.mobi"}, dir.path());
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.out, "");
    EXPECT_EQ(good.err, "");
    // The same book was given twice, so the second output gets a "-2" instead of overwriting the
    // first. It also shows that the silent run did convert both.
    EXPECT_TRUE(testbook::Exists(dir / "out/small-2.html"));

    const ToolRun mixed = Mobi2Html({"--quiet", "-o", "out", "small.mobi", "missing.mobi"}, dir.path());
    EXPECT_EQ(mixed.exitCode, 1);
    // The count goes to stdout and the failure's own line to stderr, the same split as without -q.
    EXPECT_EQ(mixed.out, "1 of 2 books converted, 1 failed\n");
    EXPECT_EQ(mixed.err, "mobi2html: missing.mobi: cannot open the book: No such file or directory (code 1)\n");

    const ToolRun json = Mobi2Html({"-q", "--json", "-o", "out", "small.mobi", "missing.mobi"}, dir.path());
    EXPECT_EQ(json.exitCode, 1);
    // The converted book's object is left out altogether. The failed one is still printed on
    // stdout, since under --json that is where failures are reported.
    EXPECT_EQ(json.out.find("small.mobi"), std::string::npos) << json.out;
    EXPECT_EQ(json.out.rfind("{\"path\":\"missing.mobi\",\"result\":1,", 0), 0u) << json.out;
}

// A book in the newer format with a picture and a font: the line and the
// JSON count the font apart from the picture.
TEST(Mobi2HtmlBooks, CountsFontsApartFromPictures) {
    const std::string sk = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                           "<head><title>F</title><link rel=\"stylesheet\" type=\"text/css\" "
                           "href=\"kindle:flow:0001?mime=text/css\"/></head><body aid=\"0\">\n</body></html>";
    testbook::Kf8Book book;
    // The paragraph's place is the offset of the newline before the closing body tag, so it falls
    // inside the body. Changing the text of sk moves the offset along with it.
    book.parts.push_back({sk, {{sk.find("\n</body>"), "<p><img src=\"kindle:embed:0001?mime=image/jpg\"/></p>"}}});
    // The font is named only in this stylesheet, which the page links as flow 0001; the page
    // itself refers to the picture alone.
    book.flows = {"@font-face { src: url(kindle:embed:0002) }"};
    // The order matters: embed:0001 is the picture and embed:0002 the font. The explicit length of
    // 4 keeps the zero bytes in the font's opening, which would otherwise end the string.
    book.resources = {std::string("\xFF\xD8\xFF\xE0", 4) + std::string(60, 'j'),
                      testbook::BuildFontRecord(std::string("\x00\x01\x00\x00", 4) + std::string(200, 'f'), true, "")};
    TempDir dir;
    testbook::WriteFile(dir / "font.azw3", testbook::BuildKf8File(testbook::LayoutKf8(book)));
    const ToolRun run = Mobi2Html({"-o", "out", "font.azw3"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(", 1 picture, 1 font, "), std::string::npos) << run.out;
    // The number in the file name is the resource's place among all resources, not among the
    // fonts: the only font is second, hence font_2.
    EXPECT_TRUE(testbook::Exists(dir / "out/font_files/font_2.ttf"));
    const ToolRun json = Mobi2Html({"--json", "-o", "out", "font.azw3"}, dir.path());
    EXPECT_NE(json.out.find("\"pictures\":1,\"fonts\":1,"), std::string::npos) << json.out;
}

// The sample books, many times over, with failures among them: -j gives
// the same lines in the same order and the same files as a serial run.
TEST(Mobi2HtmlBooks, ParallelRunPrintsAndWritesWhatASerialRunDoes) {
    const std::string books = testbook::BooksDir();
    ASSERT_FALSE(books.empty()) << "the sample books are missing";
    const std::vector<std::string> names = testbook::MobiBookNames(books);
    ASSERT_FALSE(names.empty());
    std::vector<std::string> args;
    // Repeating the names makes the outputs clash, so the parallel runs must also settle on the
    // same file names as the serial one. Each round ends in its own missing book, which spreads
    // the failures through the list.
    for (int round = 0; round < 3; ++round) {
        for (const std::string& name : names) args.push_back(books + "/" + name);
        args.push_back("missing-" + std::to_string(round) + ".mobi");
    }

    TempDir dir;
    std::vector<std::string> serialArgs = {"-j", "1", "-o", "out"};
    serialArgs.insert(serialArgs.end(), args.begin(), args.end());
    const ToolRun serial = Mobi2Html(serialArgs, dir.path());
    for (const char* jobs : {"-j8", "--jobs=3"}) {
        // Each parallel run starts in a fresh folder, so files of an earlier run cannot stand in
        // for ones it failed to write.
        TempDir pdir;
        std::vector<std::string> parallelArgs = {jobs, "-o", "out"};
        parallelArgs.insert(parallelArgs.end(), args.begin(), args.end());
        const ToolRun parallel = Mobi2Html(parallelArgs, pdir.path());
        EXPECT_EQ(parallel.exitCode, 1) << jobs;
        EXPECT_EQ(parallel.out, serial.out) << jobs;
        EXPECT_EQ(parallel.err, serial.err) << jobs;
        for (size_t i = 0; i < args.size(); ++i) {
            // Only the first names.size() arguments, the first round, have a stem to compare; from
            // the first missing book on it is empty and the loop skips them. Taking off 5
            // characters removes ".mobi".
            const std::string stem = i < names.size() ? names[i].substr(0, names[i].size() - 5) : "";
            if (stem.empty()) continue;
            EXPECT_EQ(testbook::ReadFile(pdir / ("out/" + stem + ".html")),
                      testbook::ReadFile(dir / ("out/" + stem + ".html")))
                << jobs << " " << stem;
            EXPECT_EQ(FilesIn(pdir / ("out/" + stem + "_files")), FilesIn(dir / ("out/" + stem + "_files")));
        }
    }
    // One line for each converted book and one for the count. With 2 sample books there would be 9
    // arguments, 7 lines here and "6 of 9 books converted, 3 failed".
    EXPECT_EQ(Lines(serial.out).size(), names.size() * 3 + 1);
    EXPECT_EQ(Lines(serial.out).back(), std::to_string(names.size() * 3) + " of " +
                                            std::to_string(args.size()) + " books converted, 3 failed");
    EXPECT_EQ(Lines(serial.err).size(), 3u);
}

// Without -o, or with one book, -j changes nothing.
TEST(Mobi2HtmlBooks, JobsChangeNothingForOneBook) {
    TempDir dir;
    testbook::WriteFile(dir / "small.mobi", Book(65001, "Small", "Someone"));
    const ToolRun plain = Mobi2Html({"small.mobi"}, dir.path());
    const ToolRun single = Mobi2Html({"-j", "4", "small.mobi"}, dir.path());
    EXPECT_EQ(single.exitCode, 0) << single.err;
    EXPECT_EQ(single.out, plain.out);
    EXPECT_EQ(single.err, plain.err);
    const ToolRun batch = Mobi2Html({"-o", "out", "small.mobi"}, dir.path());
    // Writes into the same folder as the run before, so it replaces small.html under the same name
    // and the two outputs can be compared directly.
    const ToolRun batchJobs = Mobi2Html({"-j7", "-o", "out", "small.mobi"}, dir.path());
    EXPECT_EQ(batchJobs.exitCode, 0) << batchJobs.err;
    EXPECT_EQ(batchJobs.out, batch.out);
}

// On a terminal, stderr carries one progress line, redrawn in place and
// cleared before every printed line; --json and a file get none.
TEST(Mobi2HtmlBooks, ProgressOnATerminal) {
    TempDir dir;
    testbook::WriteFile(dir / "small.mobi", Book(65001, "Small", "Someone"));
    testbook::ToolSetup terminal;
    terminal.terminalStderr = true;
    for (const char* jobs : {"-j1", "-j4"}) {
        const ToolRun run = Mobi2Html({jobs, "-o", "out", "small.mobi", "missing.mobi", "small.mobi"}, dir.path(), terminal);
        EXPECT_EQ(run.exitCode, 1) << jobs;
        // The carriage return goes back to the start of the line and the escape sequence erases
        // from there to its end, so a redraw needs no newline.
        const std::string clear = "\r\033[K";
        const std::string failure = "mobi2html: missing.mobi: cannot open the book: No such file or directory (code 1)\n";
        const size_t at = run.err.find(failure);
        // Stops the test when the failure line is absent, because the position is used in the
        // arithmetic below.
        ASSERT_NE(at, std::string::npos) << jobs << ": " << run.err;
        // What stderr shows once the terminal has drawn it: the failure line
        // and nothing after the last clearing.
        EXPECT_EQ(run.err.substr(run.err.size() - clear.size()), clear) << jobs << ": " << run.err;
        EXPECT_NE(run.err.find("3/3 books, 1 failed"), std::string::npos) << jobs << ": " << run.err;
        // The first newline in stderr has to be the one that ends the failure line, so nothing
        // drawn before it moved the terminal to a new line.
        EXPECT_EQ(run.err.find("\n"), at + failure.size() - 1) << "one line of text only";
        EXPECT_EQ(Lines(run.out).back(), "2 of 3 books converted, 1 failed");

        const ToolRun json =
            Mobi2Html({jobs, "--json", "-o", "out", "small.mobi", "missing.mobi"}, dir.path(), terminal);
        // One book is missing here too, but its failure goes into the JSON on stdout, which leaves
        // stderr empty even on a terminal.
        EXPECT_EQ(json.err, "") << jobs;
    }
}

// However many threads decode the books' text (--threads, or the default
// share of the CPUs, alone or with -j), the files are the same.
TEST(Mobi2HtmlBooks, ThreadsGiveTheSameFiles) {
    TempDir books;
    const std::vector<std::string> large = testbook::WriteLargeBooks(books.path());
    TempDir out;
    const ToolRun one = Mobi2Html({"--threads", "1", "-o", out / "one", large[0], large[1], large[2]});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    // The single-threaded run is the reference. Its snapshot is looked up by file name further
    // down and compared as a whole with those of the other runs.
    const auto expected = hostile::Snapshot(out / "one");
    EXPECT_EQ(expected.size(), 3u);
    // The empty entry runs with the tool's defaults, and the last one sets only the number of
    // jobs.
    const std::vector<std::vector<std::string>> runs = {{"--threads", "8"}, {"--threads=3", "-j", "2"}, {}, {"-j", "3"}};
    for (size_t r = 0; r < runs.size(); ++r) {
        std::vector<std::string> args = runs[r];
        const std::string folder = out / ("run" + std::to_string(r));
        args.insert(args.end(), {"-o", folder, large[0], large[1], large[2]});
        const ToolRun run = Mobi2Html(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // A plain comparison inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would try to
        // print the contents of these large books.
        EXPECT_TRUE(hostile::Snapshot(folder) == expected) << "run " << r;
    }
    // One book without -o, as a person converts one.
    const ToolRun single = Mobi2Html({large[2], out / "single.html"});
    EXPECT_EQ(single.exitCode, 0) << single.err;
    // Relies on the order WriteLargeBooks returns: the third book must be the one that converts to
    // large-huffcdic.html.
    EXPECT_TRUE(testbook::ReadFile(out / "single.html") == expected.at("large-huffcdic.html"));
}

}  // namespace

// Sounds and videos are counted apart from the pictures, in the line and
// in the JSON; an e-text converts under its database name.
TEST(Mobi2HtmlBooks, CountsMediaFilesApart) {
    // This test stands outside the unnamed namespace, but the names declared in it, such as
    // TempDir, Lines and kGif, are still visible in the rest of the file.
    TempDir dir;
    // The records are numbered from 1 in this order, so mediarecindex 2 in the page is the sound.
    // Nothing in the page refers to the video, and still both are counted as media files.
    const std::vector<std::string> after = {std::string(kGif, sizeof kGif - 1),
                                            testbook::MediaRecord("AUDI", testbook::Mp3Payload()),
                                            testbook::MediaRecord("VIDE", testbook::Mp4Payload())};
    testbook::WriteFile(dir / "media.mobi",
                        testbook::PlainTextBook("<html><audio mediarecindex=\"2\"></audio></html>", 65001, after));
    testbook::TextReadOptions etext;
    // The title in the summary comes from this name, while the output is named after the file:
    // old.pdb gives old.html with the title "Old Text".
    etext.name = "Old Text";
    etext.after = {testbook::MediaRecord("AUDI", testbook::Mp3Payload())};
    testbook::WriteFile(dir / "old.pdb", testbook::TextReadBook("<html><p>old</p></html>", etext));

    const ToolRun run = Mobi2Html({"-o", dir / "out", dir / "media.mobi", dir / "old.pdb"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0], dir / "media.mobi" + " -> " + (dir / "out/media.html") +
                            ": \"Test Book\", 1 picture, 2 media files, no cover, mobi6 part");
    // The e-text's line ends after the cover, with no part named, and neither book has an author,
    // so " by ..." is missing from both lines.
    EXPECT_EQ(lines[1], dir / "old.pdb" + " -> " + (dir / "out/old.html") + ": \"Old Text\", 0 pictures, 1 media file, no cover");

    const ToolRun json = Mobi2Html({"--json", "-o", "again", "media.mobi"}, dir.path());
    EXPECT_NE(json.out.find(",\"pictures\":1,\"fonts\":0,\"media\":2,"), std::string::npos) << json.out;
}
