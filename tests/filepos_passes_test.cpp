// The filepos passes: anchors for every named position, rewritten link
// openings, and their agreement with a plain search over the whole text.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "html/filepos_passes.h"

namespace {

std::string AnchorText(int32_t position) {
    char text[40];
    return std::string(text, FileposAnchorText(text, position));
}

std::set<int32_t> Keys(const FileposPositions& positions) {
    return std::set<int32_t>(positions.begin(), positions.end());
}

std::set<int32_t> AnchorsOf(const std::string& text) {
    FileposPositions anchors;
    CollectFileposAnchors(text.data(), text.size(), anchors);
    for (const int32_t position : anchors) {
        EXPECT_EQ(AnchorText(position), "<a id=\"filepos" + std::to_string(position) + "\" />");
    }
    return Keys(anchors);
}

// What the link pass writes: the pieces, then the tail.
// Each replacement has the size announced for it.
std::string Linked(const std::string& text) {
    std::string out;
    size_t from = 0;
    FileposLink link;
    while (FindFileposLink(text.data(), text.size(), from, link)) {
        EXPECT_GE(link.open, from);
        EXPECT_LE(link.end, text.size());
        out.append(text, from, link.open - from);
        const size_t before = out.size();
        AppendLinkReplacement(text.data(), link, out);
        EXPECT_EQ(out.size() - before, LinkReplacementSize(link));
        from = link.end;
    }
    return out + text.substr(from);
}

TEST(FileposPasses, WorkedExample) {
    std::string text = "<a filepos=0000000038>Next</a><p>x</p><h1>T</h1>";
    ASSERT_EQ(text.find("<h1>"), 38u);
    FileposPatterns patterns;
    FileposPositions anchors;
    CollectFileposAnchors(text, anchors, patterns);
    EXPECT_EQ(Keys(anchors), std::set<int32_t>{38});
    InsertFileposAnchors(text, anchors);
    EXPECT_TRUE(anchors.empty());
    EXPECT_EQ(text, "<a filepos=0000000038>Next</a><p>x</p><a id=\"filepos38\" /><h1>T</h1>");

    size_t from = 0;
    std::string piece;
    ASSERT_TRUE(NextFileposLink(text, from, piece, patterns));
    EXPECT_EQ(piece, "<a href=\"#filepos38\">");
    EXPECT_EQ(text.substr(from), "Next</a><p>x</p><a id=\"filepos38\" /><h1>T</h1>");
    const size_t tailAt = from;
    EXPECT_FALSE(NextFileposLink(text, from, piece, patterns));
    EXPECT_EQ(from, tailAt);
}

TEST(FileposPasses, LinkOpenings) {
    const struct {
        const char* opening;
        const char* written;  // null: stays as it is
    } cases[] = {
        {"<a filepos=0000000038>", "<a href=\"#filepos38\">"},
        // The compiler's own spacing, and tabs.
        {"<a  filepos=0000000277 >", "<a href=\"#filepos277\">"},
        {"<a \t filepos=12\t >", "<a href=\"#filepos12\">"},
        {"<A FILEPOS=\"12\">", "<a href=\"#filepos12\">"},
        {"<a filepos='12'>", "<a href=\"#filepos12\">"},
        {"<a filepos=\"12'>", "<a href=\"#filepos12\">"},
        {"<a filepos=0000>", "<a href=\"#filepos0\">"},
        {"<a filepos=99999999999>", "<a href=\"#filepos99999999999\">"},
        {"<a filepos=000000000012>", "<a href=\"#filepos12\">"},
        {"<a filepos=12 class=\"y\">", nullptr},
        {"<a href=\"x\" filepos=12>", nullptr},
        {"<a\nfilepos=12>", nullptr},
        {"<afilepos=12>", nullptr},
        {"<a filepos=>", nullptr},
        {"<a filepos=\"\"12>", nullptr},
        {"<a filepos=12\n>", nullptr},
        {"<b filepos=12>", nullptr},
        {"<a filepos=12", nullptr},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("x") + c.opening + "y</a>";
        const std::string expected =
            c.written != nullptr ? std::string("x") + c.written + "y</a>" : text;
        EXPECT_EQ(Linked(text), expected) << c.opening;
    }
}

TEST(FileposPasses, AnchorPositions) {
    const struct {
        const char* text;
        std::set<int32_t> positions;
    } cases[] = {
        {"<a filepos=12>", {12}},
        {"<p FILEPOS='7' class=x>", {7}},
        {"<a href=\"x\" filepos=12>", {12}},
        {"<a filepos=12 class=\"y\">", {12}},
        {"<a filepos=000000000012>", {12}},
        {"<a filepos=99999999999>", {INT32_MAX}},
        {"<a filepos=5>1</a><a filepos=0005>2</a>", {5}},
        {"<a filepos=1 filepos=2>", {2}},  // the last one of a tag counts
        {"<filepos=5>", {}},               // something must stand before it
        {"<a filepos=1<b>", {}},
        {"<a filepos=1", {}},
        {"a filepos=1>", {}},
        {"<a filepos=x1>", {}},
        {"<a\nfilepos=3\n>", {3}},
        {"<mbp:pagebreak filepos=0>", {0}},
    };
    for (const auto& c : cases) EXPECT_EQ(AnchorsOf(c.text), c.positions) << c.text;
}

TEST(FileposPasses, InsertPlacesEachAnchorBeforeItsByte) {
    std::string text = "0123456789";
    FileposPositions anchors{0, 4, 9, 10, 11, INT32_MAX};
    InsertFileposAnchors(text, anchors);
    EXPECT_EQ(text, AnchorText(0) + "0123" + AnchorText(4) + "45678" + AnchorText(9) + "9");
    EXPECT_TRUE(anchors.empty());

    std::string none = "abc";
    FileposPositions beyond{3};
    InsertFileposAnchors(none, beyond);
    EXPECT_EQ(none, "abc");
    EXPECT_TRUE(beyond.empty());
}

TEST(FileposPasses, ManyAnchorsInALargeText) {
    // 5 MB with 20,000 anchors: every anchor must land before its byte.
    std::string text(5 << 20, 'x');
    for (size_t i = 0; i < text.size(); i += 997) text[i] = static_cast<char>('a' + (i / 997) % 26);
    const std::string original = text;
    FileposPositions anchors;
    for (int32_t k = 0; k < 20000; ++k) anchors.push_back(k * 262);
    InsertFileposAnchors(text, anchors);
    size_t shift = 0;
    for (int32_t k = 0; k < 20000; ++k) {
        const size_t at = static_cast<size_t>(k) * 262;
        const std::string anchor = "<a id=\"filepos" + std::to_string(at) + "\" />";
        ASSERT_EQ(text.compare(at + shift, anchor.size(), anchor), 0) << at;
        shift += anchor.size();
        ASSERT_EQ(text[at + shift], original[at]) << at;
    }
    EXPECT_EQ(text.size(), original.size() + shift);
}

// The prefiltered passes must find exactly what a plain search of the whole
// text finds, each search going on where the previous match ended.
std::set<int32_t> ReferenceAnchors(const std::string& text) {
    const boost::regex anchor(R"(<[^<>]+filepos=['"]{0,1}(\d+)[^<>]*>)", boost::regex::perl | boost::regex::icase);
    std::set<int32_t> keys;
    boost::smatch m;
    auto at = text.cbegin();
    while (boost::regex_search(at, text.cend(), m, anchor)) {
        const std::string digits = m[1].str();
        long long value = 0;
        for (char d : digits) {
            value = value * 10 + (d - '0');
            if (value > INT32_MAX) break;
        }
        keys.insert(value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value));
        at = m[0].second;
    }
    return keys;
}

