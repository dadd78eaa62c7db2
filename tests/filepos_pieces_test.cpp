// The older format's page as pieces over its text (LayOutFileposPieces),
// where AnchorsKeepTheMarkup and EditsKeepThePictureTags allow it, held to
// the plain form: the anchors inserted, the links found again and
// rewritten, the cut, and the picture edits found again on that text and
// applied. And where the guard's policy goes in a page of pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "html/active_content.h"
#include "html/filepos_passes.h"
#include "html/filepos_pieces.h"
#include "html/picture_references.h"
#include "html/tag_scanner.h"
#include "support/filepos_plain.h"

namespace {

const std::vector<std::string> kNames = {"book_files/cover.jpg", "book_files/image_1.jpg", "book_files/image_2.gif"};

// The pieces as the conversion makes them, joined: false when the anchors
// or the links could change what the passes find.
bool Pieces(const std::string& text, const FileposPositions& anchors, const std::vector<std::string>& names,
            std::string& out, FileposPieces& page) {
    FileposPositions own;
    std::vector<FileposLink> links;
    std::vector<TagSpan> pictureTags;
    CollectAnchorsAndLinks(text.data(), text.size(), own, links, pictureTags);
    size_t htmlEnd = 0;
    const size_t last = TextCut(text.data(), text.size(), links, htmlEnd);
    if (!AnchorsKeepTheMarkup(text.data(), text.size(), anchors, htmlEnd)) return false;
    PictureTagsRead read;
    std::vector<TextEdit> pictures = PictureReferenceEdits(text.data(), last, names, pictureTags, &read);
    if (!EditsKeepThePictureTags(read, anchors, links)) return false;
    if (!LayOutFileposPieces(text.data(), anchors, links, last, std::move(pictures), page)) return false;
    out.clear();
    for (const HtmlPiece& p : page.pieces) {
        EXPECT_NE(p.size, 0u);
        out.append(p.data, p.size);
    }
    // The cover pass lists every '<' of the text it read, and the guard's
    // check walking that list says what the check searching the pieces says.
    std::vector<uint32_t> every;
    for (size_t at = 0; at < last; ++at) {
        if (text[at] == '<') every.push_back(static_cast<uint32_t>(at));
    }
    if (read.openings.complete) {
        EXPECT_EQ(read.openings.at, every);
    }
    EXPECT_EQ(read.openings.complete, every.size() <= last / 8 + 64);
    EXPECT_EQ(MayHoldInertAttributes(page.pieces.data(), page.pieces.size(), read.openings),
              MayHoldInertAttributes(page.pieces.data(), page.pieces.size()));
    return true;
}

bool Pieces(const std::string& text, const FileposPositions& anchors, std::string& out) {
    FileposPieces page;
    return Pieces(text, anchors, kNames, out, page);
}

struct PiecesCase {
    const char* name;
    std::string text;
    FileposPositions anchors;
    bool inPieces;  // the checks let the pieces be made
};

void PrintTo(const PiecesCase& c, std::ostream* os) { *os << c.name; }

class FileposPiecesTest : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(FileposPiecesTest, PiecesEqualThePlainForm) {
    const PiecesCase& c = GetParam();
    std::string out;
    ASSERT_EQ(Pieces(c.text, c.anchors, out), c.inPieces);
    if (c.inPieces) {
        EXPECT_EQ(out, testbook::FileposPassesPlain(c.text, c.anchors, kNames));
    }
}

// A picture tag at 8 (to 24), a link at 24 (to 46), a cover tag at 52
// (its '>' at 60, its reach to the '<' at 62), the markup's end at 65.
const std::string kPage = "<p>x</p><img recindex=1><a filepos=0000000012>go</a>< image >y<p></html>pad";

INSTANTIATE_TEST_SUITE_P(
    FileposPieces, FileposPiecesTest,
    ::testing::Values(
        PiecesCase{"NoAnchors", kPage, {}, true},
        // Before a picture tag, right after it, before the link and the cover.
        PiecesCase{"AtTagEdges", kPage, {0, 8, 24, 46, 52, 62}, true},
        PiecesCase{"InsideAPictureTag", kPage, {12}, false},
        PiecesCase{"BeforeAPictureTagsEnd", kPage, {23}, false},
        PiecesCase{"InsideACoverTag", kPage, {56}, false},
        // A cover tag reaches up to the next '<': an anchor there could
        // end its reach before its '>'.
        PiecesCase{"InACoverTagsReach", kPage, {61}, false},
        PiecesCase{"InsideALink", kPage, {30}, false},
        PiecesCase{"PastTheCut", kPage, {static_cast<int32_t>(kPage.size()) - 1, 9000}, true},
        // A tag with the keyword that does not close is not read as a tag:
        // an anchor in it leaves it open.
        PiecesCase{"InAnOpenKeywordTag", "<p recindex=1 x<b>y</b>", {4, 14}, true},
        // A tag read that matches no picture is read all the same.
        PiecesCase{"InAReadTagThatIsNoPicture", "<p recindex=x>y", {3}, false},
        // A footnote link inside a tag that the picture pass reads.
        PiecesCase{"FootnoteLinkInAReadTag", "<a recindex=1 filepos=5>x</a>", {}, false},
        PiecesCase{"PicturesBesideEachOther", "<img recindex=1><img recindex=2>< image >", {0, 16, 32}, true},
        // A number past the names: an element without a name.
        PiecesCase{"NumberPastTheNames", "<img recindex=3>", {0}, true},
        PiecesCase{"KeywordInAnyCase", "<IMG RECINDEX=2>", {3}, false},
        PiecesCase{"Empty", "", {0}, true}),
    [](const ::testing::TestParamInfo<PiecesCase>& info) { return std::string(info.param.name); });

TEST(FileposPieces, PiecesEqualThePlainFormOnMadeUpTexts) {
    // Texts of the pieces the passes look for, in every order; anchors from
    // the text's own tags and at random bytes.
    const std::vector<std::string> parts = {
        "<", ">", "a", " ", "x", "\"", "=", "filepos=", "0", "12", "<a filepos=", "<a ", "</a>", "</html>",
        "href=", "<p>", "\n", "<a filepos=3>", "<img recindex=1>", "<img recindex=\"02\">", "recindex=",
        "<img src=x recindex=00009>", "< image >", "< image src=a>", " image ", "<a id=x filepos=4>",
        "<mbp:pagebreak filepos=6/>", "<IMG recindex=1 hirecindex=2>", "<p recindex=x>", "<a recindex=1 filepos=2>",
        "< image", "\t",
    };
    std::mt19937 random(2425);
    int made = 0;
    int refused = 0;
    for (int round = 0; round < 10000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) text += parts[random() % parts.size()];
        FileposPositions anchors;
        CollectFileposAnchors(text.data(), text.size(), anchors);
        const int extra = static_cast<int>(random() % 6);
        for (int i = 0; i < extra; ++i) anchors.push_back(static_cast<int32_t>(random() % (text.size() + 3)));
        std::sort(anchors.begin(), anchors.end());
        anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());
        // Without a cover name, and with no names at all.
        std::vector<std::string> names = kNames;
        if (round % 3 == 1) names[0].clear();
        if (round % 3 == 2) names.clear();

