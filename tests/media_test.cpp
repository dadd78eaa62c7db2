// Sound and video records as bytes: which records they are, where their
// payload lies, the extension it gets, and the src their tags gain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/media_references.h"
#include "images/media_record.h"
#include "platform/output_names.h"
#include "support/book_writer.h"

namespace {

using testbook::Be32;

// The length comes from the string, not from a terminator, so payloads with zero bytes inside
// reach the tested code whole.
ByteView View(const std::string& s) { return ByteView(s.data(), s.size()); }

struct ExtensionCase {
    const char* name;
    std::string payload;
    const char* extension;
};

void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class MediaExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(MediaExtensionTest, ByFirstBytes) {
    EXPECT_STREQ(MediaExtension(View(GetParam().payload)), GetParam().extension);
}

// Payloads holding zero bytes give their length, since a bare literal would stop at the first one.
// The literals split before "ftyp" because the f would otherwise be read as one more hex digit of
// \x18 or \x20. An MPEG frame starts with eleven set bits: FF E0 just has them, while FF D8 lacks
// the last. An ftyp box cut before its four brand bytes end falls back to mp4.
INSTANTIATE_TEST_SUITE_P(
    Media, MediaExtensionTest,
    ::testing::Values(ExtensionCase{"Id3", std::string("ID3\x04\0\0", 6), "mp3"},
                      ExtensionCase{"MpegFrame", "\xFF\xFB\x90\x64", "mp3"},
                      ExtensionCase{"MpegFrameLowestSync", "\xFF\xE0", "mp3"},
                      ExtensionCase{"NotAFrame", "\xFF\xD8\xFF\xE0", "bin"},
                      ExtensionCase{"Mp4", std::string("\0\0\0\x18" "ftypisom", 12), "mp4"},
                      ExtensionCase{"M4a", std::string("\0\0\0\x20" "ftypM4A ", 12), "m4a"},
                      ExtensionCase{"M4b", std::string("\0\0\0\x20" "ftypM4B ", 12), "m4a"},
                      ExtensionCase{"FtypCutBeforeBrand", std::string("\0\0\0\x20" "ftypM4", 10), "mp4"},
                      ExtensionCase{"Wave", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), "wav"},
                      ExtensionCase{"RiffNotWave", std::string("RIFF\x24\0\0\0AVI ", 12), "bin"},
                      ExtensionCase{"Ogg", std::string("OggS\0\x02", 6), "ogg"},
                      ExtensionCase{"Id3CutShort", "ID", "bin"},
                      ExtensionCase{"Empty", "", "bin"}));

// The place in at is compared only when present is true, so absent cases just put 0 there.
struct PayloadCase {
    const char* name;
    std::string record;
    bool present;
    uint64_t at;
};

void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

class MediaPayloadTest : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(MediaPayloadTest, Place) {
    const PayloadCase& c = GetParam();
    const MediaPayload p = MediaPayloadOf(View(c.record), c.record.size());
    EXPECT_EQ(p.present, c.present);
    if (c.present) {
        EXPECT_EQ(p.at, c.at);
        EXPECT_EQ(p.size, c.record.size() - c.at);
    }
}

// The offset follows the four tag bytes and counts from the record's start. In LastByte the record
// is 9 bytes long and offset 8 leaves a payload of 1; in AtTheEnd the record is 8 bytes long, so
// the same offset leaves nothing and counts as absent.
INSTANTIATE_TEST_SUITE_P(
    Media, MediaPayloadTest,
    ::testing::Values(PayloadCase{"Audio", "AUDI" + Be32(12) + Be32(40) + "ID3xx", true, 12},
                      PayloadCase{"Video", "VIDE" + Be32(12) + Be32(43) + "payload", true, 12},
                      PayloadCase{"LastByte", "AUDI" + Be32(8) + "x", true, 8},
                      PayloadCase{"AtTheEnd", "AUDI" + Be32(8), false, 0},
                      PayloadCase{"PastTheEnd", "AUDI" + Be32(0xFFFFFFFF) + "xxxx", false, 0},
                      PayloadCase{"NoOffset", std::string("AUDI\0\0", 6), false, 0}));

TEST(MediaRecord, TagsAndNames) {
    EXPECT_TRUE(IsMediaRecord(View("AUDI" + Be32(12))));
    // The four tag bytes alone make a media record, even where no offset follows and
    // MediaPayloadOf would find no payload.
    EXPECT_TRUE(IsMediaRecord(View("VIDE")));
    EXPECT_FALSE(IsMediaRecord(View("AUD")));
    EXPECT_FALSE(IsMediaRecord(View("audi" + Be32(12))));
    EXPECT_FALSE(IsMediaRecord(View("RESC" + Be32(12))));
    // Names count from 1 at the second argument: 36 - 35 + 1 gives media_2, and equal arguments
    // give media_1.
    EXPECT_EQ(MediaFileName(36, 35, "mp4"), "media_2.mp4");
    EXPECT_EQ(MediaFileName(10, 10, "mp3"), "media_1.mp3");
}