std::string ReferenceLinked(const std::string& text) {
    const boost::regex link(R"(<a[ \t]+filepos=['"]{0,1}0*(\d+)['"]{0,1}[ \t]*>)",
                            boost::regex::perl | boost::regex::icase);
    std::string out;
    boost::smatch m;
    auto at = text.cbegin();
    while (boost::regex_search(at, text.cend(), m, link)) {
        out.append(at, m[0].first);
        out += "<a href=\"#filepos" + m[1].str() + "\">";
        at = m[0].second;
    }
    return out.append(at, text.cend());
}

TEST(FileposPasses, SameMatchesAsAPlainSearch) {
    const std::vector<std::string> tokens = {
        "<", ">", "<a", "<A", " ", "\t", "\n", "filepos=", "FilePos=", "filepos", "=", "'", "\"",
        "0", "00", "7", "12", "x", "a", "href=\"y\"", "<a filepos=", "\0", "\xE9"};
    std::mt19937 random(12345);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int n = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < n; ++i) {
            const std::string& t = tokens[random() % tokens.size()];
            text += t.empty() ? std::string(1, '\0') : t;
        }
        ASSERT_EQ(AnchorsOf(text), ReferenceAnchors(text)) << text;
        ASSERT_EQ(Linked(text), ReferenceLinked(text)) << text;
    }
}

// Inputs built to make a search crawl: they must still come out right.
TEST(FileposPasses, PathologicalTexts) {
    const size_t size = 16 << 20;
    {
        const std::string text(size, '<');
        EXPECT_TRUE(AnchorsOf(text).empty());
        EXPECT_TRUE(Linked(text) == text);
    }
    {
        std::string text;
        while (text.size() < size) text += "filepos=1";
        EXPECT_TRUE(AnchorsOf(text).empty());
        EXPECT_TRUE(Linked(text) == text);
        text[0] = '<';  // one tag, never closed
        EXPECT_TRUE(AnchorsOf(text).empty());
        text += ">";  // one 16 MB tag
        EXPECT_EQ(AnchorsOf(text), std::set<int32_t>{1});
        EXPECT_TRUE(Linked(text) == text);
    }
    {
        std::string text;
        while (text.size() < size) text += "<a filepos=1 ";
        EXPECT_TRUE(AnchorsOf(text).empty());
        EXPECT_TRUE(Linked(text) == text);
        text += ">";  // closes the last opening only
        EXPECT_EQ(AnchorsOf(text), std::set<int32_t>{1});
        const std::string linked = Linked(text);
        const size_t last = text.size() - 14;
        EXPECT_TRUE(linked.compare(0, last, text, 0, last) == 0);
        EXPECT_EQ(linked.substr(last), "<a href=\"#filepos1\">");
    }
    {
        // Zeros that do not end the tag: the link pattern alone would
        // backtrack over every split of the run.
        const std::string zeros(1 << 20, '0');
        const std::string bad = "<a filepos=" + zeros + "x>";
        EXPECT_TRUE(Linked(bad) == bad);
        EXPECT_EQ(AnchorsOf(bad), std::set<int32_t>{0});
        const std::string good = "<a filepos=" + zeros + "5>";
        EXPECT_EQ(Linked(good), "<a href=\"#filepos5\">");
    }
    {
        std::string text;
        while (text.size() < size) text += "<a filepos=1>";
        const std::set<int32_t> expected{1};
        EXPECT_EQ(AnchorsOf(text), expected);
        std::string linked;
        while (linked.size() < text.size() / 13 * 20) linked += "<a href=\"#filepos1\">";
        EXPECT_TRUE(Linked(text) == linked);
    }
}

}  // namespace