        std::string out;
        FileposPieces page;
        if (Pieces(text, anchors, names, out, page)) {
            ++made;
            EXPECT_EQ(out, testbook::FileposPassesPlain(text, anchors, names)) << "text " << text;
        } else {
            ++refused;
        }
    }
    // Both ways are taken, or the texts above show nothing.
    EXPECT_GT(made, 1000);
    EXPECT_GT(refused, 500);
}

TEST(FileposPieces, ManyEditsMakeAFewWordsEach) {
    // A hostile text: an anchor before every other byte and a link in every
    // few bytes. A piece per edit and one per span between, no more.
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "<a filepos=1>xy";
    FileposPositions anchors;
    for (int32_t p = 13; p < static_cast<int32_t>(text.size()); p += 15) anchors.push_back(p);
    std::string out;
    FileposPieces page;
    ASSERT_TRUE(Pieces(text, anchors, kNames, out, page));
    EXPECT_EQ(out, testbook::FileposPassesPlain(text, anchors, kNames));
    EXPECT_LE(page.pieces.size(), 3 * 20000u + 1);
    EXPECT_LE(page.made.size(), 20000u * (sizeof "<a href=\"#filepos1\">" + sizeof "<a id=\"filepos300000\"></a>"));
}

TEST(FileposPieces, AnEditInsideAnotherIsRefused) {
    // Passed on their own, edits that overlap are not laid out.
    const std::string text = "<a filepos=1>x<img recindex=1>";
    std::vector<FileposLink> links;
    size_t htmlEnd = 0;
    const size_t last = FindFileposLinks(text.data(), text.size(), links, htmlEnd);
    ASSERT_EQ(links.size(), 1u);
    FileposPieces page;
    EXPECT_FALSE(LayOutFileposPieces(text.data(), {5}, links, last, {}, page));
    EXPECT_TRUE(page.pieces.empty());
    EXPECT_FALSE(LayOutFileposPieces(text.data(), {}, links, last, {{2, 20, "<img src=\"a\" />"}}, page));
    EXPECT_FALSE(LayOutFileposPieces(text.data(), {20}, {}, last, {{14, 30, "<img src=\"a\" />"}}, page));
    EXPECT_TRUE(LayOutFileposPieces(text.data(), {13, 14}, links, last, {{14, 30, "<img src=\"a\" />"}}, page));
}

