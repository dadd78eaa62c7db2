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

// Checks three steps: collecting the positions that filepos attributes name, inserting an anchor
// at each, and rewriting filepos links to href. AnchorsOf and Linked run the passes over a whole
// text and give back a plain set or string, checking bounds and sizes on the way. Tables of small
// cases fix the rules for single tags. ReferenceAnchors and ReferenceLinked state the same rules
// as regular expressions, and random texts go through both. Collecting has to come before
// inserting, because positions count bytes of the text without anchors.
std::string AnchorText(int32_t position) {
    // The longest anchor is the one for -2147483648: 14 bytes before the number, 11 for it and 6
    // after, 31 in all, so 40 is enough. The length comes from the return value, so no terminating
    // null is needed.
    char text[40];
    return std::string(text, FileposAnchorText(text, position));
}

// Turning the positions into a set drops their order and any duplicates, so tests that compare
// through it say nothing about either.
std::set<int32_t> Keys(const FileposPositions& positions) {
    return std::set<int32_t>(positions.begin(), positions.end());
}

std::set<int32_t> AnchorsOf(const std::string& text) {
    FileposPositions anchors;
    CollectFileposAnchors(text.data(), text.size(), anchors);
    for (const int32_t position : anchors) {
        // Every collected position is also spelled out here, so each text given to AnchorsOf tests
        // the anchor writer against std::to_string too.
        EXPECT_EQ(AnchorText(position), "<a id=\"filepos" + std::to_string(position) + "\"></a>");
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
        // The sizes are unsigned: a link reported before the search start would make link.open -
        // from wrap round to a huge count in the append below.
        EXPECT_GE(link.open, from);
        EXPECT_LE(link.end, text.size());
        out.append(text, from, link.open - from);
        const size_t before = out.size();
        AppendLinkReplacement(text.data(), link, out);
        // A caller can reserve space from LinkReplacementSize only if it equals what is appended,
        // so every link rewritten in these tests compares the two.
        EXPECT_EQ(out.size() - before, LinkReplacementSize(link));
        // The next search starts just past this opening, so no byte is copied twice and the loop
        // moves forward.
        from = link.end;
    }
    return out + text.substr(from);
}

TEST(FileposPasses, WorkedExample) {
    // The opening takes 22 bytes, Next and its closing tag 8, and the paragraph 8, which puts the
    // h1 at byte 38, the position the link names.
    std::string text = "<a filepos=0000000038>Next</a><p>x</p><h1>T</h1>";
    ASSERT_EQ(text.find("<h1>"), 38u);
    FileposPositions anchors;
    CollectFileposAnchors(text.data(), text.size(), anchors);
    EXPECT_EQ(Keys(anchors), std::set<int32_t>{38});
    InsertFileposAnchors(text, anchors);
    // Inserting uses up the list: it is left empty, so a caller that still needs the positions has
    // to copy them first.
    EXPECT_TRUE(anchors.empty());
    EXPECT_EQ(text, "<a filepos=0000000038>Next</a><p>x</p><a id=\"filepos38\"></a><h1>T</h1>");

    // One link, the whole opening; then none after it.
    FileposLink link;
    ASSERT_TRUE(FindFileposLink(text.data(), text.size(), 0, link));
    EXPECT_EQ(link.open, 0u);
    EXPECT_EQ(link.end, text.find("Next"));
    // False means that the whole opening is replaced; true is for openings with other attributes,
    // where only filepos and its value change.
    EXPECT_FALSE(link.attributeOnly);
    std::string replacement;
    AppendLinkReplacement(text.data(), link, replacement);
    EXPECT_EQ(replacement, "<a href=\"#filepos38\">");
    EXPECT_FALSE(FindFileposLink(text.data(), text.size(), link.end, link));
    // The inserted anchor holds filepos38 inside its id, without an equals sign, so the link pass
    // running after the insertion leaves it alone.
    EXPECT_EQ(Linked(text), "<a href=\"#filepos38\">Next</a><p>x</p><a id=\"filepos38\"></a><h1>T</h1>");
}

struct LinkCase {
    const char* name;
    const char* opening;
    const char* written;  // null: stays as it is
};

// GoogleTest finds this by argument lookup and shows the case's name in a failure instead of the
// struct's raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkOpeningTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkOpeningTest, Rewritten) {
    const LinkCase& c = GetParam();
    // The x before and the y after the opening show that a rewrite neither swallows nor shifts the
    // text next to it.
    const std::string text = std::string("x") + c.opening + "y</a>";
    const std::string expected = c.written != nullptr ? std::string("x") + c.written + "y</a>" : text;
    EXPECT_EQ(Linked(text), expected);
}

