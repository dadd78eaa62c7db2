// Parts and the one document of the newer format: fragments placed in their
// skeletons, links resolved to ids that are unique in the file, stylesheet
// flows inlined, pictures, fonts and SVG flows named by their files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kf8/kf8_assemble.h"
#include "kf8/kf8_document.h"
#include "kf8/kf8_font.h"
#include "mobihtml/mobi_service.h"
#include "platform/url_path.h"
#include "support/kf8_writer.h"

namespace {

ByteView View(const std::string& s) { return ByteView(s.data(), s.size()); }

// Parts assembled from a written book's flow 0 and tables.
struct Assembled {
    std::vector<Skeleton> skeletons;
    std::vector<Fragment> fragments;
    AssembledParts parts;
};

Assembled Assemble(const testbook::Kf8Book& book) {
    const testbook::Kf8Layout l = testbook::LayoutKf8(book);
    Assembled a;
    uint64_t start = 0;
    size_t next = 0;
    for (const testbook::Kf8Part& p : book.parts) {
        a.skeletons.push_back(Skeleton{p.fragments.size(), start, p.skeleton.size()});
        uint64_t after = 0;
        for (const testbook::Kf8Fragment& f : p.fragments) {
            Fragment fr;
            fr.insertAt = l.fragmentKeys[next++];
            fr.start = after;
            fr.length = f.text.size();
            after += f.text.size();
            a.fragments.push_back(fr);
        }
        start += p.skeleton.size() + after;
    }
    a.parts = AssembleParts(View(l.text).Sub(0, start), a.skeletons, a.fragments);
    return a;
}

const char kSkeleton[] = "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T</title></head><body class=\"b\"></body></html>";
size_t BodySlot(const std::string& skeleton) { return skeleton.find("</body>"); }

TEST(Kf8Assemble, FragmentsGoInsideAndAtTheEndOfTheirSkeleton) {
    testbook::Kf8Book book;
    // Document part 0: a fragment in the body's slot, a second inside the first one,
    // a third at the very end of the part.
    const std::string sk = kSkeleton;
    const size_t slot = BodySlot(sk);
    book.parts.push_back({sk, {{slot, "<div>AB</div>"}, {slot + 6, "<p>in</p>"}, {sk.size() + 22, "<!--end-->"}}});
    book.parts.push_back({"<html><body></body></html>", {{12, "<p>two</p>"}}});
    const Assembled a = Assemble(book);
    ASSERT_EQ(a.parts.code, MOBI_OK);
    ASSERT_EQ(a.parts.parts.size(), 2u);
    std::string expected = sk;
    expected.insert(slot, "<div>A<p>in</p>B</div>");
    expected += "<!--end-->";
    EXPECT_EQ(a.parts.parts[0], expected);
    EXPECT_EQ(a.parts.parts[1], "<html><body><p>two</p></body></html>");
    EXPECT_EQ(a.parts.starts[0], 0u);
    EXPECT_EQ(a.parts.starts[1], expected.size());
}

struct AssemblyCase {
    const char* name;
    std::vector<Skeleton> skeletons;
    std::vector<Fragment> fragments;
};

void PrintTo(const AssemblyCase& c, std::ostream* os) { *os << c.name; }

Fragment Frag(uint64_t insertAt, uint64_t length) {
    Fragment f;
    f.insertAt = insertAt;
    f.length = length;
    return f;
}

class Kf8BrokenAssembly : public testing::TestWithParam<AssemblyCase> {};

// Flow 0 of 40 bytes: "<html><body></body></html>" and two fragments.
TEST_P(Kf8BrokenAssembly, GivesBadIndex) {
    const std::string flow = "<html><body></body></html><p>1</p><p>2</p>";
    const AssembledParts a = AssembleParts(View(flow), GetParam().skeletons, GetParam().fragments);
    EXPECT_EQ(a.code, MOBI_ERR_BAD_INDEX);
    EXPECT_TRUE(a.parts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Kf8BrokenAssembly,
    testing::Values(
        AssemblyCase{"SkeletonPastTheFlow", {{0, 30, 20}}, {}},
        AssemblyCase{"FragmentPastTheFlow", {{1, 0, 26}}, {Frag(12, 20)}},
        AssemblyCase{"InsertPastThePart", {{1, 0, 26}}, {Frag(27, 8)}},
        AssemblyCase{"InsertBeforeThePart", {{0, 0, 26}, {1, 34, 2}}, {Frag(3, 8)}},
        AssemblyCase{"MoreFragmentsThanListed", {{3, 0, 26}}, {Frag(12, 8), Frag(12, 8)}},
        AssemblyCase{"PartsShareTheirBytes", {{0, 0, 26}, {0, 0, 26}}, {}},
        AssemblyCase{"SkeletonOverItsPredecessorsFragments", {{1, 0, 26}, {0, 30, 10}}, {Frag(12, 8)}}),
    [](const testing::TestParamInfo<AssemblyCase>& info) { return std::string(info.param.name); });

// The document of the given parts, flows and resources.
Kf8Document Build(const testbook::Kf8Book& book, const std::vector<Kf8Resource>& resources = {},
                  const std::string& folder = "Book_files") {
    static Assembled a;  // the input points into it
    a = Assemble(book);
    EXPECT_EQ(a.parts.code, MOBI_OK);
    static std::vector<std::string> flows;
    flows = book.flows;
    flows.insert(flows.begin(), std::string());
    static std::vector<Kf8Resource> res;
    res = resources;
    Kf8DocumentInput in;
    in.parts = &a.parts;
    in.fragments = &a.fragments;
    for (const std::string& f : flows) in.flows.push_back(View(f));
    in.resources = &res;
    in.filesFolder = folder;
    return BuildKf8Document(in);
}

size_t Count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

std::string Part(const std::string& body, const std::string& head = "") {
    return "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"fr\"><head><title>T</title>" +
           head + "</head><body aid=\"0\">" + body + "</body></html>";
}

TEST(Kf8Document, OneHtmlHeadAndBodyWithEachPartInADiv) {
    testbook::Kf8Book book;
    book.parts = {{Part("<p>one</p>", "<meta name=\"m\" content=\"1\"/>"), {}},
                  {"<html><head><title>Later</title><style type=\"text/css\">p{}</style></head>"
                   "<body class=\"c2\" aid=\"9\"><p>two</p></body></html>",
                   {}}};
    const Kf8Document doc = Build(book);
    ASSERT_EQ(doc.code, MOBI_OK);
    EXPECT_EQ(Count(doc.html, "<html"), 1u);
    EXPECT_EQ(Count(doc.html, "<head>"), 1u);
    EXPECT_EQ(Count(doc.html, "<body"), 1u);
    EXPECT_EQ(Count(doc.html, "<?xml"), 0u);
    EXPECT_NE(doc.html.find("<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"fr\">"), std::string::npos);
    EXPECT_NE(doc.html.find("<title>T</title><meta name=\"m\" content=\"1\"/>"), std::string::npos);
    EXPECT_EQ(doc.html.find("Later"), std::string::npos);  // later titles are dropped
    EXPECT_NE(doc.html.find("<style type=\"text/css\">p{}</style>\n</head>"), std::string::npos);
    EXPECT_NE(doc.html.find("<div aid=\"0\"><p>one</p></div>\n<div class=\"c2\" aid=\"9\"><p>two</p></div>"),
              std::string::npos);
}

TEST(Kf8Document, LinksLandOnTheElementAtTheirPosition) {
    testbook::Kf8Book book;
    const std::string body0 = "<p>contents</p>";
    const std::string frag = "<div><p id=\"a\">x</p>\n  <p aid=\"Q\">y</p><p>z</p> text here</div>";
    std::string links = "<a href=\"" + testbook::Kf8PosUrl(1, 0) + "\">1</a>";
    links += "<a href=\"" + testbook::Kf8PosUrl(1, frag.find("<p id")) + "\">2</a>";
    // Into the middle of the fragment, on the whitespace before an element.
    links += "<a href=\"" + testbook::Kf8PosUrl(1, frag.find("\n  <p aid")) + "\">3</a>";
    links += "<a href=\"" + testbook::Kf8PosUrl(1, frag.find("<p>z")) + "\">4</a>";
    links += "<a href=\"" + testbook::Kf8PosUrl(1, frag.find("text here")) + "\">5</a>";
    links += "<a href=\"http://example.com/a\">6</a><a href=\"mailto:x@example.com\">7</a>";
    const std::string p0 = Part(body0 + "<p>" + links + "</p>");
    const std::string p1 = Part("");
    book.parts = {{p0, {{BodySlot(p0), ""}}}, {p1, {{BodySlot(p1), frag}}}};
    const Kf8Document doc = Build(book);
    ASSERT_EQ(doc.code, MOBI_OK);
    EXPECT_NE(doc.html.find("<a href=\"#kf8-1-0\">1</a>"), std::string::npos) << doc.html;
    EXPECT_NE(doc.html.find("<a id=\"kf8-1-0\"></a><div>"), std::string::npos);
    EXPECT_NE(doc.html.find("<a href=\"#a\">2</a>"), std::string::npos);
    EXPECT_NE(doc.html.find("<a href=\"#aid-Q\">3</a>"), std::string::npos);
    EXPECT_NE(doc.html.find("<p id=\"aid-Q\" aid=\"Q\">y</p>"), std::string::npos);
    const std::string z = "kf8-1-" + std::to_string(frag.find("<p>z"));
    EXPECT_NE(doc.html.find("<a href=\"#" + z + "\">4</a>"), std::string::npos);
    EXPECT_NE(doc.html.find("<a id=\"" + z + "\"></a><p>z</p>"), std::string::npos);
    const std::string t = "kf8-1-" + std::to_string(frag.find("text here"));
    EXPECT_NE(doc.html.find("<a id=\"" + t + "\"></a>text here"), std::string::npos);
    EXPECT_NE(doc.html.find("<a href=\"http://example.com/a\">6</a><a href=\"mailto:x@example.com\">7</a>"),
              std::string::npos);
    EXPECT_EQ(doc.html.find("kindle:"), std::string::npos);
}

TEST(Kf8Document, RepeatedIdsAreRenamedAndLinksFollowTheirElement) {
    testbook::Kf8Book book;
    // Document parts 0 and 1 both hold id "n"; part 1 holds it twice and also an
    // element whose generated id would repeat an existing one.
    const std::string f0 = "<p id=\"n\">first</p><a href=\"#n\">self0</a><p id=\"aid-7\">q</p>";
    const std::string f1 = "<p id=\"n\">second</p><p id=\"n\">third</p><a href=\"#n\">self1</a><p aid=\"7\">r</p>";
    const std::string p0 = Part(""), p1 = Part("");
    book.parts = {{p0, {{BodySlot(p0), f0}}}, {p1, {{BodySlot(p1), f1}}}};
    // Links from the first part to the second part's elements.
    book.parts[0].fragments[0].text += "<a href=\"" + testbook::Kf8PosUrl(1, 0) + "\">L1</a>";
    book.parts[0].fragments[0].text += "<a href=\"" + testbook::Kf8PosUrl(1, f1.find("<p id=\"n\">third")) + "\">L2</a>";
    book.parts[0].fragments[0].text += "<a href=\"" + testbook::Kf8PosUrl(1, f1.find("<p aid")) + "\">L3</a>";
    book.parts[0].fragments[0].text += "<a href=\"" + testbook::Kf8PosUrl(0, 0) + "\">L0</a>";
    const Kf8Document doc = Build(book);
    ASSERT_EQ(doc.code, MOBI_OK);
    EXPECT_NE(doc.html.find("<p id=\"n\">first</p><a href=\"#n\">self0</a>"), std::string::npos) << doc.html;
    EXPECT_NE(doc.html.find("<p id=\"n-2\">second</p><p id=\"n-3\">third</p><a href=\"#n-2\">self1</a>"),
              std::string::npos);
    EXPECT_NE(doc.html.find("<p id=\"aid-7-2\" aid=\"7\">r</p>"), std::string::npos);
    EXPECT_NE(doc.html.find("<a href=\"#n-2\">L1</a><a href=\"#n-3\">L2</a><a href=\"#aid-7-2\">L3</a><a href=\"#n\">L0</a>"),
              std::string::npos);
}

TEST(Kf8Document, StylesheetFlowsOnceEachInOrderOfFirstUse) {
    testbook::Kf8Book book;
    const std::string link1 = "<link rel=\"stylesheet\" type=\"text/css\" href=\"kindle:flow:0001?mime=text/css\"/>";
    const std::string link2 = "<link rel=\"stylesheet\" type=\"text/css\" href=\"kindle:flow:0002?mime=text/css\"/>";
    book.parts = {{Part("<p>a</p>", link2), {}}, {Part("<p>b</p>", link1 + link2), {}}};
    book.flows = {"h2 { color: #7a1f1f }", "p > a { content: \"&\" } /* ]]> */"};
    const Kf8Document doc = Build(book);
    ASSERT_EQ(doc.code, MOBI_OK);
    EXPECT_EQ(doc.html.find("<link"), std::string::npos);
    const size_t second = doc.html.find("<style type=\"text/css\">/*<![CDATA[*/p > a { content: \"&\" } /* ]]]]><![CDATA[> */"
                                        "/*]]>*/</style>");
    const size_t first = doc.html.find("<style type=\"text/css\">h2 { color: #7a1f1f }</style>");
    ASSERT_NE(second, std::string::npos) << doc.html;
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(second, first);
    EXPECT_EQ(Count(doc.html, "<style"), 2u);
}

TEST(Kf8Document, PicturesFontsAndSvgFlowsNameTheirFiles) {
    testbook::Kf8Book book;
    const std::string head = "<link rel=\"stylesheet\" type=\"text/css\" href=\"kindle:flow:0001?mime=text/css\"/>";
    const std::string body = "<img src=\"kindle:embed:0001?mime=image/jpg\"/><img src=\"kindle:embed:0003\"/>"
                             "<p style=\"background: url(kindle:embed:0001)\">s</p>"
                             "<img src=\"kindle:flow:0002?mime=image/svg+xml\"/>";
    book.parts = {{Part(body, head), {}}};
    book.flows = {"@font-face { src: url(kindle:embed:0002) } div { background: url( 'kindle:embed:0001?mime=image/jpg' ) }",
                  "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"};
    const std::vector<Kf8Resource> resources = {{"image_1.jpg", ""}, {"font_2.ttf", "FONTBYTES"}, {"", ""}};
    const Kf8Document doc = Build(book, resources, "Q&A? #1 100%\"_files");
    ASSERT_EQ(doc.code, MOBI_OK);
    const std::string attr = "Q&amp;A%3F %231 100%25%22_files";
    const std::string style = "Q&A%3F %231 100%25%22_files";
    EXPECT_NE(doc.html.find("<img src=\"" + attr + "/image_1.jpg\"/>"), std::string::npos) << doc.html;
    EXPECT_NE(doc.html.find("<img src=\"invalid.jpg\"/>"), std::string::npos);
    EXPECT_NE(doc.html.find("style=\"background: url('" + attr + "/image_1.jpg')\""), std::string::npos);
    EXPECT_NE(doc.html.find("<img src=\"" + attr + "/flow_2.svg\"/>"), std::string::npos);
    EXPECT_NE(doc.html.find("/*<![CDATA[*/@font-face { src: url(\"" + style + "/font_2.ttf\") } div { background: url(\"" +
                            style + "/image_1.jpg\") }/*]]>*/"),
              std::string::npos);
    EXPECT_EQ(doc.html.find("kindle:"), std::string::npos);
    ASSERT_EQ(doc.files.size(), 2u);
    EXPECT_EQ(doc.files[0].name, "flow_2.svg");
    EXPECT_EQ(doc.files[0].bytes, book.flows[1]);
    EXPECT_EQ(doc.files[1].name, "font_2.ttf");
    EXPECT_EQ(doc.files[1].bytes, "FONTBYTES");
}

TEST(Kf8Document, LongIdsAreReachedThroughAnAnchor) {
    // Each link repeats its target's id: a huge id is not repeated.
    testbook::Kf8Book book;
    const std::string longId(300, 'i');
    const std::string f = "<p id=\"" + longId + "\">x</p>";
    const std::string p0 = Part("");
    book.parts = {{p0, {{BodySlot(p0), f + "<a href=\"" + testbook::Kf8PosUrl(0, 0) + "\">L</a>"}}}};
    const Kf8Document doc = Build(book);
    ASSERT_EQ(doc.code, MOBI_OK);
    EXPECT_NE(doc.html.find("<a id=\"kf8-0-0\"></a><p id=\"" + longId + "\">x</p><a href=\"#kf8-0-0\">L</a>"),
              std::string::npos)
        << doc.html;
}

TEST(Kf8Document, Base32NumbersAndPaths) {
    uint64_t v = 0;
    EXPECT_TRUE(ParseBase32("000E", 4, v));
    EXPECT_EQ(v, 14u);
    EXPECT_TRUE(ParseBase32("00000000D0", 10, v));
    EXPECT_EQ(v, 416u);
    EXPECT_TRUE(ParseBase32("VV", 2, v));
    EXPECT_EQ(v, 1023u);
    EXPECT_FALSE(ParseBase32("0W", 2, v));
    EXPECT_FALSE(ParseBase32("", 0, v));
    EXPECT_FALSE(ParseBase32("1234567890123", 13, v));
    EXPECT_EQ(EscapeUrlPath("a%#?\"& b", true), "a%25%23%3F%22&amp; b");
    EXPECT_EQ(EscapeUrlPath("a%#?\"& b", false), "a%25%23%3F%22& b");
}

std::string FakeTrueType(size_t size) {
    std::string f("\x00\x01\x00\x00", 4);
    for (size_t i = 4; i < size; ++i) f.push_back(static_cast<char>((i * 7) ^ (i >> 5)));
    return f;
}

struct FontCase {
    const char* name;
    bool compress;
    std::string key;
};

void PrintTo(const FontCase& c, std::ostream* os) { *os << c.name; }

class Kf8Font : public testing::TestWithParam<FontCase> {};

TEST_P(Kf8Font, DecodesToTheSourceFont) {
    const std::string font = FakeTrueType(3000);
    const std::string rec = testbook::BuildFontRecord(font, GetParam().compress, GetParam().key);
    const FontRecord f = DecodeFontRecord(View(rec));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.bytes, font);
    EXPECT_STREQ(f.extension, "ttf");
}

INSTANTIATE_TEST_SUITE_P(Forms, Kf8Font,
                         testing::Values(FontCase{"Plain", false, ""}, FontCase{"Compressed", true, ""},
                                         FontCase{"Obfuscated", false, "0123456789abcdefghij"},
                                         FontCase{"CompressedAndObfuscated", true, "0123456789abcdefghij"}),
                         [](const testing::TestParamInfo<FontCase>& info) { return std::string(info.param.name); });

TEST(Kf8Font, BrokenRecordsGiveNoFont) {
    const std::string good = testbook::BuildFontRecord(FakeTrueType(3000), true, "key");
    EXPECT_TRUE(DecodeFontRecord(View(good)).ok);
    std::string keyOutside = good;
    keyOutside.replace(20, 4, testbook::Be32(1u << 30));
    EXPECT_FALSE(DecodeFontRecord(View(keyOutside)).ok);
    std::string wrongSize = good;
    wrongSize.replace(4, 4, testbook::Be32(10));
    EXPECT_FALSE(DecodeFontRecord(View(wrongSize)).ok);
    EXPECT_FALSE(DecodeFontRecord(View(good.substr(0, 40))).ok);
    EXPECT_FALSE(DecodeFontRecord(View(good.substr(0, 12))).ok);
    const std::string notFont = testbook::BuildFontRecord("GIF89a....", false, "");
    EXPECT_FALSE(DecodeFontRecord(View(notFont)).ok);
    EXPECT_STREQ(DecodeFontRecord(View(testbook::BuildFontRecord("OTTO1234", false, ""))).extension, "otf");
    EXPECT_STREQ(DecodeFontRecord(View(testbook::BuildFontRecord("wOFF1234", true, "k"))).extension, "woff");
}

}  // namespace