TEST(FileposPieces, OneWalkFindsTheTagsOfBothKeywords) {
    // Tags holding either keyword, both, or one in a stretch that is not a
    // tag, in any order and case: the walk for both reports each tag that
    // a walk for one reports, once, with what it holds.
    const std::vector<std::string> parts = {"<", ">", " ", "x", "=", "filepos=", "FilePos=", "recindex=",
                                            "RECINDEX=", "ilepos=", "index=", "<img ", "<a ", "1", "\""};
    std::mt19937 random(2427);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 30);
        for (int i = 0; i < count; ++i) text += parts[random() % parts.size()];
        std::vector<std::pair<size_t, int>> alone;  // (open, keyword) of the walks for one
        for (int k = 1; k <= 2; ++k) {
            TagScanner one(text.data(), text.size(), k == 1 ? "filepos=" : "recindex=");
            size_t open = 0;
            size_t close = 0;
            while (one.Next(open, close)) alone.push_back({open, k});
        }
        std::sort(alone.begin(), alone.end());
        std::vector<std::pair<size_t, int>> both;
        TagScanner two(text.data(), text.size(), "filepos=", "recindex=");
        size_t open = 0;
        size_t close = 0;
        bool first = false;
        bool second = false;
        while (two.Next(open, close, first, second)) {
            EXPECT_TRUE(first || second) << "text " << text;
            if (first) both.push_back({open, 1});
            if (second) both.push_back({open, 2});
        }
        EXPECT_EQ(both, alone) << "text " << text;
    }
}

struct PolicyCase {
    const char* name;
    std::vector<std::string> pieces;
    bool known;  // the first piece tells
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class PolicyInPiecesTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyInPiecesTest, FirstPieceGivesWhatTheWholePageGives) {
    const PolicyCase& c = GetParam();
    std::vector<HtmlPiece> page;
    std::string whole;
    for (const std::string& p : c.pieces) {
        page.push_back({p.data(), p.size()});
        whole += p;
    }
    size_t at = 0;
    ASSERT_EQ(PolicyPositionInFirstPiece(page, at), c.known);
    if (c.known) {
        EXPECT_EQ(at, PolicyMetaPosition(whole.data(), whole.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    FileposPieces, PolicyInPiecesTest,
    ::testing::Values(PolicyCase{"Doctype", {"<!DOCTYPE html><html><head>", "<a id=\"x\"></a>"}, true},
                      PolicyCase{"SpaceCommentsAndBogus", {" \n<!-- c --><?x?><html><body>", "rest"}, true},
                      PolicyCase{"AnchorFirst", {"<a id=\"filepos0\"></a>", "<!DOCTYPE html>"}, true},
                      // Closed by the next piece: read whole.
                      PolicyCase{"DoctypeOpenAtTheEdge", {"<!DOCTYPE html", "><html>"}, false},
                      PolicyCase{"CommentOpenAtTheEdge", {"<!-- a <p>", "--><html>"}, false},
                      PolicyCase{"BogusOpenAtTheEdge", {"<?xml x", "?><html>"}, false},
                      // Too few bytes where it stops to tell a DOCTYPE.
                      PolicyCase{"ShortAfterTheStop", {"<!--x--><!doc", "type html><p>"}, false},
                      PolicyCase{"OneShortPiece", {"<p>"}, false},
                      PolicyCase{"NoPieces", {}, false}),
    [](const ::testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.name); });

TEST(FileposPieces, PolicyOfTheFirstPieceHoldsOnMadeUpSplits) {
    const std::vector<std::string> parts = {" ", "\n", "<!--", "-->", "--!>", "<?", ">", "<!DOCTYPE html",
                                            "<!doctype x>", "<html>", "x", "<", "!", "-", "<p>"};
    std::mt19937 random(2426);
    int known = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string whole;
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) whole += parts[random() % parts.size()];
        const size_t cut = whole.empty() ? 0 : random() % (whole.size() + 1);
        const std::string first = whole.substr(0, cut);
        const std::string rest = whole.substr(cut);
        const std::vector<HtmlPiece> page = {{first.data(), first.size()}, {rest.data(), rest.size()}};
        size_t at = 0;
        if (PolicyPositionInFirstPiece(page, at)) {
            ++known;
            EXPECT_EQ(at, PolicyMetaPosition(whole.data(), whole.size())) << "first " << first << " rest " << rest;
        }
    }
    EXPECT_GT(known, 500);
}

}  // namespace
