// The anchors and the links laid out in one pass (LayOutAnchorsAndLinks),
// where AnchorsKeepTheMarkup allows it, held to the plain form: the anchors
// inserted, the links found again on the text with them, and rewritten.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "html/filepos_passes.h"
#include "html/tag_scanner.h"
#include "support/filepos_plain.h"

namespace {

// The one pass, in a room of `room` bytes holding the text at its start
// (filled past it with bytes that must not show): false when the anchors
// do not keep the markup or the result does not fit.
bool OnePass(const std::string& text, const FileposPositions& anchors, size_t room, std::string& out) {
    // The links as the conversion finds them, with the anchors.
    FileposPositions own;
    std::vector<FileposLink> links;
    CollectAnchorsAndLinks(text.data(), text.size(), own, links);
    size_t htmlEnd = 0;
    const size_t last = TextCut(text.data(), text.size(), links, htmlEnd);
    if (!AnchorsKeepTheMarkup(text.data(), text.size(), anchors, htmlEnd)) return false;
    std::string block = text;
    block.resize(std::max(room, text.size()), '~');
    size_t at = 0;
    size_t size = 0;
    if (!LayOutAnchorsAndLinks(&block[0], block.size(), text.size(), anchors, links, last, at, size)) return false;
    out = block.substr(at, size);
    return true;
}

bool SameLinks(const std::vector<FileposLink>& a, const std::vector<FileposLink>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const FileposLink& x, const FileposLink& y) {
        return x.open == y.open && x.end == y.end && x.digits == y.digits && x.digitCount == y.digitCount &&
               x.attributeOnly == y.attributeOnly;
    });
}

// One scan for the anchors and the links gives what the two passes give.
void ExpectOneScanEqualsTwo(const std::string& text) {
    FileposPositions both;
    std::vector<FileposLink> links;
    CollectAnchorsAndLinks(text.data(), text.size(), both, links);
    FileposPositions alone;
    CollectFileposAnchors(text.data(), text.size(), alone);
    std::vector<FileposLink> found;
    size_t htmlEnd = 0;
    FindFileposLinks(text.data(), text.size(), found, htmlEnd);
    EXPECT_EQ(both, alone) << "text " << text;
    EXPECT_TRUE(SameLinks(links, found)) << "text " << text;

    // With the picture pass's tags found in the same walk.
    FileposPositions withTags;
    std::vector<FileposLink> linksWithTags;
    std::vector<TagSpan> pictureTags;
    CollectAnchorsAndLinks(text.data(), text.size(), withTags, linksWithTags, pictureTags);
    EXPECT_EQ(withTags, alone) << "text " << text;
    EXPECT_TRUE(SameLinks(linksWithTags, found)) << "text " << text;
    TagScanner pictures(text.data(), text.size(), "recindex=");
    std::vector<TagSpan> own;
    size_t open = 0;
    size_t close = 0;
    while (pictures.Next(open, close)) own.push_back({open, close + 1});
    EXPECT_TRUE(std::equal(own.begin(), own.end(), pictureTags.begin(), pictureTags.end(),
                           [](const TagSpan& a, const TagSpan& b) { return a.open == b.open && a.end == b.end; }))
        << "text " << text;
}