struct Insert {
    size_t at;
    std::string text;
    bool operator==(const Insert& o) const { return at == o.at && text == o.text; }
};

std::ostream& operator<<(std::ostream& os, const Insert& e) { return os << e.at << ": " << e.text; }

struct TagCase {
    const char* name;
    std::string text;
    std::vector<Insert> inserts;
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

class MediaTagTest : public ::testing::TestWithParam<TagCase> {};

// The numbers have gaps, so index 4 finds nothing, and the last path holds the characters that the
// EscapedPath case needs.
const MediaNames kMedia = {{2, "b_files/media_2.mp4"}, {3, "b_files/media_3.mp3"}, {7, "Q&A #1_files/media_7.ogg"}};

TEST_P(MediaTagTest, Inserts) {
    const TagCase& c = GetParam();
    std::vector<Insert> got;
    for (const TextEdit& e : MediaReferenceEdits(c.text.data(), c.text.size(), kMedia)) {
        // An empty range makes the edit a pure insertion: no byte of the tag is replaced.
        EXPECT_EQ(e.open, e.end);
        got.push_back({e.open, e.text});
    }
    EXPECT_EQ(got, c.inserts);
}

const std::string kSrc3 = " src=\"b_files/media_3.mp3\"";
const std::string kSrc2 = " src=\"b_files/media_2.mp4\"";

// The src goes right after the tag's name, so "<audio" at the start gives 6. In VideoAndAudio, x,
// the 29-byte video tag, its 8-byte closing tag and "<audio" add up to 44. Leading zeros are
// dropped, and mediarecindex wins over recindex wherever it stands. In QuoteNotClosed the title's
// value runs to the quote after "mediarecindex=", so the index is never an attribute.
INSTANTIATE_TEST_SUITE_P(
    Media, MediaTagTest,
    ::testing::Values(
        TagCase{"Audio", "<audio id=\"a1\"  mediarecindex=\"00003\" controls=\"\">", {{6, kSrc3}}},
        TagCase{"VideoAndAudio", "x<video mediarecindex=\"00002\"></video><audio mediarecindex=00003>",
                {{7, kSrc2}, {44, kSrc3}}},
        TagCase{"SourceAndEmbedByRecindex", "<source recindex='3'/><EMBED\trecindex=\"2\">", {{7, kSrc3}, {28, kSrc2}}},
        TagCase{"MediaIndexBeforeRecindex", "<video recindex=\"3\" mediarecindex=\"2\">", {{6, kSrc2}}},
        TagCase{"AnySpelling", "<AuDiO MediaRecIndex=\"3\">", {{6, kSrc3}}},
        TagCase{"SlashSeparates", "<audio/mediarecindex=3>", {{6, kSrc3}}},
        TagCase{"EscapedPath", "<audio mediarecindex=\"7\">", {{6, " src=\"Q%26A %231_files/media_7.ogg\""}}},
        TagCase{"HasSrc", "<audio SRC=\"x.mp3\" mediarecindex=\"3\">", {}},
        TagCase{"SrcInAQuotedValueOnly", "<audio title=\"src=x\" mediarecindex=\"3\">", {{6, kSrc3}}},
        TagCase{"QuotedGreaterThan", "<audio title=\"a>b\" mediarecindex=\"3\">", {{6, kSrc3}}},
        TagCase{"NoSuchMedia", "<audio mediarecindex=\"4\"><audio mediarecindex=\"99999999999\">", {}},
        TagCase{"NotDigits", "<audio mediarecindex=\"3a\"><audio mediarecindex=\"\">", {}},
        TagCase{"NoIndex", "<audio controls>", {}},
        TagCase{"OtherTags", "<img recindex=\"3\"><audiox mediarecindex=\"3\"><p mediarecindex=\"3\">", {}},
        TagCase{"NotClosed", "<audio mediarecindex=\"3\"", {}},
        TagCase{"QuoteNotClosed", "<audio title=\"x mediarecindex=\"3\">", {}},
        TagCase{"NameAtTheEnd", "<audio", {}}));

// M stands at 5, where P ends, and so follows it; N stands at 9, where Q begins, and must come
// first, or the insertion would fall behind the start of the replaced range.
TEST(MediaReferences, MergedBeforeReplacementAtOnePlace) {
    std::vector<TextEdit> pictures = {{0, 5, "P"}, {9, 12, "Q"}};
    std::vector<TextEdit> media = {{5, 5, "M"}, {9, 9, "N"}, {20, 20, "O"}};
    const std::vector<TextEdit> all = MergeEdits(pictures, media);
    std::vector<std::string> order;
    for (const TextEdit& e : all) order.push_back(e.text);
    EXPECT_EQ(order, (std::vector<std::string>{"P", "M", "N", "Q", "O"}));
    EXPECT_TRUE(MediaReferenceEdits("<audio mediarecindex=3>", 23, MediaNames()).empty());
}

}  // namespace