// Digits stay text in a link, so 99999999999 keeps all its digits although it fits no int32_t. An
// attribute without a digit is passed over: with filepos=1 filepos=x the first one is rewritten
// and the second stays. What follows the digits stays too, so 12px becomes a quoted #filepos12
// followed by px. The lambda at the end makes the names part of the test names, so they must be
// unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    FileposPasses, LinkOpeningTest,
    ::testing::Values(
        // Openings that hold nothing but the position are replaced whole.
        LinkCase{"Plain", "<a filepos=0000000038>", "<a href=\"#filepos38\">"},
        LinkCase{"CompilerSpacing", "<a  filepos=0000000277 >", "<a href=\"#filepos277\">"},
        LinkCase{"Tabs", "<a \t filepos=12\t >", "<a href=\"#filepos12\">"},
        LinkCase{"UpperCase", "<A FILEPOS=\"12\">", "<a href=\"#filepos12\">"},
        LinkCase{"SingleQuotes", "<a filepos='12'>", "<a href=\"#filepos12\">"},
        LinkCase{"MixedQuotes", "<a filepos=\"12'>", "<a href=\"#filepos12\">"},
        LinkCase{"AllZeros", "<a filepos=0000>", "<a href=\"#filepos0\">"},
        LinkCase{"TooLargeKeepsDigits", "<a filepos=99999999999>", "<a href=\"#filepos99999999999\">"},
        LinkCase{"LeadingZeros", "<a filepos=000000000012>", "<a href=\"#filepos12\">"},
        // Other link openings: only the attribute and its value change.
        LinkCase{"Footnote", "<a id=\"note-ref1\"  filepos=0000084506 >", "<a id=\"note-ref1\"  href=\"#filepos84506\" >"},
        LinkCase{"FootnoteQuoted", "<a id=n filepos=\"0042\" class=x>", "<a id=n href=\"#filepos42\" class=x>"},
        LinkCase{"FootnoteSingleQuoted", "<a id=n filepos='7'>", "<a id=n href=\"#filepos7\">"},
        LinkCase{"FootnoteUpperCase", "<A ID=N FILEPOS=0012>", "<A ID=N href=\"#filepos12\">"},
        LinkCase{"AttributeFirst", "<a filepos=12 class=\"y\">", "<a href=\"#filepos12\" class=\"y\">"},
        LinkCase{"LineBreakBefore", "<a\nfilepos=12>", "<a\nhref=\"#filepos12\">"},
        LinkCase{"CarriageReturnBefore", "<a id=n\r\nfilepos=3>", "<a id=n\r\nhref=\"#filepos3\">"},
        LinkCase{"LineBreakAfter", "<a filepos=12\n>", "<a href=\"#filepos12\"\n>"},
        LinkCase{"LastOfSeveral", "<a id=n filepos=1 filepos=0002 class=x>", "<a id=n filepos=1 href=\"#filepos2\" class=x>"},
        LinkCase{"LastWithAValue", "<a id=n filepos=1 filepos=x>", "<a id=n href=\"#filepos1\" filepos=x>"},
        LinkCase{"ValueRunsOn", "<a id=n filepos=12px>", "<a id=n href=\"#filepos12\"px>"},
        LinkCase{"QuoteLeftOpen", "<a id=n filepos=\"12 x\">", "<a id=n href=\"#filepos12\" x\">"},
        // Left as they are.
        LinkCase{"HrefAlready", "<a href=\"x\" filepos=12>", nullptr},
        LinkCase{"HrefAfter", "<a id=n filepos=12 HREF=#x>", nullptr},
        LinkCase{"HrefAfterLineBreak", "<a filepos=12\nhref=x>", nullptr},
        LinkCase{"OtherElement", "<abbr filepos=1>", nullptr},
        LinkCase{"NoBlankBeforeAttribute", "<a id=\"n\"filepos=12>", nullptr},
        LinkCase{"NoBlankAfterA", "<afilepos=12>", nullptr},
        LinkCase{"NoValue", "<a filepos=>", nullptr},
        LinkCase{"TwoQuotes", "<a filepos=\"\"12>", nullptr},
        LinkCase{"OtherTag", "<b filepos=12>", nullptr},
        LinkCase{"NotClosed", "<a filepos=12", nullptr}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// Anchors are looser than links: any element can name a position, even one with an href that the
// link pass leaves alone. A number too large is clamped, so 99999999999 gives INT32_MAX, and 5 and
// 0005 are one position. A new opening bracket before the closing one ends the tag without a
// result.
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

TEST(FileposPasses, AnchorTextSpellsThePositionInDecimal) {
    struct Spelled {
        int32_t position;
        const char* digits;
    };
    // The numbers sit where the digit count changes or the type ends. The lowest int32_t has no
    // positive counterpart, so writing it by negating it first would overflow.
    const Spelled cases[] = {
        {0, "0"}, {7, "7"}, {10, "10"}, {99, "99"}, {1000000, "1000000"}, {2147483647, "2147483647"},
        {-1, "-1"}, {-2147483647 - 1, "-2147483648"},
    };
    for (const Spelled& c : cases) {
        EXPECT_EQ(AnchorText(c.position), std::string("<a id=\"filepos") + c.digits + "\"></a>") << c.position;
    }
}

TEST(FileposPasses, InsertPlacesEachAnchorBeforeItsByte) {
    std::string text = "0123456789";
    // The text has 10 bytes, so 9 is the last position with a byte to stand before; 10, 11 and
    // INT32_MAX are dropped. Positions refer to the text as it was: the anchor for 4 goes before
    // the original 4, however long the anchor for 0 is.
    FileposPositions anchors{0, 4, 9, 10, 11, INT32_MAX};
    InsertFileposAnchors(text, anchors);
    EXPECT_EQ(text, AnchorText(0) + "0123" + AnchorText(4) + "45678" + AnchorText(9) + "9");
    EXPECT_TRUE(anchors.empty());

    std::string none = "abc";
    FileposPositions beyond{3};
    // With nothing to insert the text stays as it is, but the list is emptied all the same.
    InsertFileposAnchors(none, beyond);
    EXPECT_EQ(none, "abc");
    EXPECT_TRUE(beyond.empty());
}

TEST(FileposPasses, ManyAnchorsInALargeText) {
    // 5 MB with 20,000 anchors: every anchor must land before its byte.
    std::string text(5 << 20, 'x');
    // The letters set at every 997th byte break up the run of x, so that text moved by a wrong
    // amount can be noticed.
    for (size_t i = 0; i < text.size(); i += 997) text[i] = static_cast<char>('a' + (i / 997) % 26);
    const std::string original = text;
    FileposPositions anchors;
    // The last position is 19999 * 262 = 5239738, below the 5242880 bytes of the text, so no
    // anchor is dropped.
    for (int32_t k = 0; k < 20000; ++k) anchors.push_back(k * 262);
    InsertFileposAnchors(text, anchors);
    // Holds the total length of the anchors already passed. The anchor for 0 has 21 bytes, so the
    // one for 262 must start at 283, and with its own 23 bytes the original byte 262 must be at
    // 306.
    size_t shift = 0;
    for (int32_t k = 0; k < 20000; ++k) {
        const size_t at = static_cast<size_t>(k) * 262;
        const std::string anchor = "<a id=\"filepos" + std::to_string(at) + "\"></a>";
        ASSERT_EQ(text.compare(at + shift, anchor.size(), anchor), 0) << at;
        shift += anchor.size();
        ASSERT_EQ(text[at + shift], original[at]) << at;
    }
    EXPECT_EQ(text.size(), original.size() + shift);
}

// The prefiltered passes must find exactly what a plain search of the whole
// text finds, each search going on where the previous match ended.
std::set<int32_t> ReferenceAnchors(const std::string& text) {
    // The greedy run before filepos= reaches as far as it can, which makes the last attribute with
    // a digit the one captured. It needs at least one character, so a tag that starts with
    // filepos= does not match.
    const boost::regex anchor(R"(<[^<>]+filepos=['"]{0,1}(\d+)[^<>]*>)", boost::regex::perl | boost::regex::icase);
    std::set<int32_t> keys;
    boost::smatch m;
    auto at = text.cbegin();
    while (boost::regex_search(at, text.cend(), m, anchor)) {
        const std::string digits = m[1].str();
        long long value = 0;
        for (char d : digits) {
            value = value * 10 + (d - '0');
            // Stopping as soon as the limit is passed keeps value from overflowing on long digit
            // runs, and leaves it above INT32_MAX for the clamp below.
            if (value > INT32_MAX) break;
        }
        keys.insert(value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value));
        at = m[0].second;
    }
    return keys;
}

