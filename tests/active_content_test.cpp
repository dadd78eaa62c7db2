// The cores that keep a page from acting: which attributes get "data-"
// before their names (read as a browser's tokenizer reads tags, every
// reading of raw text followed), where the policy goes in an older book's
// page, and the escaping of an inlined stylesheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "html/active_content.h"
#include "html/markup_readings.h"
#include "html/tag_openings.h"

namespace {

// The text with "data-" written at each inert attribute.
std::string MadeInert(const std::string& text) {
    // The positions index the original text, so prefixes already written do not shift them. They
    // have to ascend: at - kept is unsigned and would wrap if a position came before the previous
    // one.
    std::string out;
    size_t kept = 0;
    for (size_t at : InertAttributePositions(text.data(), text.size())) {
        out.append(text, kept, at - kept);
        out += kInertPrefix;
        kept = at;
    }
    out.append(text, kept, std::string::npos);
    return out;
}

// One input and the text expected for it, shared by the attribute and the stylesheet tests. Equal
// in and out mean that the input must pass through untouched. The name becomes part of a test's
// name, so it has to be unique within its table.
struct Case {
    const char* name;
    std::string in;
    std::string out;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in a
// failure; without it the struct would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

class InertAttributeTest : public ::testing::TestWithParam<Case> {};

// The text as pieces cut at the given places (ascending; empty pieces kept).
std::vector<HtmlPiece> CutAt(const std::string& text, const std::vector<size_t>& cuts) {
    // The pieces point into text and copy nothing, so text has to outlive them. N cuts give N + 1
    // pieces: "abc" cut at 1 and 1 gives "a", "" and "bc". A cut below the one before it would
    // wrap the unsigned length.
    std::vector<HtmlPiece> pieces;
    size_t at = 0;
    for (size_t cut : cuts) {
        pieces.push_back({text.data() + at, cut - at});
        at = cut;
    }
    pieces.push_back({text.data() + at, text.size() - at});
    return pieces;
}

// What the check of a page's pieces says for the text, the same however
// the text is cut into one, two or three pieces.
bool MayHoldEveryCut(const std::string& text) {
    const bool whole = MayHoldInertAttributes(CutAt(text, {}).data(), 1);
    // Every place of a short text; a long one at a stride.
    const size_t stride = text.size() > 256 ? 61 : 1;
    // With a stride of 1, a runs from 0 to text.size(), so the first and the last piece are also
    // tried empty. The checks are EXPECTs because an ASSERT returns without a value, which a bool
    // function cannot do.
    for (size_t a = 0; a <= text.size(); a += stride) {
        std::vector<HtmlPiece> two = CutAt(text, {a});
        EXPECT_EQ(MayHoldInertAttributes(two.data(), two.size()), whole) << text << " cut at " << a;
        // The second cut stays within 8 bytes of the first, which keeps the number of checks
        // linear in the text's length and still lets a tag name span three pieces: "<iframe" cut
        // at 1 and 4 gives "<", "ifr" and "ame".
        for (size_t b = a; b <= text.size() && b <= a + 8; ++b) {
            std::vector<HtmlPiece> three = CutAt(text, {a, b});
            EXPECT_EQ(MayHoldInertAttributes(three.data(), three.size()), whole) << text << " cut at " << a << ", " << b;
        }
    }
    return whole;
}

// Also holds InertAttributePositions to what InertAttributePositionsRead finds. The check of the
// pieces is tested one way only, on texts that change, since it may say true for a text in which
// nothing is marked.
TEST_P(InertAttributeTest, WritesDataBeforeTheNamesABrowserWouldAct_On) {
    const Case& c = GetParam();
    EXPECT_EQ(MadeInert(c.in), c.out);
    EXPECT_EQ(InertAttributePositions(c.in.data(), c.in.size()), InertAttributePositionsRead(c.in.data(), c.in.size()));
    // A page whose pieces the check clears has nothing made inert.
    if (c.in != c.out) {
        EXPECT_TRUE(MayHoldEveryCut(c.in));
    }
}

// Each attribute is judged by its own value: in MetaRefreshEveryCopy http-equiv=x stays while both
// refresh copies are marked. LocalValuesKept has one value that does change: "a:b/c" starts with a
// scheme, "a:", while a value starting with the digit 1 does not, as a scheme has to start with a
// letter. The raw text cases expect a mark when any one reading finds the tag, so NoscriptBothWays
// marks the iframe inside noscript and also the one that appears only when noscript is taken as
// raw text.
INSTANTIATE_TEST_SUITE_P(
    Spellings, InertAttributeTest,
    ::testing::Values(
        Case{"MetaRefresh", "<meta http-equiv=\"refresh\" content=\"0;url=http://x/\">",
             "<meta data-http-equiv=\"refresh\" content=\"0;url=http://x/\">"},
        Case{"MetaRefreshAnyCaseUnquoted", "<META HTTP-EQUIV=ReFrEsH content=0>",
             "<META data-HTTP-EQUIV=ReFrEsH content=0>"},
        Case{"MetaRefreshSingleQuotes", "<meta content='1' http-equiv='refresh'/>",
             "<meta content='1' data-http-equiv='refresh'/>"},
        Case{"MetaRefreshByReference", "<meta http-equiv=\"&#114;efresh\" content=0>",
             "<meta data-http-equiv=\"&#114;efresh\" content=0>"},
        Case{"MetaRefreshEveryCopy", "<meta http-equiv=x http-equiv=refresh http-equiv=refresh>",
             "<meta http-equiv=x data-http-equiv=refresh data-http-equiv=refresh>"},
        Case{"MetaOtherEquivKept", "<meta http-equiv=\"Content-Type\" content=\"text/html\">",
             "<meta http-equiv=\"Content-Type\" content=\"text/html\">"},
        Case{"MetaRefreshishKept", "<meta http-equiv=\"refresh2\"><meta http-equiv=\"re fresh\">",
             "<meta http-equiv=\"refresh2\"><meta http-equiv=\"re fresh\">"},
        Case{"IframeRemote", "<iframe src=\"http://x/\"></iframe>", "<iframe data-src=\"http://x/\"></iframe>"},
        Case{"FrameRemote", "<frameset><frame src=https://x/></frameset>",
             "<frameset><frame data-src=https://x/></frameset>"},
        Case{"FormRemote", "<form action=\"http://x/\"><input></form>",
             "<form data-action=\"http://x/\"><input></form>"},
        Case{"SchemeRelative", "<iframe src=\"//x/\">", "<iframe data-src=\"//x/\">"},
        Case{"BackslashesAsSlashes", "<iframe src=\"\\\\x/\"><form action='/\\x'>",
             "<iframe data-src=\"\\\\x/\"><form data-action='/\\x'>"},
        Case{"DataAndScriptSchemes", "<iframe src=\"data:text/html,x\"><iframe src=javascript:x>",
             "<iframe data-src=\"data:text/html,x\"><iframe data-src=javascript:x>"},
        Case{"TabInsideScheme", "<iframe src=\"ht\ttp://x/\">", "<iframe data-src=\"ht\ttp://x/\">"},
        Case{"LineBreaksInsideScheme", "<iframe src=\"h\r\nt\ntp://x/\">", "<iframe data-src=\"h\r\nt\ntp://x/\">"},
        Case{"LeadingSpacesAndControls", "<iframe src=\" \x01\x1f\f http://x/ \">",
             "<iframe data-src=\" \x01\x1f\f http://x/ \">"},
        Case{"SchemeByReferences", "<iframe src=\"http&colon;&sol;&sol;x\"><form action=\"&#104;ttp&#x3A;//x\">",
             "<iframe data-src=\"http&colon;&sol;&sol;x\"><form data-action=\"&#104;ttp&#x3A;//x\">"},
        Case{"TabByReference", "<iframe src=\"ht&Tab;tp://x\">", "<iframe data-src=\"ht&Tab;tp://x\">"},
        Case{"FormFeedSeparators", "<iframe\fsrc=\"http://x/\"\f>", "<iframe\fdata-src=\"http://x/\"\f>"},
        Case{"SlashSeparators", "<iframe/src=\"http://x/\"/><form/x/action=//y>",
             "<iframe/data-src=\"http://x/\"/><form/x/data-action=//y>"},
        Case{"NoSpaceAfterQuotedValue", "<iframe title=\"a\"src=\"http://x/\">",
             "<iframe title=\"a\"data-src=\"http://x/\">"},
        Case{"AnglesInsideQuotedValues", "<iframe title=\"<b> > <\" src=\"http://x/\">",
             "<iframe title=\"<b> > <\" data-src=\"http://x/\">"},
        Case{"OtherQuoteInsideValue", "<form title='\"' action=\"http://x/\" alt=\"'\">",
             "<form title='\"' data-action=\"http://x/\" alt=\"'\">"},
        Case{"SpacesAroundEquals", "<iframe src \n=\t'http://x/'>", "<iframe data-src \n=\t'http://x/'>"},
        Case{"UpperCaseNames", "<IFRAME SRC=\"HTTP://X/\">", "<IFRAME data-SRC=\"HTTP://X/\">"},
        Case{"LocalValuesKept",
             "<iframe src=\"page.html\"><iframe src=\"#x\"><iframe src=\"/x\"><form action=\"a:b/c\">"
             "<iframe src=\"1http://x\"><iframe src=\"\"><iframe src><form action=\"&amp;http://x\">",
             "<iframe src=\"page.html\"><iframe src=\"#x\"><iframe src=\"/x\"><form data-action=\"a:b/c\">"
             "<iframe src=\"1http://x\"><iframe src=\"\"><iframe src><form action=\"&amp;http://x\">"},
        Case{"OtherTagsAndAttributesKept",
             "<img src=\"http://x/\"><a href=\"http://x/\"><iframe srcdoc=\"x\" data=\"http://x/\"><frames src=//x>",
             "<img src=\"http://x/\"><a href=\"http://x/\"><iframe srcdoc=\"x\" data=\"http://x/\"><frames src=//x>"},
        Case{"EveryRemoteCopy", "<iframe src=\"http://a/\" src=\"//b\" src=\"c.html\">",
             "<iframe data-src=\"http://a/\" data-src=\"//b\" src=\"c.html\">"},
        Case{"LinkPreconnect", "<link rel=\"preconnect\" href=\"http://x/\"><link href=//x REL='Stylesheet DNS-Prefetch'>",
             "<link rel=\"preconnect\" data-href=\"http://x/\"><link data-href=//x REL='Stylesheet DNS-Prefetch'>"},
        Case{"LinkOtherRelKept", "<link rel=\"stylesheet\" href=\"http://x/\"><link rel=preconnect href=local.css>"
                                 "<link rel=\"preconnectx\" href=//x>",
             "<link rel=\"stylesheet\" href=\"http://x/\"><link rel=preconnect href=local.css>"
             "<link rel=\"preconnectx\" href=//x>"},
        Case{"EndTagsKept", "</iframe src=\"http://x/\"></form action=//x>",
             "</iframe src=\"http://x/\"></form action=//x>"},
        // What a tokenizer does not read as a tag stays as it is.
        Case{"InsideQuotedValue", "<a title=\"<iframe src=http://x/>\">", "<a title=\"<iframe src=http://x/>\">"},
        Case{"InsideComment", "<!-- <iframe src=http://x/> --><!--> <iframe src=//y>",
             "<!-- <iframe src=http://x/> --><!--> <iframe data-src=//y>"},
        Case{"CommentEndedByBang", "<!-- --!><iframe src=//y>", "<!-- --!><iframe data-src=//y>"},
        Case{"InsideDoctypeAndBogusComments", "<!DOCTYPE x \"<iframe src=//a>\"><?x <iframe src=//b><iframe src=//c>",
             "<!DOCTYPE x \"<iframe src=//a>\"><?x <iframe src=//b><iframe data-src=//c>"},
        Case{"TagCutByTheEnd", "<iframe src=//x", "<iframe src=//x"},
        // Raw text: read both as raw text and as markup.
        Case{"QuoteInsideScript", "<script>'\"</script><iframe src=http://x/>",
             "<script>'\"</script><iframe data-src=http://x/>"},
        Case{"QuoteInsideStyle", "<style>a[title=\"</style><iframe src=http://x/>\"]{}</style>",
             "<style>a[title=\"</style><iframe data-src=http://x/>\"]{}</style>"},
        Case{"CommentInsideTitle", "<title><!--</title><iframe src=//x>-->",
             "<title><!--</title><iframe data-src=//x>-->"},
        Case{"NoscriptBothWays", "<noscript><iframe src=//a></noscript><noscript><p title=\"</noscript><iframe src=//b>\">",
             "<noscript><iframe data-src=//a></noscript><noscript><p title=\"</noscript><iframe data-src=//b>\">"},
        Case{"RawEndNeedsItsName", "<textarea></textareax><iframe src=//a></textarea>",
             "<textarea></textareax><iframe data-src=//a></textarea>"},
        Case{"ScriptDoubleEscaped",
             "<script><!--<script></script><b title=\"</script><iframe src=//a>\"><iframe src=//b>",
             "<script><!--<script></script><b title=\"</script><iframe data-src=//a>\"><iframe data-src=//b>"},
        Case{"ScriptEscapedEndsAtDashes", "<script><!-- --><b title=\"</script><iframe src=//a>",
             "<script><!-- --><b title=\"</script><iframe data-src=//a>"},
        Case{"CdataInForeignContent", "<svg><![CDATA[ > <a title=\"]]><iframe src=//a>\"></svg>",
             "<svg><![CDATA[ > <a title=\"]]><iframe data-src=//a>\"></svg>"},
        Case{"PlainTextEndsTags", "<plaintext><a title=\"<iframe src=//a>\">",
             "<plaintext><a title=\"<iframe src=//a>\">"}),
    CaseName);

// A text and the answer expected of MayHoldInertAttributes. True promises nothing about the text;
// false promises that no attribute in it would be marked.
struct MayHoldCase {
    const char* name;
    std::string text;
    bool may;
};

void PrintTo(const MayHoldCase& c, std::ostream* os) { *os << c.name; }

// The plain TESTs below share this suite name without using the fixture. The parameterized ones
// are registered with their instantiation's prefix, as Pages/MayHoldTest, so the two kinds do not
// clash.
class MayHoldTest : public ::testing::TestWithParam<MayHoldCase> {};

// MayHoldEveryCut gives the answer for the uncut text and reports any cut that changes it. A false
// answer is then checked against the full reading, because a wrong false would leave an active
// attribute unmarked, while a wrong true costs only the reading.
TEST_P(MayHoldTest, SaysMayForEveryTagThatCouldBeMarked) {
    const MayHoldCase& c = GetParam();
    EXPECT_EQ(MayHoldEveryCut(c.text), c.may);
    if (!c.may) {
        EXPECT_TRUE(InertAttributePositionsRead(c.text.data(), c.text.size()).empty());
    }
    EXPECT_EQ(InertAttributePositions(c.text.data(), c.text.size()),
              InertAttributePositionsRead(c.text.data(), c.text.size()));
}

// Some cases expect true although nothing in them is marked. LongTag is a single harmless tag of
// 1117 bytes: 15 before the run of x, 1100 in it and 2 after. ManyTags holds 257 harmless meta
// tags and SomeTags 256, which is still cleared, so the two pin the limit from both sides.
// ShorterThanTheNames and NameCutByTheEnd break off inside a name, where a comparison must not run
// past the text.
INSTANTIATE_TEST_SUITE_P(
    Pages, MayHoldTest,
    ::testing::Values(
        MayHoldCase{"PlainMarkup", "<p class=\"a\">x</p><a href=\"http://x/\">y</a><img src=//x>", false},
        MayHoldCase{"NoPage", "", false},
        MayHoldCase{"Iframe", "x<iframe src=//x>", true}, MayHoldCase{"Frame", "<frame src=//x>", true},
        MayHoldCase{"Form", "<form action=//x>", true}, MayHoldCase{"Link", "<link rel=preconnect href=//x>", true},
        MayHoldCase{"AnyCase", "<MeTa http-equiv=refresh>", true}, MayHoldCase{"UpperCase", "<IFRAME SRC=//X>", true},
        MayHoldCase{"InsideAComment", "<!-- <meta http-equiv=refresh> -->", true},
        MayHoldCase{"InsideAValue", "<a title=\"<iframe src=//x>\">", true},
        MayHoldCase{"InsideScript", "<script>document.write('<form action=//x>')</script>", true},
        MayHoldCase{"AfterManyTags", std::string(3000, 'x') + "<p>a</p><p>b</p><Link rel=dns-prefetch href=//x>", true},
        // Tags of those names that mark nothing, each read alone.
        MayHoldCase{"HarmlessMeta", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/><meta>", false},
        MayHoldCase{"LocalFrameAndForm", "<iframe src=\"page.html\"></iframe><form action=\"#x\"><frame>", false},
        MayHoldCase{"StylesheetLink", "<link rel=\"stylesheet\" href=\"http://x/a.css\"/>", false},
        MayHoldCase{"OtherNamesWithThosePrefixes", "<formula action=//x><metadata http-equiv=refresh><linked rel=preconnect href=//x>", false},
        // Read whole when a tag cannot be read alone up to its first '>'.
        MayHoldCase{"AngleInsideAValue", "<meta content=\"a>b\">", true},
        MayHoldCase{"TagLeftOpen", "<p>x</p><meta name=x", true},
        MayHoldCase{"LongTag", "<meta content=\"" + std::string(1100, 'x') + "\">", true},
        MayHoldCase{"ManyTags", [] { std::string t; for (int i = 0; i < 257; ++i) t += "<meta charset=utf-8>"; return t; }(), true},
        MayHoldCase{"SomeTags", [] { std::string t; for (int i = 0; i < 256; ++i) t += "<meta charset=utf-8>"; return t; }(), false},
        // No tag of those names.
        MayHoldCase{"EndTagsOnly", "</meta></iframe></form></link>", false},
        MayHoldCase{"SpaceAfterTheAngle", "< meta http-equiv=refresh>< iframe src=//x>", false},
        MayHoldCase{"ShorterThanTheNames", "<m<me<met<i<ifr<f<fr<fo<l<li<lin", false},
        MayHoldCase{"NameCutByTheEnd", "<p>x</p><lin", false},
        MayHoldCase{"OtherLetters", "<mark><img><font><label><nav>", false}),
    [](const ::testing::TestParamInfo<MayHoldCase>& info) { return std::string(info.param.name); });

// Over random soups of markup, a page the check clears has no position
// (the guard that skips such a page finds what the reading finds), and the
// check says the same for the soup in pieces as for it whole.
TEST(MayHoldTest, RandomSoupsClearedHoldNothingInert) {
    const char* bits[] = {"<", "meta", "iframe", "FRAME", "form", "Link", " http-equiv=refresh", " src=//x",
                          " action=http://x", " rel=preconnect href=//x", ">", "<!--", "-->", "<script>",
                          "</script>", "\"", "'", "x", "/", "<p>", "m", "<f"};
    // The seed is fixed and the C++ standard sets mt19937's sequence. With a plain remainder in
    // place of a library distribution, a failing soup comes back on every run.
    std::mt19937 random(24);
    size_t cleared = 0, marked = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = static_cast<int>(random() % 16);
        for (int i = 0; i < n; ++i) text += bits[random() % (sizeof bits / sizeof bits[0])];
        const bool whole = MayHoldInertAttributes(CutAt(text, {}).data(), 1);
        const size_t a = text.empty() ? 0 : random() % (text.size() + 1);
        // b falls between a and the end, both included, which keeps the cuts ascending as CutAt
        // needs: with 10 bytes and a = 4 the remainder is 0 to 6 and b is 4 to 10.
        const size_t b = a + (text.size() == a ? 0 : random() % (text.size() - a + 1));
        const std::vector<HtmlPiece> three = CutAt(text, {a, b});
        ASSERT_EQ(MayHoldInertAttributes(three.data(), three.size()), whole) << text;
        const std::vector<size_t> read = InertAttributePositionsRead(text.data(), text.size());
        ASSERT_EQ(InertAttributePositions(text.data(), text.size()), read) << text;
        const bool inert = !read.empty();
        // Only this direction can be asserted: a soup with an iframe inside a comment is not
        // cleared though it has nothing inert.
        if (!whole) {
            ASSERT_FALSE(inert) << text;
        }
        cleared += whole ? 0 : 1;
        marked += inert ? 1 : 0;
    }
    // The soups reach both sides.
    EXPECT_GT(cleared, 0u);
    EXPECT_GT(marked, 0u);
}

// Every '<' of text[0, size) listed, as the walk that meets them lists them.
TagOpenings Listed(const std::string& text, size_t size) {
    // Start comes first with the length to cover, then Add for each '<' in ascending order. A size
    // below the text's leaves the bytes past it unlisted.
    TagOpenings openings;
    openings.Start(text.data(), size);
    // Going on from at + 1 steps over the '<' just found; from at itself the search would find it
    // again and never end.
    for (size_t at = NextOpening(text.data(), size, 0); at < size; at = NextOpening(text.data(), size, at + 1)) {
        openings.Add(at);
    }
    return openings;
}

// Over random soups laid out as a page is: spans of the text in order, some
// of it left out, bytes made elsewhere between them, and the text's '<'
// listed over all of it or over its start only. The check walking the list
// says what the check searching every piece says.
TEST(MayHoldTest, ListedOpeningsSayWhatTheSearchSays) {
    const char* bits[] = {"<", "meta", "iframe", "FRAME", "form", "Link", " http-equiv=refresh", " src=//x",
                          " action=http://x", " rel=preconnect href=//x", ">", "<!--", "-->", "<script>",
                          "</script>", "\"", "'", "x", "/", "<p>", "m", "<f", "<i>", "<li>"};
    const size_t kBits = sizeof bits / sizeof bits[0];
    std::mt19937 random(2412);
    size_t cleared = 0, marked = 0, listed = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int n = static_cast<int>(random() % 40);
        for (int i = 0; i < n; ++i) text += bits[random() % kBits];
        // Made bytes live apart from the text; reserved, so pieces stay put.
        std::vector<std::string> made;
        made.reserve(64);
        std::vector<HtmlPiece> pieces;
        size_t at = 0;
        while (at < text.size()) {
            // Each span takes at least one byte, so the loop ends, and at most 24. About one span
            // in four is then left out, so a tag may lose its middle and the list may hold
            // openings that no piece contains.
            const size_t end = std::min(text.size(), at + 1 + random() % 24);
            if (random() % 4 != 0) pieces.push_back({text.data() + at, end - at});
            // The capacity test keeps push_back from moving the strings. A short string usually
            // keeps its bytes inside the object itself, so after a move the pieces made earlier
            // would point at freed memory.
            if (random() % 3 == 0 && made.size() < made.capacity()) {
                made.push_back(bits[random() % kBits]);
                pieces.push_back({made.back().data(), made.back().size()});
            }
            at = end;
        }
        // About one round in four lists only a start of the text, from 0 bytes to all of it.
        // Openings past that point are in no list, yet the answer must still match the search.
        const size_t size = random() % 4 == 0 ? random() % (text.size() + 1) : text.size();
        const TagOpenings openings = Listed(text, size);
        // A list given up for density would send the check back to searching, and the comparison
        // below would then hold the search against itself.
        ASSERT_TRUE(openings.complete);
        const bool plain = MayHoldInertAttributes(pieces.data(), pieces.size());
        ASSERT_EQ(MayHoldInertAttributes(pieces.data(), pieces.size(), openings), plain) << text;
        cleared += plain ? 0 : 1;
        marked += plain ? 1 : 0;
        listed += openings.at.empty() ? 0 : 1;
    }
    EXPECT_GT(cleared, 0u);
    EXPECT_GT(marked, 0u);
    EXPECT_GT(listed, 0u);
}

// A text denser in '<' than markup is not listed (the list would outgrow
// it); the check then searches, and still finds the tag at its end.
TEST(MayHoldTest, DenseOpeningsAreNotListed) {
    for (const std::string& tail : {std::string("<meta http-equiv=refresh content=0>"), std::string("<p>x</p>")}) {
        // With the first tail 4097 of 4131 bytes are '<', with the second 4098 of 4104. The letter
        // after the tail's own first '<' later tells which answer to expect.
        const std::string text = std::string(4096, '<') + tail;
        const TagOpenings openings = Listed(text, text.size());
        EXPECT_FALSE(openings.complete);
        EXPECT_TRUE(openings.at.empty());
        const HtmlPiece whole{text.data(), text.size()};
        EXPECT_EQ(MayHoldInertAttributes(&whole, 1, openings), tail[1] == 'm') << tail;
        EXPECT_EQ(MayHoldInertAttributes(&whole, 1, openings), MayHoldInertAttributes(&whole, 1)) << tail;
    }
}

// AppendGuardedPage over the whole page gives the reference, which AppendGuardedPieces must match
// over the same page in three pieces. Only the joined bytes are compared, so the output may be
// divided differently.
TEST(MayHoldTest, GuardedPiecesPutThePolicyWhereTheTextHasIt) {
    const std::string page = "<html><head><title>T</title></head><body>x</body></html>";
    // The page has 56 bytes: 0 is its start, 12 lies right after the head tag, 56 is its end and
    // 61 is past it. For the last the test asks only that both functions treat it alike.
    for (size_t policyAt : {size_t{0}, size_t{12}, page.size(), page.size() + 5}) {
        std::vector<HtmlPiece> text;
        AppendGuardedPage(page.data(), page.size(), policyAt, {}, text);
        std::string expected;
        for (const HtmlPiece& p : text) expected.append(p.data, p.size);
        // The first cut visits every offset and the second moves on from it in steps of 7, so the
        // policy comes to lie inside a piece, on a border between two, or beside an empty one.
        for (size_t a = 0; a <= page.size(); ++a) {
            for (size_t b = a; b <= page.size(); b += 7) {
                std::vector<HtmlPiece> pieces;
                AppendGuardedPieces(CutAt(page, {a, b}), policyAt, pieces);
                std::string got;
                for (const HtmlPiece& p : pieces) got.append(p.data, p.size);
                ASSERT_EQ(got, expected) << policyAt << " " << a << " " << b;
            }
        }
    }
}

struct PositionCase {
    const char* name;
    std::string text;
    size_t at;
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class PolicyPositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(PolicyPositionTest, GoesBeforeTheFirstMarkupAndAfterTheDoctype) {
    const PositionCase& c = GetParam();
    EXPECT_EQ(PolicyMetaPosition(c.text.data(), c.text.size()), c.at);
}

// White space, comments and a processing instruction are stepped over, and one doctype at most. In
// CommentsAroundDoctype that is 10 bytes of comment, 1 space, 15 of doctype, 8 of comment and 1
// space, hence 35. A second doctype stops the walk at 12, and a construct left open stops it at
// its own start. ShortComment has two complete comments, of 5 and 6 bytes.
INSTANTIATE_TEST_SUITE_P(
    OlderPages, PolicyPositionTest,
    ::testing::Values(PositionCase{"Html", "<html><head>", 0}, PositionCase{"Empty", "", 0},
                      PositionCase{"LeadingWhiteSpace", " \t\r\n\f<html>", 5},
                      PositionCase{"Doctype", "<!DOCTYPE html>\n<html>", 16},
                      PositionCase{"DoctypeAnyCase", "<!doctype HTML PUBLIC \"x\">", 26},
                      PositionCase{"CommentsAroundDoctype", "<!-- a --> <!DOCTYPE html><!--b--> <p>", 35},
                      PositionCase{"OnlyOneDoctype", "<!DOCTYPE a><!DOCTYPE b>", 12},
                      PositionCase{"ProcessingInstruction", "<?xml version=\"1.0\"?>\n<!DOCTYPE a><p>", 34},
                      PositionCase{"CommentNotEnded", " <!-- <p>", 1},
                      PositionCase{"DoctypeNotEnded", "<!-- --><!DOCTYPE", 8},
                      PositionCase{"ShortComment", "<!--><!--->x", 11},
                      PositionCase{"TextFirst", "Chapter <b>", 0}),
    [](const ::testing::TestParamInfo<PositionCase>& info) { return std::string(info.param.name); });

class StyleTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(StyleTextTest, EndsNeitherTheElementNorTheSection) {
    const Case& c = GetParam();
    // Starts with a byte already in place, so the test also shows that the function appends to out
    // and does not replace it.
    std::string out = "x";
    AppendInertStyleText(c.in.data(), c.in.size(), out);
    EXPECT_EQ(out, "x" + c.out);
}

// The backslash breaks up the sequence, while CSS reads an escaped '/' or '>' in a string as the
// plain character. The end tag counts in any letter case and without its '>', but "</styl" is too
// short to be one. In LongerBrackets only the first '>' follows two brackets, so the second stays.
INSTANTIATE_TEST_SUITE_P(
    Stylesheets, StyleTextTest,
    ::testing::Values(Case{"Plain", "p { color: red }", "p { color: red }"}, Case{"Empty", "", ""},
                      Case{"StyleEnd", "a{}</style><script>x</script>", "a{}<\\/style><script>x</script>"},
                      Case{"StyleEndAnyCaseKeepsLetters", "</STYLE  ></sTyLe", "<\\/STYLE  ><\\/sTyLe"},
                      Case{"CdataEnd", "]]></style>", "]]\\><\\/style>"},
                      Case{"LongerBrackets", "]]]]>]>]]", "]]]]\\>]>]]"},
                      Case{"BackslashesKept", "]]\\> <\\/style", "]]\\> <\\/style"},
                      Case{"OtherEndTagsKept", "</styl </p> <style", "</styl </p> <style"}),
    CaseName);

// Over random soups of the characters that matter (no '\', so that every
// '\' of the result is one added), no "</style" or "]]>" is left, and taking
// the added '\' out gives the stylesheet back.
TEST(StyleTextTest, RandomSoupsLoseNothingAndKeepNoEnd) {
    // Both sequences come in parts, so they arise only where pieces meet, also in longer runs:
    // "]", "]]" and ">" in a row put three brackets before the angle.
    const char* pieces[] = {"<", "/", "style", "STYLE", "]", ">", "]]", "x", "<!--"};
    std::mt19937 random(22);
    for (int round = 0; round < 2000; ++round) {
        std::string css;
        const int n = static_cast<int>(random() % 24);
        for (int i = 0; i < n; ++i) css += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        std::string out;
        AppendInertStyleText(css.data(), css.size(), out);
        // HTML matches the end tag's name in any letter case, so the search runs on a lowered
        // copy. The cast to unsigned char is there because tolower is undefined for negative
        // values other than EOF.
        std::string lower = out;
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(lower.find("</style"), std::string::npos) << css;
        ASSERT_EQ(out.find("]]>"), std::string::npos) << css;
        std::string back;
        // Dropping every backslash gives css back only because none of the pieces contains one.
        for (char c : out) {
            if (c != '\\') back += c;
        }
        ASSERT_EQ(back, css);
    }
}

// The readings of raw text stay few however the raw elements nest.
TEST(MarkupReadingsTest, NestedRawElementsStayWithinTheLimit) {
    // Raw text elements and their end tags are mixed with quotes, comment marks and CDATA marks,
    // so that one text can be read in several ways. The last piece opens a script, a comment and a
    // second script in one go, which separate draws would seldom line up.
    const char* pieces[] = {"<style>", "</style>", "<script>", "</script>", "<!--", "-->", "<title>",
                            "</title>", "<a title=\"", "\">", "'", "\"", "<![CDATA[", "]]>", "<xmp>",
                            "</xmp>", "<noscript>", "</noscript>", "<textarea>", "</textarea>", "<script><!--<script>"};
    // Ignores the tags it is handed: the test looks only at what ReadStartTags returns.
    struct None : StartTagVisitor {
        void StartTag(const MarkupName&, const MarkupAttribute*, size_t) override {}
    } none;
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // With 200 pieces a text has long chains of opened and half-closed elements, where
        // readings that doubled at each one would soon pass a fixed limit.
        for (int i = 0; i < 200; ++i) text += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        ASSERT_TRUE(ReadStartTags(text.data(), text.size(), none)) << text;
    }
}

}  // namespace