struct GuardCase {
    const char* name;
    std::string text;
    FileposPositions anchors;
    bool keeps;  // AnchorsKeepTheMarkup
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class AnchorsKeepTheMarkupTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(AnchorsKeepTheMarkupTest, SaysWhenTheOnePassEqualsThePlainForm) {
    const GuardCase& c = GetParam();
    std::vector<FileposLink> links;
    size_t htmlEnd = 0;
    FindFileposLinks(c.text.data(), c.text.size(), links, htmlEnd);
    EXPECT_EQ(AnchorsKeepTheMarkup(c.text.data(), c.text.size(), c.anchors, htmlEnd), c.keeps);
    ExpectOneScanEqualsTwo(c.text);
    std::string out;
    if (c.keeps) {
        ASSERT_TRUE(OnePass(c.text, c.anchors, 4 * c.text.size() + 400, out));
        EXPECT_EQ(out, testbook::AnchoredAndLinkedPlain(c.text, c.anchors));
    }
}

const std::string kLinks = "<p>x</p><a filepos=0000000012>go</a><a id=n filepos=3>note</a><p>end</p></html>pad";

INSTANTIATE_TEST_SUITE_P(
    FileposLayout, AnchorsKeepTheMarkupTest,
    ::testing::Values(
        GuardCase{"NoAnchors", kLinks, {}, true},
        // Before a tag's '<', between tags, at a link's own '<', right after it.
        GuardCase{"AtTagsAndBetweenThem", kLinks, {0, 4, 8, 30, 36}, true},
        GuardCase{"InsideALinkTag", kLinks, {12}, false},
        GuardCase{"JustBeforeALinkTagsEnd", kLinks, {29}, false},
        GuardCase{"InsideAFootnoteTag", kLinks, {45}, false},
        // The tag that names nothing: no keyword in it.
        GuardCase{"InsideATagWithoutTheKeyword", kLinks, {1, 2}, true},
        GuardCase{"InsideTheLastHtmlEnd", kLinks, {static_cast<int32_t>(kLinks.size()) - 6}, false},
        GuardCase{"AtTheLastHtmlEnd", kLinks, {static_cast<int32_t>(kLinks.size()) - 10}, true},
        // Past the cut or past the text: dropped, as the plain form drops them.
        GuardCase{"AfterTheCut", kLinks, {static_cast<int32_t>(kLinks.size()) - 1, 5000, INT32_MAX}, true},
        // The keyword in plain text: an anchor before it could end or
        // start what the scanner takes for its tag.
        GuardCase{"InAStretchHoldingTheKeyword", "ab filepos=5 cd>ef", {1}, false},
        GuardCase{"KeywordInAnyCase", "<a FilePos=2>x", {4}, false},
        GuardCase{"StretchWithoutTheKeyword", "ab filepos 5 cd>ef", {1, 5}, true},
        GuardCase{"BeforeTheBracketEndingTheStretch", "<a filepos=1 x>", {14}, false},
        GuardCase{"AfterTheBracketEndingTheStretch", "<a filepos=1 x>y", {15}, true},
        // Anchors in a long run of '>' with no '<' after them: each stretch
        // is one byte, looked at once.
        GuardCase{"ManyShortStretchesBeforeALongTail", std::string(20000, '>') + std::string(4 << 20, 'x'),
                  [] {
                      FileposPositions every;
                      for (int32_t p = 0; p < 20000; p += 2) every.push_back(p);
                      return every;
                  }(),
                  true}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

TEST(FileposLayout, OnePassEqualsThePlainFormOnMadeUpTexts) {
    // Texts of the pieces the passes look for, in every order; anchors from
    // the text's own tags and at random bytes.
    const std::vector<std::string> pieces = {
        "<", ">", "a", " ", "x", "\"", "'", "=", "filepos=", "FILEPOS=", "0", "12", "007", "<a filepos=",
        "<a ", "</a>", "</html>", "href=", "<p>", "\n", "<a filepos=3>", "<img recindex=1>", "<a\tfilepos=",
        "title=\"filepos=9\"", "<a id=x filepos=4 filepos=5>", "<mbp:pagebreak filepos=6/>",
    };
    std::mt19937 random(2412);
    int kept = 0;
    int refused = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        ExpectOneScanEqualsTwo(text);
        FileposPositions anchors;
        CollectFileposAnchors(text.data(), text.size(), anchors);
        const int extra = static_cast<int>(random() % 4);
        for (int i = 0; i < extra; ++i) anchors.push_back(static_cast<int32_t>(random() % (text.size() + 3)));
        std::sort(anchors.begin(), anchors.end());
        anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());

        std::string out;
        // A room just large enough for some, too small for others.
        const size_t room = text.size() + random() % (2 * text.size() + 60);
        if (OnePass(text, anchors, room, out)) {
            ++kept;
            EXPECT_EQ(out, testbook::AnchoredAndLinkedPlain(text, anchors)) << "text " << text;
        } else {
            ++refused;
        }
    }
    // Both ways are taken, or the table above shows nothing.
    EXPECT_GT(kept, 500);
    EXPECT_GT(refused, 100);
}

}  // namespace