// Every link opening, then within it: the plain form whole, or, without an
// href, the last filepos attribute with a value.
std::string ReferenceLinked(const std::string& text) {
    const auto icase = boost::regex::perl | boost::regex::icase;
    const boost::regex opening(R"(<a[ \t\r\n][^<>]*>)", icase);
    // The greedy 0* takes the leading zeros but must leave one digit for the group, so 0042 gives
    // 42 and 0000 gives 0.
    const boost::regex link(R"(<a[ \t]+filepos=['"]{0,1}0*(\d+)['"]{0,1}[ \t]*>)", icase);
    const boost::regex href(R"([ \t\r\n]href=)", icase);
    const boost::regex attribute(R"([ \t\r\n](filepos=['"]{0,1}0*(\d+)['"]{0,1}))", icase);
    std::string out;
    boost::smatch m;
    auto at = text.cbegin();
    while (boost::regex_search(at, text.cend(), m, opening)) {
        out.append(at, m[0].first);
        // The matches and iterators below point into this copy, so it has to live until the tag
        // has been written out.
        const std::string tag = m[0].str();
        boost::smatch l;
        boost::smatch a;
        bool found = false;
        std::string::const_iterator from = tag.cbegin();
        std::string::const_iterator attrAt, attrEnd;
        std::string digits;
        // Each round overwrites the previous find, so the last attribute with a value remains. The
        // blank before an attribute is not part of the match before it, so neighbouring attributes
        // are both found.
        while (boost::regex_search(from, tag.cend(), a, attribute)) {
            found = true;
            attrAt = a[1].first;
            attrEnd = a[1].second;
            digits = a[2].str();
            from = a[0].second;
        }
        // The plain form is tried first and must match the whole tag. It has no room for an href,
        // so only the second branch has to look for one.
        if (boost::regex_match(tag, l, link)) {
            out += "<a href=\"#filepos" + l[1].str() + "\">";
        } else if (found && !boost::regex_search(tag, href)) {
            out.append(tag.cbegin(), attrAt);
            out += "href=\"#filepos" + digits + "\"";
            out.append(attrEnd, tag.cend());
        } else {
            out += tag;
        }
        at = m[0].second;
    }
    return out.append(at, text.cend());
}

TEST(FileposPasses, SameMatchesAsAPlainSearch) {
    const std::vector<std::string> tokens = {
        "<", ">", "<a", "<A", " ", "\t", "\n", "filepos=", "FilePos=", "filepos", "=", "'", "\"",
        "0", "00", "7", "12", "x", "a", "href=\"y\"", "<a filepos=", "\0", "\xE9", "\r", " id=n", "HREF="};
    // The fixed seed gives the same texts on every run, so a failing round can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int n = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < n; ++i) {
            const std::string& t = tokens[random() % tokens.size()];
            // The "\0" token becomes an empty string, since construction from a C string stops at
            // the null; it is turned back into one null byte here.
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
        // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of 16 MB.
        EXPECT_TRUE(Linked(text) == text);
    }
    {
        std::string text;
        while (text.size() < size) text += "filepos=1";
        EXPECT_TRUE(AnchorsOf(text).empty());
        EXPECT_TRUE(Linked(text) == text);
        // Overwrites the first f, so the tag starts with "<ilepos=1". Once it is closed below, it
        // names position 1 but is no link, as its name is not a.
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
        // The last opening with its blank and the added bracket is 14 bytes long. The ones before
        // it are each cut off by the next opening bracket and must stay as they are.
        const size_t last = text.size() - 14;
        EXPECT_TRUE(linked.compare(0, last, text, 0, last) == 0);
        EXPECT_EQ(linked.substr(last), "<a href=\"#filepos1\">");
    }
    {
        // Zeros that do not end the tag: the link pattern alone would
        // backtrack over every split of the run.
        const std::string zeros(1 << 20, '0');
        const std::string bad = "<a filepos=" + zeros + "x>";
        EXPECT_EQ(Linked(bad), "<a href=\"#filepos0\"x>");
        EXPECT_EQ(AnchorsOf(bad), std::set<int32_t>{0});
        const std::string good = "<a filepos=" + zeros + "5>";
        EXPECT_EQ(Linked(good), "<a href=\"#filepos5\">");
    }
    {
        std::string text;
        while (text.size() < size) text += "<a filepos=1>";
        const std::set<int32_t> expected{1};
        EXPECT_EQ(AnchorsOf(text), expected);
        // Each 13-byte opening becomes one of 20 bytes, so the size of the text gives the number
        // of repeats expected.
        std::string linked;
        while (linked.size() < text.size() / 13 * 20) linked += "<a href=\"#filepos1\">";
        EXPECT_TRUE(Linked(text) == linked);
    }
    {
        // One footnote opening of 16 MB: only its last attribute changes.
        std::string text = "<a";
        while (text.size() < size) text += " filepos=1";
        text += " filepos=2>";
        const std::string linked = Linked(text);
        // The last attribute and the closing bracket take 11 bytes; everything before them must be
        // unchanged.
        EXPECT_TRUE(linked.compare(0, text.size() - 11, text, 0, text.size() - 11) == 0);
        EXPECT_EQ(linked.substr(text.size() - 11), " href=\"#filepos2\">");
        // The same with an href at its end: nothing changes.
        text.insert(text.size() - 1, " href=x");
        EXPECT_TRUE(Linked(text) == text);
    }
    {
        std::string text;
        while (text.size() < size) text += "<a id=n filepos=01>";
        std::string linked;
        while (linked.size() < text.size() / 19 * 25) linked += "<a id=n href=\"#filepos1\">";
        EXPECT_TRUE(Linked(text) == linked);
    }
}

}  // namespace
