// Writes a fuzz target's seed corpus into a folder. Usage:
//   make_seeds FOLDER [KIND]
// KIND "convert" (the default): small books of every kind the converter
// reads (plain, PalmDOC, HUFF/CDIC with nested phrases, EXTH, pictures of
// each type, many text records and CDIC entries, the refused variants);
// "record0": books and record 0 alone, each with its option byte;
// "huff_cdic": a HUFF record, a text record and a dictionary followed by the
// option bytes; "text_passes": tag soups and sample texts with their option
// bytes; "kf8": newer-format index records, flow tables and texts, of the
// writer's books and of the KF8 sample books; "metadata": record 0 with
// EXTH blocks of every item, and the sample books' record 0 (and a combined
// book's KF8 record 0), each followed by an options byte; "etext": texts of
// old e-texts (plain and HTML, 1252 and UTF-8, blank-line runs) and media
// tags and records, each followed by its title-length byte; "kf8_document":
// well-formed parts and stylesheet flows for the document builder's markup
// target.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/book_writer.h"
#include "support/hostile_books.h"
#include "support/huff_writer.h"
#include "support/kf8_markup_rules.h"
#include "support/kf8_writer.h"
#include "support/palmdoc_writer.h"
#include "support/textread_writer.h"

namespace {

using hostile::BookRecipe;
using testbook::Be32;

std::string Pos(size_t p) {
    char buf[16];
    snprintf(buf, sizeof buf, "%010zu", p);
    return buf;
}

// A small page with every kind of markup the converter rewrites. Links
// point at real positions of the text: the placeholders have the width of
// the 10-digit values that replace them.
std::string SampleText(bool cp1252) {
    const std::string accents = cp1252 ? "caf\xE9 \x80 \x93" "dash\x94" : "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x94";
    std::string body =
        "<html><head><guide><reference type=\"toc\" title=\"Contents\" filepos=TOC_______ /></guide></head><body>"
        "<p><a filepos=CH1_______>Chapter one</a> <a  filepos=CH2_______ >Chapter two</a></p>"
        "<mbp:pagebreak/><h1>Chapter one</h1><p>" + accents + " with <img recindex=\"00001\" alt=\"a\"></p>"
        "<p>Second <IMG ALT='b' RECINDEX=00002 WIDTH=10> and < image href=\"cover\"> and <a filepos='CH2_______'>again</a></p>"
        "<mbp:pagebreak/><h2>Chapter two</h2><p>Third <img src=\"x.jpg\" recindex=00003 /> "
        "<a href=\"x\" filepos=00000000099>kept</a><p filepos=TOC_______>p</p></p>"
        "</body></html>junk after the end";
    auto fill = [&body](const std::string& key, size_t at) {
        for (size_t p = body.find(key); p != std::string::npos; p = body.find(key)) body.replace(p, key.size(), Pos(at));
    };
    fill("TOC_______", body.find("<p><a"));
    fill("CH1_______", body.find("<h1>"));
    fill("CH2_______", body.find("<h2>"));
    return body;
}

std::vector<std::string> AllPictures() {
    return {hostile::TinyJpeg(), hostile::TinyPng(), hostile::TinyGif(),
            hostile::TinyBmp(),  hostile::TinyTiff(), hostile::TinyIco()};
}

// HUFF/CDIC with 9-bit codes: phrases 0-255 are bytes, 256 and up are coded
// phrases, one of them nesting another.
std::string NestedHuffBook() {
    hostile::HuffDictionary dict = hostile::ByteDictionary(9, 8);
    auto codes = [](const std::string& s) {
        std::vector<uint32_t> v;
        for (char c : s) v.push_back(static_cast<unsigned char>(c));
        return v;
    };
    dict.phrases.push_back({hostile::EncodeCodes(codes("<p>"), 9), false, {}});           // 256
    std::vector<uint32_t> nested = codes("</p>");
    nested.insert(nested.begin(), 256);
    dict.phrases.push_back({hostile::EncodeCodes(nested, 9), false, {}});                 // 257
    dict.phrases.push_back({"<mbp:pagebreak/>", true, {}});                                // 258

    std::vector<uint32_t> text = {256};
    for (uint32_t c : codes("Nested phrases")) text.push_back(c);
    text.push_back(257);
    text.push_back(258);
    for (uint32_t c : codes("<a filepos=0000000000>top</a></html>")) text.push_back(c);

    testbook::Record0 r0;
    r0.compression = 17480;
    r0.textRecordCount = 2;
    r0.textRecordSize = 4096;
    r0.mobiHeaderLength = 264;
    r0.extraFlags = 2;
    const std::vector<std::string> cdics = hostile::CdicRecords(dict);
    std::vector<std::string> records;
    records.push_back(hostile::EncodeCodes(text, 9) + hostile::TrailingEntry(4));
    records.push_back(hostile::EncodeCodes(codes("<p>second</p>"), 9) + hostile::TrailingEntry(2));
    r0.firstHuffRecord = 3;
    r0.huffRecordCount = static_cast<uint32_t>(1 + cdics.size());
    records.push_back(hostile::HuffRecord(9));
    records.insert(records.end(), cdics.begin(), cdics.end());
    r0.firstImageIndex = static_cast<uint32_t>(records.size() + 1);
    records.push_back(hostile::TinyGif());
    records.push_back(std::string("\xE9\x8E\x0D\x0A", 4));
    return testbook::BuildBook(r0, records);
}

// Books whose Huffman group lists many CDIC records at decreasing offsets.
void AddManyCdicSeeds(const std::function<void(const std::string&, const std::string&)>& add) {
    add("huffcdic-2000-entries", testbook::ManyCdicBook(2000, 17, 40000, 1));
    add("huffcdic-32769-entries", testbook::ManyCdicBook(32769, 17, 240 * 1024, 2));
    add("huffcdic-4096-entries-bits-4", testbook::ManyCdicBook(4096, 4, 60000, 2, 7));
}

// Old e-texts (plain and HTML, stored and PalmDOC, Windows-1252 and UTF-8,
// refused ones) and books whose resources hold sound and video records.
void AddETextAndMediaSeeds(const std::function<void(const std::string&, const std::string&)>& add) {
    const std::string plain = "Chapter 1\r\n\r\nIt was a caf\xE9 & a <bar>.\r\nSecond line\r\n \t\r\n\x0C\rEnd\n";
    // A picture a browser shows: a GIF of one white pixel.
    const std::string pixel("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00!\xF9\x04\x01\x00\x00\x00\x00"
                            ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;", 43);
    std::string html = "<HTML><BODY><P>Caf\xE9 <A filepos=NEXT______>next</A><img recindex=\"00001\">"
                       "<audio mediarecindex=\"00002\"></audio></P><P>x</P></BODY></HTML>";
    html.replace(html.find("NEXT______"), 10, Pos(html.find("<P>x")));
    const std::vector<std::string> resources = {pixel, testbook::MediaRecord("AUDI", testbook::Mp3Payload(40)),
                                                std::string("\xE9\x8E\x0D\x0A", 4)};
    for (const uint16_t compression : {uint16_t{1}, uint16_t{2}}) {
        const std::string kind = compression == 1 ? "stored" : "palmdoc";
        testbook::TextReadOptions o;
        o.compression = compression;
        o.name = "Old \xE9text";
        add("etext-plain-" + kind, testbook::TextReadBook(plain, o));
        add("etext-plain-utf8-" + kind, testbook::TextReadBook("\xEF\xBB\xBF" "na\xC3\xAFve\n\nx", o));
        o.after = resources;
        add("etext-html-" + kind, testbook::TextReadBook(html, o));
        add("etext-doctype-utf8-" + kind, testbook::TextReadBook("\xEF\xBB\xBF <!DOCTYPE html><html>\xC3\xA9</html>", o));
        o.after.clear();
        o.encryption = 1;
        add("etext-encrypted-" + kind, testbook::TextReadBook(plain, o));
    }
    testbook::TextReadOptions small;
    small.recordSize = 16;
    add("etext-small-records", testbook::TextReadBook(plain + plain, small));
    testbook::TextReadOptions noSize;
    noSize.recordSize = 0;
    add("etext-record-size-0", testbook::TextReadBook(plain, noSize));

    // A MOBI 6 book with every kind of media payload, one of them past its
    // record, a picture after them.
    const std::string text = "<html><audio mediarecindex=\"00001\"><video mediarecindex=00002><source recindex=3>"
                             "<embed recindex='4'><audio src=x mediarecindex=5><img recindex=\"00007\"></html>";
    const std::vector<std::string> media = {
        testbook::MediaRecord("AUDI", testbook::Mp3Payload(30)),
        testbook::MediaRecord("VIDE", testbook::Mp4Payload(30)),
        testbook::MediaRecord("AUDI", std::string("RIFF\0\0\0\0WAVEfmt ", 16)),
        testbook::MediaRecord("AUDI", std::string("OggS\0\x02", 6)),
        testbook::MediaRecord("VIDE", std::string("\0\0\0\x20" "ftypM4A ", 12)),
        testbook::MediaRecord("AUDI", "x", 0xFFFFFFF0u),
        hostile::TinyPng(),
        std::string("\xE9\x8E\x0D\x0A", 4)};
    add("media-records", testbook::PlainTextBook(text, 65001, media));
    // Pages a browser can play: a MOBI 6 book and an HTML e-text whose
    // sounds are WAVE files.
    const std::string page = "<html><body><p>Listen: <audio controls mediarecindex=\"00002\"></audio></p>"
                             "<p>And again <audio controls><source recindex=\"00002\"></audio> caf\xC3\xA9</p></body></html>";
    add("media-page", testbook::PlainTextBook(page, 65001, {pixel, testbook::MediaRecord("AUDI", testbook::WavPayload())}));
    testbook::TextReadOptions withSound;
    withSound.compression = 2;
    withSound.after = {testbook::MediaRecord("AUDI", testbook::WavPayload(1600))};
    add("etext-html-media-page",
        testbook::TextReadBook("<!DOCTYPE html><html><body><p>Old <audio controls mediarecindex=1></audio> caf\xE9</p></body></html>",
                               withSound));
    add("media-records-palmdoc", testbook::PalmDocBook(text, 65001, media));
}

// One input of the HUFF/CDIC fuzzer: see fuzz/huff_cdic_fuzzer.cpp.
std::string HuffInput(const std::string& huff, const std::string& record, const std::string& dictionary,
                      uint8_t flags, uint8_t records, uint8_t layout, uint8_t roomUnits, uint8_t mode) {
    std::string tail;
    tail.push_back(static_cast<char>(flags));
    tail.push_back(static_cast<char>(((records - 1) & 0x3F) | (layout << 6)));
    tail += testbook::Be16(static_cast<uint16_t>(huff.size())) + testbook::Be16(static_cast<uint16_t>(record.size()));
    tail.push_back(static_cast<char>(roomUnits));
    tail.push_back(static_cast<char>(mode));
    return huff + record + dictionary + tail;
}

// The CDIC records of d, each padded to the longest, one after another: the
// fuzzer's evenly spaced starts are then the records' own.
std::string EvenDictionary(const testbook::HuffDictionary& d) {
    std::vector<std::string> cdics = d.CdicRecords();
    size_t longest = 0;
    for (const std::string& c : cdics) longest = std::max(longest, c.size());
    std::string all;
    for (std::string& c : cdics) all += c + std::string(longest - c.size(), '\0');
    return all;
}

int WriteHuffSeeds(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> seeds;
    const std::string text =
        "<html><body><p>The quick brown fox jumps over the lazy dog; caf\xC3\xA9 and Stra\xC3\x9F" "e.</p>"
        "<p>The lazy dog sleeps, the quick fox runs.</p></body></html>";
    const testbook::HuffDictionary forText = testbook::HuffDictionary::ForText(text);
    const std::string one = forText.CdicRecords().size() == 1 ? forText.CdicRecords()[0] : EvenDictionary(forText);
    const uint8_t count = static_cast<uint8_t>(forText.CdicRecords().size());
    seeds.emplace_back("text", HuffInput(forText.HuffRecord(), forText.EncodeText(text), one, 0, count, 0, 0, 0));
    seeds.emplace_back("text-plain-loop", HuffInput(forText.HuffRecord(), forText.EncodeText(text), one, 0, count, 0, 0, 1));
    seeds.emplace_back("text-trailing", HuffInput(forText.HuffRecord(),
                                                  forText.EncodeText(text) + testbook::MultibyteEntry("") +
                                                      testbook::TrailingEntry(5),
                                                  one, 3, count, 0, 2, 0));

    // Nested compressed phrases over small records (cdicBits 2).
    testbook::HuffDictionary nested;
    nested.cdicBits = 2;
    nested.AddLiteral("a", 2);
    nested.AddLiteral("bc", 3);
    nested.AddLiteral(" ", 3);
    nested.AddLiteral("<p>", 4);
    for (uint32_t k = 4; k < 14; ++k) nested.AddCompressed({k - 1, k % 3, k - 2});
    std::vector<uint32_t> codes;
    for (uint32_t k = 0; k < 200; ++k) codes.push_back((k * 7) % 14);
    const std::string nestedRecord = nested.Encode(codes);
    const uint8_t nestedCount = static_cast<uint8_t>(nested.CdicRecords().size());
    seeds.emplace_back("nested", HuffInput(nested.HuffRecord(), nestedRecord, EvenDictionary(nested), 0, nestedCount, 0, 1, 0));
    seeds.emplace_back("nested-views", HuffInput(nested.HuffRecord(), nestedRecord, EvenDictionary(nested), 0, nestedCount, 0, 1, 2));
    seeds.emplace_back("nested-descending", HuffInput(nested.HuffRecord(), nestedRecord, EvenDictionary(nested), 0, 64, 2, 0, 0));
    seeds.emplace_back("nested-past-the-data", HuffInput(nested.HuffRecord(), nestedRecord, EvenDictionary(nested), 0, nestedCount, 3, 0, 0));

    // Two records at one offset, codes of both.
    const std::string two = testbook::CdicRecord(4, {"A", "B", "C"});
    seeds.emplace_back("one-offset", HuffInput(testbook::HuffRecordEightBitCodes(18), std::string("\x00\x01\x02\x12\x11\x10", 6),
                                               two, 0, 2, 1, 0, 0));
    // 32-bit codes over a dictionary of 64 records at decreasing offsets.
    std::string wide;
    for (uint32_t k = 0; k < 64; ++k) wide += testbook::Be32(0xFFFFFFFFu - ((k << 10) | (k * 37 % 1024)));
    std::string pairs = "CDIC" + testbook::Be32(16) + testbook::Be32(0) + testbook::Be32(10);
    for (uint32_t k = 0; pairs.size() < 40000; ++k) pairs += std::string("\x80", 1) + static_cast<char>((k * 2) & 0x0E);
    seeds.emplace_back("wide-codes", HuffInput(testbook::HuffRecordFixedCodes(32, 0xFFFFFFFFu), wide, pairs, 2, 64, 2, 0, 0));

    for (const auto& [name, bytes] : seeds) testbook::WriteFile(dir + "/" + name + ".huff", bytes);
    printf("%zu HUFF/CDIC seeds written to %s\n", seeds.size(), dir.c_str());
    return 0;
}

// Books of many small text records whose offsets ascend, descend, or
// alternate between two places, and a record list cut short.
void AddManyTextRecordSeeds(std::vector<std::pair<std::string, std::string>>& seeds) {
    const size_t count = 1000;
    testbook::Record0 r0;
    r0.compression = 2;
    r0.textRecordCount = static_cast<uint16_t>(count);
    const std::string rec0 = testbook::BuildRecord0(r0);
    std::vector<std::string> records(count + 2, "<p>r</p>");
    records[0] = rec0;
    records[count + 1] = "end";
    seeds.emplace_back("text-records-ascending", testbook::BuildPdb(records));

    const uint32_t first = static_cast<uint32_t>(78 + 8 * records.size() + 2);
    const uint32_t textAt = first + static_cast<uint32_t>(rec0.size());
    const uint32_t size = static_cast<uint32_t>(records[1].size());
    std::vector<uint32_t> descending(records.size()), zigzag(records.size());
    descending[0] = zigzag[0] = first;
    for (uint32_t k = 1; k <= count; ++k) {
        descending[k] = textAt + static_cast<uint32_t>(count - k) * size;
        zigzag[k] = k % 2 ? textAt : textAt + static_cast<uint32_t>(count) * size;
    }
    descending[count + 1] = zigzag[count + 1] = textAt + static_cast<uint32_t>(count) * size;
    testbook::PdbOptions options;
    options.offsets = descending;
    seeds.emplace_back("text-records-descending", testbook::BuildPdb(records, options));
    options.offsets = zigzag;
    seeds.emplace_back("text-records-zigzag", testbook::BuildPdb(records, options));

    const std::string whole = testbook::BuildPdb(records);
    seeds.emplace_back("record-list-cut", whole.substr(0, 78 + 8 * 500));
    seeds.emplace_back("text-record-cut", whole.substr(0, whole.size() - 200));
}

// The record 0 fuzzer's seeds: every book with an options byte that parses
// its record 0 (0x00) or its second record (0x01), and record 0 alone
// (options 0x80 | records / 516) in a few shapes.
int WriteRecord0Seeds(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& books) {
    size_t written = 0;
    for (const auto& [name, bytes] : books) {
        testbook::WriteFile(dir + "/" + name + ".r0", bytes + '\x00');
        testbook::WriteFile(dir + "/" + name + ".r1", bytes + '\x01');
        written += 2;
    }
    testbook::Record0 r0;
    r0.exth = {{100, "Doe, John", {}}, {100, "Plato", {}}, {201, Be32(2), {}}, {300, "", 4u}};
    testbook::WriteFile(dir + "/record0-exth.raw", testbook::BuildRecord0(r0) + '\x81');
    r0.compression = 17480;
    r0.mobiHeaderLength = 264;
    r0.firstHuffRecord = 3;
    r0.huffRecordCount = 2;
    r0.extraFlags = 3;
    testbook::WriteFile(dir + "/record0-huffcdic.raw", testbook::BuildRecord0(r0) + '\x81');
    r0.exthCount = 0xFFFFFFFF;
    r0.fullNameLength = 0xFFFFFFFF;
    testbook::WriteFile(dir + "/record0-counts-too-large.raw", testbook::BuildRecord0(r0) + '\xFF');
    written += 3;
    printf("%zu record 0 seeds written to %s\n", written, dir.c_str());
    return 0;
}

}  // namespace

// Seeds of the text passes: texts, each followed by the two option bytes
// (flags, then the number of image names). Tag soups of every form the
// passes rewrite, and the text of the uncompressed sample books, whole or
// in slices.
uint16_t Be16At(const std::string& b, size_t at) {
    return at + 2 <= b.size() ? static_cast<uint16_t>((static_cast<uint8_t>(b[at]) << 8) | static_cast<uint8_t>(b[at + 1]))
                              : 0;
}

uint32_t Be32At(const std::string& b, size_t at) { return (uint32_t{Be16At(b, at)} << 16) | Be16At(b, at + 2); }

// The text of a book whose records are stored uncompressed; empty otherwise.
std::string StoredText(const std::string& book) {
    const size_t records = Be16At(book, 76);
    if (records < 2 || book.size() < 78 + 8 * records) return std::string();
    const auto offset = [&](size_t i) { return i < records ? Be32At(book, 78 + 8 * i) : uint32_t(book.size()); };
    const std::string record0 = book.substr(offset(0), offset(1) - offset(0));
    if (Be16At(record0, 0) != 1) return std::string();
    const size_t count = Be16At(record0, 8);
    std::string text;
    for (size_t i = 1; i <= count && i < records; ++i) {
        if (offset(i) <= offset(i + 1) && offset(i + 1) <= book.size()) text += book.substr(offset(i), offset(i + 1) - offset(i));
    }
    return text;
}

// One input of the e-text fuzzer: the text, then the title's length.
void WriteETextSeeds(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> seeds;
    const auto add = [&seeds](const std::string& name, const std::string& text, char titleSize) {
        seeds.emplace_back(name, text + titleSize);
    };
    add("plain", "Chapter 1\r\n\r\nIt was a caf\xE9 & a <bar>.\r\nSecond line\r\n \t\r\n\x0C\rEnd\n", 9);
    add("every-line", "one\ntwo\rthree\r\nfour", 3);
    add("utf8", "\xEF\xBB\xBF" "na\xC3\xAFve \xC2\x85 \xE2\x82\xAC\n\n\xF0\x9F\x98\x80 \xC3", 12);
    add("controls", std::string("a\0b\x01\x1F\x7F\x81\x8D\x8F\x90\x9D\tc", 14), 5);
    add("html", "\xEF\xBB\xBF \t<!DocType html><html><p>x</p></html>", 0);
    add("media-tags", "<audio id=a mediarecindex=\"00001\"><VIDEO/recindex='2'><source src=x recindex=3>"
        "<embed title=\"a>b\" recindex=4><audio title='x mediarecindex=\"5\">", 0);
    add("media-record", "AUDI" + Be32(12) + Be32(40) + "ID3\x03", 0);
    add("media-record-far", "VIDE" + Be32(0xFFFFFFF0u) + "xxxx", 0);
    for (const auto& [name, bytes] : seeds) testbook::WriteFile(dir + "/" + name + ".txt", bytes);
    printf("%zu e-text seeds written to %s\n", seeds.size(), dir.c_str());
}

void WriteTextPassSeeds(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> seeds;
    const auto add = [&seeds](const std::string& name, const std::string& text, char flags, char names) {
        seeds.emplace_back(name, text + flags + names);
    };
    add("links", "<a filepos=0000000010>x</a><p>T</p><A  FILEPOS='12' >y</A><a filepos=0000>z</a>", 0, 3);
    add("footnotes", "<p>T</p><a id=\"note-ref1\"  filepos=0000000003 >1</a><a id=n\nfilepos=\"0\" filepos=2 x>"
        "<a href=\"#x\" filepos=1><abbr filepos=1>", 0, 3);
    add("anchors", "<mbp:pagebreak filepos=5/><p filepos='7' class=x><filepos=1><a filepos=99999999999>", 0, 2);
    add("pictures", "<img recindex=\"00001\"><IMG ALT=x RECINDEX=00002 recindex=3>< img\trecindex=0>"
        "< image x><image y><img recindex=9>", 1, 4);
    add("cp1252", "caf\xE9 \x80\x81\x8D\x8F\x90\x9D \x93q\x94 <a filepos=0>", 0, 0);
    // The fixture books' stored text, whole and in slices.
    const std::string books = MOBIHTML_BOOKS_DIR;
    for (const char* name : {"compiler-none.mobi", "manager-none.mobi"}) {
        const std::string text = StoredText(testbook::ReadFile(books + "/" + name));
        if (text.empty()) throw std::runtime_error(std::string("no stored text in the fixture ") + name);
        add(std::string("text-") + name, text, 1, 5);
        for (size_t at = 0, k = 0; k < 4; at += text.size() / 4, ++k) {
            add("slice-" + std::to_string(k) + "-" + name, text.substr(at, 16384), 0, 25);
        }
    }
    for (const auto& [name, bytes] : seeds) testbook::WriteFile(dir + "/" + name + ".txt", bytes);
    printf("%zu text seeds written to %s\n", seeds.size(), dir.c_str());
}

namespace {

// Books in the newer format as the index fuzzer's chunks: [u32 length][bytes] for the text, FDST, skeleton
// header and data, fragment header and data, CNCX, a resource and record
// 0, then an options byte.
std::string Kf8Chunks(const std::vector<std::string>& chunks, uint8_t options) {
    std::string out;
    for (const std::string& c : chunks) out += Be32(static_cast<uint32_t>(c.size())) + c;
    out.push_back(static_cast<char>(options));
    return out;
}

std::string Kf8ChunksOf(const testbook::Kf8Layout& l, const std::string& resource, uint8_t options) {
    return Kf8Chunks({l.text, l.fdst, l.skeleton.header, l.skeleton.data.empty() ? "" : l.skeleton.data[0],
                      l.fragment.header, l.fragment.data.empty() ? "" : l.fragment.data[0],
                      l.fragment.cncx.empty() ? "" : l.fragment.cncx[0], resource, ""},
                     options);
}

testbook::Kf8Book Kf8SeedBook() {
    const std::string sk = "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>S</title>"
                           "<link rel=\"stylesheet\" href=\"kindle:flow:0001?mime=text/css\"/></head><body aid=\"0\">\n</body></html>";
    const size_t slot = sk.find("\n</body>");
    testbook::Kf8Book book;
    book.parts.push_back({sk, {{slot, "<p id=\"a\"><a href=\"" + testbook::Kf8PosUrl(1, 5) + "\">x</a>"
                                      "<img src=\"kindle:embed:0001?mime=image/jpg\"/></p>"},
                               {slot + 10, "<span aid=\"1\">in</span>"}}});
    book.parts.push_back({sk, {{slot, "<p id=\"a\" aid=\"2\">two <a href=\"#a\">self</a> <a href=\"" +
                                      testbook::Kf8PosUrl(0, 0) + "\">back</a></p>"
                                      "<img src=\"kindle:flow:0002?mime=image/svg+xml\"/>"}}});
    book.flows = {"p { color: #7a1f1f; background: url(kindle:embed:0001) } @font-face { src: url(kindle:embed:0002) }",
                  "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"};
    book.resources = {hostile::TinyJpeg(),
                      testbook::BuildFontRecord(std::string("\x00\x01\x00\x00", 4) + std::string(1200, 'f'), true,
                                                "0123456789abcdefghij")};
    return book;
}

// A record of a Palm database file, or empty.
std::string PdbRecord(const std::string& file, uint32_t index) {
    if (file.size() < 78) return "";
    const auto u32 = [&file](size_t at) {
        return (uint32_t(uint8_t(file[at])) << 24) | (uint32_t(uint8_t(file[at + 1])) << 16) |
               (uint32_t(uint8_t(file[at + 2])) << 8) | uint8_t(file[at + 3]);
    };
    const uint32_t count = (uint32_t(uint8_t(file[76])) << 8) | uint8_t(file[77]);
    if (index >= count || 78 + 8 * size_t{count} > file.size()) return "";
    const uint32_t begin = u32(78 + 8 * size_t{index});
    const uint32_t end = index + 1 < count ? u32(78 + 8 * size_t{index + 1}) : static_cast<uint32_t>(file.size());
    if (begin > end || end > file.size()) return "";
    return file.substr(begin, end - begin);
}

// The uncompressed text of a sample book stored without compression.
std::string PlainText(const std::string& file, const std::string& r0) {
    const auto u32 = [&r0](size_t at) {
        return (uint32_t(uint8_t(r0[at])) << 24) | (uint32_t(uint8_t(r0[at + 1])) << 16) |
               (uint32_t(uint8_t(r0[at + 2])) << 8) | uint8_t(r0[at + 3]);
    };
    const uint32_t records = (uint32_t(uint8_t(r0[8])) << 8) | uint8_t(r0[9]);
    const uint32_t flags = u32(240) & 0xFFFF;
    std::string text;
    for (uint32_t i = 1; i <= records; ++i) {
        std::string rec = PdbRecord(file, i);
        for (unsigned bit = 1; bit < 16; ++bit) {
            if (!(flags & (1u << bit))) continue;
            uint32_t n = 0;
            for (unsigned k = 0; k < 4 && k < rec.size(); ++k) {
                const uint8_t b = uint8_t(rec[rec.size() - 1 - k]);
                n |= uint32_t(b & 0x7F) << (7 * k);
                if (b & 0x80) break;
            }
            rec.resize(n < rec.size() ? rec.size() - n : 0);
        }
        if ((flags & 1) && !rec.empty()) {
            const size_t n = (uint8_t(rec.back()) & 3) + 1;
            rec.resize(n < rec.size() ? rec.size() - n : 0);
        }
        text += rec;
    }
    return text;
}

// Only the index target's chunks: the conversion target's rules do not yet
// allow code 13 or the flow and font files that a newer-format book writes.
// The index target's chunks (whole newer-format books are not conversion
// seeds: that target's rules do not yet allow code 13 or the flow and font
// files such a book writes).
int WriteKf8Seeds(const std::string& indxDir) {
    const testbook::Kf8Book book = Kf8SeedBook();
    const testbook::Kf8Layout plain = testbook::LayoutKf8(book);
    testbook::Kf8Book one = book;
    one.flows.clear();
    one.oneFlowForm = true;

    std::vector<std::pair<std::string, std::string>> seeds;
    for (uint8_t options : {0, 1, 3, 3 | (1 << 2)}) {
        seeds.emplace_back("kf8-writer-" + std::to_string(options), Kf8ChunksOf(plain, book.resources[1], options));
    }
    const testbook::Kf8Layout single = testbook::LayoutKf8(one);
    seeds.emplace_back("kf8-writer-one-flow", Kf8ChunksOf(single, "", 2));
    // The fixture books' own index records and flow tables.
    const std::string kf8Books = MOBIHTML_KF8_BOOKS_DIR;
    for (const char* name : {"manager-kf8-none", "manager-kf8-palmdoc", "manager-kf8-single-palmdoc",
                             "compiler-kf8-palmdoc", "compiler-kf8-huffcdic"}) {
        const std::string file = testbook::ReadFile(kf8Books + "/" + name + ".azw3");
        const std::string r0 = PdbRecord(file, 0);
        if (r0.size() < 264) continue;
        const auto u32 = [&r0](size_t at) {
            return (uint32_t(uint8_t(r0[at])) << 24) | (uint32_t(uint8_t(r0[at + 1])) << 16) |
                   (uint32_t(uint8_t(r0[at + 2])) << 8) | uint8_t(r0[at + 3]);
        };
        const uint32_t fragment = u32(248), skeleton = u32(252), fdst = u32(192);
        const bool stored = r0[0] == 0 && r0[1] == 1;
        const std::string text = stored ? PlainText(file, r0) : std::string();
        seeds.emplace_back(std::string("kf8-sample-") + name,
                           Kf8Chunks({text, PdbRecord(file, fdst), PdbRecord(file, skeleton), PdbRecord(file, skeleton + 1),
                                      PdbRecord(file, fragment), PdbRecord(file, fragment + 1),
                                      PdbRecord(file, fragment + 2), "", r0},
                                     stored ? 3 : 1));
    }
    for (const auto& [name, bytes] : seeds) testbook::WriteFile(indxDir + "/" + name, bytes);
    printf("%zu index seeds written to %s\n", seeds.size(), indxDir.c_str());
    return 0;
}

// The metadata target's seeds: record 0 itself, then one options byte.
int WriteMetadataSeeds(const std::string& dir) {
    size_t written = 0;
    const auto write = [&](const std::string& name, const std::string& r0, char options) {
        testbook::WriteFile(dir + "/" + name + ".r0", r0 + options);
        ++written;
    };
    testbook::Record0 r0;
    r0.exth = {{100, "Doe, John", {}}, {100, "Roe, Jane", {}}, {101, "Press", {}}, {103, "About \"it\"\n\t", {}},
               {104, "978-0", {}}, {105, "Art", {}}, {105, "Zoology", {}}, {106, "2024-01-01", {}},
               {108, "Ed", {}}, {109, "PD", {}}, {112, "src", {}}, {113, "B00X", {}}, {503, "Long Title", {}},
               {524, "en", {}}, {300, "", 4u}};
    write("every-item", testbook::BuildRecord0(r0), '\x0d');
    r0.textEncoding = 1252;
    r0.exth = {{101, "Caf\xE9 \x80\x81\x93q\x94", {}}, {503, std::string("\x00\x1f\x7f", 3), {}}};
    write("cp1252", testbook::BuildRecord0(r0), '\x06');
    r0.textEncoding = 65001;
    r0.exth = {{101, "a\xC3z\xE2\x82\xED\xA0\x80\xF4\x90\x80\x80\xF0\x9F\x98", {}}};
    write("invalid-utf8", testbook::BuildRecord0(r0), '\x0c');
    r0.exthCount = 0xFFFFFFFF;
    r0.fullNameLength = 0xFFFFFFFF;
    write("counts-too-large", testbook::BuildRecord0(r0), '\x01');
    // The fixture books' record 0 and, for a combined book, its KF8 record 0
    // (record number in EXTH 121).
    const std::string books = MOBIHTML_BOOKS_DIR;
    const std::vector<std::string> paths = {books + "/compiler-ncx-palmdoc.mobi", books + "/manager-palmdoc.mobi",
                                            std::string(MOBIHTML_KF8_BOOKS_DIR) + "/manager-kf8-palmdoc.azw3"};
    for (const std::string& path : paths) {
        const std::string file = testbook::ReadFile(path);
        const std::string first = PdbRecord(file, 0);
        const std::string name = path.substr(path.rfind('/') + 1);
        write(name, first, '\x06');
        size_t at = 16 + size_t{Be32At(first, 20)} + 12;
        for (uint32_t k = 0, count = Be32At(first, at - 4); k < count && at + 8 <= first.size(); ++k) {
            const uint32_t type = Be32At(first, at), length = Be32At(first, at + 4);
            if (type == 121 && length == 12) write("kf8-" + name, PdbRecord(file, Be32At(first, at + 8)), '\x05');
            at += length > 8 ? length : 8;
        }
    }
    printf("%zu metadata seeds written to %s\n", written, dir.c_str());
    return 0;
}

// The stylesheet target's seeds: flows separated by zero bytes, with the
// ends of a <style> element and a CDATA section in their spellings.
int WriteStylesheetSeeds(const std::string& dir) {
    const std::pair<const char*, std::string> seeds[] = {
        {"plain.css", "h2 { color: #7a1f1f } p { margin: 0 }"},
        {"style-end.css", "p{}</style><script>x()</script><style>"},
        {"style-end-spaced.css", "p{}</STYLE  ></sTyLe\t/></style/"},
        {"cdata-end.css", "p{}]]></style>]]]]>"},
        {"font-url.css", "@font-face { src: url(kindle:embed:0001) } a { background: url('kindle:embed:0002') }"},
        {"two-flows.css", std::string("a{}</style>", 11) + std::string(1, '\0') + "b{}]]><"},
    };
    for (const auto& [name, bytes] : seeds) testbook::WriteFile(dir + "/" + name, bytes);
    printf("%zu stylesheet seeds written to %s\n", sizeof seeds / sizeof seeds[0], dir.c_str());
    return 0;
}

// Well-formed parts holding what the document builder rewrites or must
// keep apart: links to every kind of position, ids and aids of every
// spelling, pictures and stylesheets by URL, comments, CDATA sections,
// raw-text elements, references and multi-byte characters.
int WriteKf8DocumentSeeds(const std::string& dir) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                             "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T &amp; U</title>"
                             "<link rel=\"stylesheet\" type=\"text/css\" href=\"kindle:flow:0001?mime=text/css\"/>"
                             "<style type=\"text/css\">p { color: red }</style></head>";
    const auto part = [&head](const std::string& body) { return head + "<body aid=\"0\">" + body + "</body></html>"; };
    const auto link = [](uint64_t fid, uint64_t off) {
        return "<a href=\"" + testbook::Kf8PosUrl(fid, off) + "\">L</a>";
    };
    const std::string text = "<p id=\"a\" aid=\"1\">Caf\xc3\xa9 &amp; &#233; &#x1F600; \xf0\x9f\x98\x80</p>"
                             "<p aid='q\" x=\"y'>quoted</p><p id='r\" z=\"w'>other</p>"
                             "<!-- a comment --><div><![CDATA[ <b> ]]></div>"
                             "<p style='background:url(kindle:embed:0001)'>s</p>"
                             "<p style=\"background:url( 'kindle:embed:0001' )\">t</p>"
                             "<img src=\"kindle:embed:0001?mime=image/jpeg\" alt=\"\"/><img src=\"kindle:embed:0003\"/>"
                             "<a href=\"kindle:embed:0002\">f</a><a href=\"#a\">self</a>"
                             "<style type=\"text/css\">div { background: url(kindle:embed:0001) }</style>"
                             "<textarea>abc</textarea><p id=\"a\">again</p>";
    std::vector<std::pair<std::string, testbook::Kf8MarkupInput>> seeds;
    testbook::Kf8MarkupInput one;
    std::string links;
    for (uint64_t off : {uint64_t{0}, uint64_t{30}, uint64_t{200}, uint64_t{203}, uint64_t{215}, uint64_t{260},
                         uint64_t{300}, uint64_t{420}, uint64_t{560}, uint64_t{640}, uint64_t{700}}) {
        links += link(1, off);
    }
    one.parts = {part("<p>" + links + "</p>"), part(text)};
    one.flows = {"p { background: url(kindle:embed:0001) } @font-face { src: url(\"kindle:embed:0002\") }",
                 "a > b { content: \"&\" }"};
    seeds.emplace_back("two-parts", one);
    testbook::Kf8MarkupInput bare;
    bare.parts = {"<p aid=\"3\">" + link(0, 0) + "x</p>", "<html><body><p>y</p></body></html>"};
    seeds.emplace_back("bare-parts", bare);
    testbook::Kf8MarkupInput many;
    for (uint64_t k = 0; k < 6; ++k) many.parts.push_back(part("<p id=\"n\">" + link((k + 1) % 6, 57) + "</p>"));
    many.flows = {"h1 { color: blue }"};
    seeds.emplace_back("repeated-ids", many);
    for (const auto& [name, input] : seeds) testbook::WriteFile(dir + "/" + name, testbook::JoinKf8MarkupInput(input));
    printf("%zu document seeds written to %s\n", seeds.size(), dir.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // make_seeds FOLDER [KIND]: the seeds of one fuzz target. KIND is
    // "convert" (the default: whole books), "record0", "huff_cdic",
    // "text_passes", "kf8" (the index target's inputs), "metadata", "etext"
    // "stylesheet" or "kf8_document".
    const std::string kind = argc == 3 ? argv[2] : "convert";
    if (argc < 2 || argc > 3 ||
        (kind != "convert" && kind != "record0" && kind != "huff_cdic" && kind != "text_passes" && kind != "kf8" &&
         kind != "metadata" && kind != "etext" && kind != "stylesheet" && kind != "kf8_document")) {
        fprintf(stderr, "usage: make_seeds FOLDER "
                        "[convert|record0|huff_cdic|text_passes|kf8|metadata|etext|stylesheet|kf8_document]\n");
        return 2;
    }
    const std::string dir = argv[1];
    if (kind == "huff_cdic") return WriteHuffSeeds(dir);
    if (kind == "kf8") return WriteKf8Seeds(dir);
    if (kind == "metadata") return WriteMetadataSeeds(dir);
    if (kind == "etext") {
        WriteETextSeeds(dir);
        return 0;
    }
    if (kind == "stylesheet") return WriteStylesheetSeeds(dir);
    if (kind == "kf8_document") return WriteKf8DocumentSeeds(dir);
    std::vector<std::pair<std::string, std::string>> seeds;
    auto add = [&seeds](const std::string& name, const std::string& bytes) { seeds.emplace_back(name, bytes); };
    AddManyCdicSeeds(add);

    const std::string utf8 = SampleText(false);
    const std::string cp1252 = SampleText(true);
    std::string bigger;
    while (bigger.size() < 5000) bigger += utf8;

    BookRecipe plain;
    plain.text = utf8;
    plain.pictures = {hostile::TinyJpeg(), hostile::TinyPng(), hostile::TinyGif()};
    plain.coverOffset = 2;
    plain.author = "Doe, John";
    add("plain-utf8", hostile::MakeBook(plain));

    BookRecipe win = plain;
    win.text = cp1252;
    win.encoding = 1252;
    win.author = "M\xFCller, J\xFCrgen";
    win.title = "Le Caf\xE9";
    add("plain-cp1252", hostile::MakeBook(win));

    BookRecipe doc = plain;
    doc.text = bigger;
    doc.compression = 2;
    doc.recordSize = 1024;
    add("palmdoc", hostile::MakeBook(doc));

    BookRecipe doc1252 = win;
    doc1252.compression = 2;
    add("palmdoc-cp1252", hostile::MakeBook(doc1252));

    BookRecipe huff = plain;
    huff.text = bigger;
    huff.compression = 17480;
    huff.recordSize = 2048;
    huff.extraFlags = 3;
    add("huffcdic", hostile::MakeBook(huff));

    BookRecipe huffShort = huff;
    huffShort.text = utf8;
    huffShort.extraFlags = 0;
    huffShort.mobiHeaderLength = 232;
    add("huffcdic-short-header", hostile::MakeBook(huffShort));

    add("huffcdic-nested", NestedHuffBook());

    BookRecipe pics;
    pics.text = "<html><body><img recindex=\"00001\"><img recindex=\"00004\"><img recindex=\"00009\">"
                "< image src=\"c\"></body></html>";
    pics.pictures = AllPictures();
    pics.tail = {"FLIS\x00\x00\x00\x08", "FCIS\x00\x00\x00\x14", "FDST", "DATP", "SRCS", "", "FLI",
                 std::string("BOUNDARY\x00\x00", 10), hostile::TinyJpeg()};
    pics.coverOffset = 4;
    add("pictures", hostile::MakeBook(pics));

    // EXTH oddities: two authors, a cover record of the wrong length, an
    // empty record, a cover offset meaning none.
    testbook::Record0 exth;
    exth.textRecordCount = 1;
    exth.title = "EXTH";
    exth.firstImageIndex = 2;
    exth.exth = {{100, "Roe, Jane, Ann", {}}, {201, std::string(8, '\0'), {}}, {300, "", 4u},
                 {100, "Plato", {}},         {201, Be32(0xFFFFFFFF), {}},   {201, Be32(0), {}}};
    add("exth", testbook::BuildBook(exth, {"<html><img recindex=00000></html>", hostile::TinyJpeg(),
                                           std::string("\xE9\x8E\x0D\x0A", 4)}));

    // Books that are refused, one per result code.
    BookRecipe refused = plain;
    refused.pictures.clear();
    refused.coverOffset.reset();
    refused.encoding = 1200;
    add("encoding-1200", hostile::MakeBook(refused));
    testbook::Record0 bad;
    bad.textRecordCount = 1;
    bad.compression = 3;
    add("compression-3", testbook::BuildBook(bad, {"<p>x</p>"}));
    bad.compression = 2;
    bad.textRecordSize = 0;
    add("record-size-0", testbook::BuildBook(bad, {"<p>x</p>"}));
    bad.textRecordSize = 4096;
    bad.encryption = 2;
    add("encrypted", testbook::BuildBook(bad, {"<p>x</p>"}));
    testbook::Record0 badHuff;
    badHuff.compression = 17480;
    badHuff.textRecordCount = 1;
    badHuff.firstHuffRecord = 2;
    badHuff.huffRecordCount = 1;
    add("huffcdic-group-of-one", testbook::BuildBook(badHuff, {"x", hostile::HuffRecord(8), "end"}));
    testbook::Record0 empty;
    add("no-text", testbook::BuildBook(empty, {}));
    add("palmdoc-database", testbook::BuildPdb({"text"}, {"Text", "TEXtREAd", {}, {}}));
    AddETextAndMediaSeeds(add);

    AddManyTextRecordSeeds(seeds);
    if (kind == "record0") return WriteRecord0Seeds(dir, seeds);
    if (kind == "text_passes") {
        WriteTextPassSeeds(dir);
        return 0;
    }

    for (const auto& [name, bytes] : seeds) {
        testbook::WriteFile(dir + "/" + name + ".mobi", bytes);
    }
    printf("%zu seeds written to %s\n", seeds.size(), dir.c_str());
    return 0;
}
