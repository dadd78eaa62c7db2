// Parts and the one document of the newer format: fragments placed in their
// skeletons, links resolved to ids that are unique in the file, stylesheet
// flows inlined, pictures, fonts and SVG flows named by their files.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kf8/kf8_assemble.h"
#include "kf8/kf8_document.h"
#include "kf8/kf8_font.h"
#include "mobihtml/mobi_service.h"
#include "platform/url_path.h"
#include "support/kf8_checks.h"
#include "support/kf8_writer.h"

namespace {

// The view holds a pointer and a length, so the string has to outlive it.
ByteView View(const std::string& s) { return ByteView(s.data(), s.size()); }

// Parts assembled from a written book's flow 0 and tables.
struct Assembled {
    // The two tables are kept next to the result because a document is built from the parts and
    // the fragment table together: a link names a fragment and an offset in it.
    std::vector<Skeleton> skeletons;
    std::vector<Fragment> fragments;
    AssembledParts parts;
};

// Flow 0 holds a skeleton, then that skeleton's fragments, then the next skeleton, so the tables
// can be worked out from sizes alone. The insertion positions are the exception: they come from
// the written book's own keys.
Assembled Assemble(const testbook::Kf8Book& book) {
    const testbook::Kf8Layout l = testbook::LayoutKf8(book);
    Assembled a;
    uint64_t start = 0;
    size_t next = 0;
    // `start` is the skeleton's place in flow 0, while `after` counts from 0 again in each part,
    // since a fragment's start is taken within its own part's fragment text.
    for (const testbook::Kf8Part& p : book.parts) {
        a.skeletons.push_back(Skeleton{p.fragments.size(), start, p.skeleton.size()});
        uint64_t after = 0;
        for (const testbook::Kf8Fragment& f : p.fragments) {
            Fragment fr;
            // The keys form one list over the whole book, so `next` runs on from part to part.
            // Starting it again would give the second part the first part's positions.
            fr.insertAt = l.fragmentKeys[next++];
            fr.start = after;
            fr.length = f.text.size();
            after += f.text.size();
            a.fragments.push_back(fr);
        }
        start += p.skeleton.size() + after;
    }
    // By now `start` is the end of the last part, and the cut keeps whatever else the book's text
    // holds after flow 0 away from the assembly.
    a.parts = AssembleParts(View(l.text).Sub(0, start), a.skeletons, a.fragments);
    return a;
}

const char kSkeleton[] = "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T</title></head><body class=\"b\"></body></html>";
// The offset just before the closing tag, so a fragment put there becomes the last content of the
// body. The string must contain that tag.
size_t BodySlot(const std::string& skeleton) { return skeleton.find("</body>"); }

TEST(Kf8Assemble, FragmentsGoInsideAndAtTheEndOfTheirSkeleton) {
    testbook::Kf8Book book;
    // Document part 0: a fragment in the body's slot, a second inside the first one,
    // a third at the very end of the part.
    const std::string sk = kSkeleton;
    // Positions count in the part as built so far. "<div>AB</div>" has 13 bytes, so slot + 6 lies
    // behind "<div>A" and the second fragment splits the first. With the 9 bytes of "<p>in</p>"
    // the part has grown by 22, which makes sk.size() + 22 its very end.
    const size_t slot = BodySlot(sk);
    book.parts.push_back({sk, {{slot, "<div>AB</div>"}, {slot + 6, "<p>in</p>"}, {sk.size() + 22, "<!--end-->"}}});
    // "<html><body>" is 12 bytes long. The position is written relative to the part here, and the
    // written book's layout turns it into the key that Assemble reads.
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
    // The second part starts where the first one ends once its fragments are in: assembling moves
    // bytes about within a part but does not change how many it takes up in flow 0.
    EXPECT_EQ(a.parts.starts[1], expected.size());
}

// One table set to assemble. The same type serves the tables that are refused and those that
// build, so both can be run through the in-place check.
struct AssemblyCase {
    const char* name;
    std::vector<Skeleton> skeletons;
    std::vector<Fragment> fragments;
};

// Without this, googletest would print a failing parameter as raw bytes instead of its name.
void PrintTo(const AssemblyCase& c, std::ostream* os) { *os << c.name; }

// insertAt is a position in the whole of flow 0, not in the part: for a part starting at 34, its
// front is 34. A fragment's bytes need no position here, since they follow the skeleton in table
// order.
Fragment Frag(uint64_t insertAt, uint64_t length) {
    Fragment f;
    f.insertAt = insertAt;
    f.length = length;
    return f;
}

class Kf8BrokenAssembly : public testing::TestWithParam<AssemblyCase> {};

// Flow 0 of 40 bytes: "<html><body></body></html>" and two fragments.
TEST_P(Kf8BrokenAssembly, GivesBadIndex) {
    // The skeleton takes 26 bytes and each fragment 8, so the flow ends at 42. The numbers in the
    // tables below are measured against these.
    const std::string flow = "<html><body></body></html><p>1</p><p>2</p>";
    const AssembledParts a = AssembleParts(View(flow), GetParam().skeletons, GetParam().fragments);
    EXPECT_EQ(a.code, MOBI_ERR_BAD_INDEX);
    EXPECT_TRUE(a.parts.empty());
}

// A skeleton is given as fragment count, start, length. Some just miss: an insertion at 27 is one
// past the end of a 26-byte part, where 26 would still do. A skeleton at 30 overlaps the part
// before it, which reaches to 26 + 8 = 34. Two fragments of 16 need 26 + 32 = 58 bytes of a flow
// of 42.
const AssemblyCase kBrokenAssemblies[] = {
    {"SkeletonPastTheFlow", {{0, 30, 20}}, {}},
    {"FragmentPastTheFlow", {{1, 0, 26}}, {Frag(12, 20)}},
    {"InsertPastThePart", {{1, 0, 26}}, {Frag(27, 8)}},
    {"InsertBeforeThePart", {{0, 0, 26}, {1, 34, 2}}, {Frag(3, 8)}},
    {"MoreFragmentsThanListed", {{3, 0, 26}}, {Frag(12, 8), Frag(12, 8)}},
    {"PartsShareTheirBytes", {{0, 0, 26}, {0, 0, 26}}, {}},
    {"SkeletonOverItsPredecessorsFragments", {{1, 0, 26}, {0, 30, 10}}, {Frag(12, 8)}},
    {"FragmentLongerThanTheFlow", {{1, 0, 26}}, {Frag(12, 43)}},
    {"PartLongerThanTheFlow", {{2, 0, 26}}, {Frag(12, 16), Frag(12, 16)}},
};

// googletest takes the name as part of the test's name, so it has to be letters and digits without
// spaces and must not repeat within one instantiation.
std::string CaseName(const testing::TestParamInfo<AssemblyCase>& info) { return std::string(info.param.name); }

INSTANTIATE_TEST_SUITE_P(Cases, Kf8BrokenAssembly, testing::ValuesIn(kBrokenAssemblies), CaseName);

// The same flow's tables that build: parts built inside flow 0 are those
// the copy builds, and so are the refusals (flow 0 then left as it is).
const char kAssemblyFlow[] = "<html><body></body></html><p>1</p><p>2</p>";

// Runs both ways of assembling on the same tables and compares code, parts and starts. The copying
// one serves as the reference. A failed ASSERT leaves just this function, so a caller that loops
// goes on with its next tables.
void ExpectInPlaceIsTheCopy(const std::string& flow, const std::vector<Skeleton>& skeletons,
                            const std::vector<Fragment>& fragments) {
    const AssembledParts copy = AssembleParts(View(flow), skeletons, fragments);
    // Assembling in place overwrites its buffer, so it gets a copy of its own and `flow` stays as
    // the text to compare with.
    std::string room = flow;
    const AssembledParts inPlace = AssemblePartsInPlace(&room[0], room.size(), skeletons, fragments);
    ASSERT_EQ(inPlace.code, copy.code);
    ASSERT_EQ(inPlace.parts.size(), copy.parts.size());
    for (size_t k = 0; k < copy.parts.size(); ++k) {
        EXPECT_EQ(inPlace.parts[k], copy.parts[k]) << "part " << k;
        if (copy.code == MOBI_OK) {
            // Equal text is not enough: the part has to lie in the buffer at its own start. This
            // works because a part is exactly as long as its skeleton and fragments were before,
            // so it fits over them.
            EXPECT_EQ(inPlace.parts[k].data(), room.data() + copy.starts[k]) << "part " << k << " is not in flow 0";
        }
    }
    EXPECT_EQ(inPlace.starts, copy.starts);
    if (copy.code != MOBI_OK) {
        // A refusal may come from a late table entry, after earlier parts looked fine. The bytes
        // must still be the original ones, so nothing may have been moved for the earlier parts by
        // then.
        EXPECT_EQ(room, flow);
    }
}

class Kf8AssemblyInPlace : public testing::TestWithParam<AssemblyCase> {};

TEST_P(Kf8AssemblyInPlace, BuildsWhatTheCopyBuilds) {
    ExpectInPlaceIsTheCopy(kAssemblyFlow, GetParam().skeletons, GetParam().fragments);
}

// Each table puts different demands on moving bytes within one buffer. With two insertions at 12,
// the second fragment ends up before the first. An insertion at 20 leaves a tail of 6 bytes to
// trade places with a fragment of 16. In the gap case bytes 6 to 11 belong to no part, and in the
// one with two fragments the second part has an empty skeleton at 34 and consists of its fragment.
const AssemblyCase kAssemblies[] = {
    {"NoParts", {}, {}},
    {"SkeletonAlone", {{0, 0, 26}}, {}},
    {"FragmentsInOrder", {{2, 0, 26}}, {Frag(12, 8), Frag(20, 8)}},
    {"SecondFragmentBeforeTheFirst", {{2, 0, 26}}, {Frag(12, 8), Frag(12, 8)}},
    {"SecondFragmentInsideTheFirst", {{2, 0, 26}}, {Frag(12, 8), Frag(15, 8)}},
    {"FragmentAtTheFront", {{1, 0, 26}}, {Frag(0, 16)}},
    {"FragmentNearTheEnd", {{1, 0, 26}}, {Frag(24, 16)}},
    {"FragmentLongerThanTheTail", {{1, 0, 26}}, {Frag(20, 16)}},
    {"FragmentAtTheEnd", {{1, 0, 26}}, {Frag(26, 8)}},
    {"EmptyFragment", {{1, 0, 26}}, {Frag(5, 0)}},
    {"PartsWithAGapBetween", {{0, 0, 6}, {0, 12, 14}}, {}},
    {"TwoPartsEachWithAFragment", {{1, 0, 26}, {1, 34, 0}}, {Frag(0, 8), Frag(34, 8)}},
    {"LaterPartAfterAGap", {{1, 0, 6}, {1, 26, 8}}, {Frag(6, 6), Frag(30, 8)}},
};

INSTANTIATE_TEST_SUITE_P(Builds, Kf8AssemblyInPlace, testing::ValuesIn(kAssemblies), CaseName);
// The prefix keeps these tests apart from the ones above, which use the same fixture and the same
// way of naming.
INSTANTIATE_TEST_SUITE_P(Refusals, Kf8AssemblyInPlace, testing::ValuesIn(kBrokenAssemblies), CaseName);

// Tables drawn at random over a flow of distinct bytes, most of them
// refused somewhere, some built: a misplaced byte shows in the parts.
TEST(Kf8AssemblyInPlace, RandomTablesBuildWhatTheCopyBuilds) {
    // The bytes run through the 90 characters from '!' to 'z' and then repeat, so a piece shifted
    // by fewer than 90 places shows, and a failure can still be read.
    std::string flow(300, '\0');
    for (size_t k = 0; k < flow.size(); ++k) flow[k] = static_cast<char>('!' + k % 90);
    // A fixed seed gives the same 400 tables on each run, so a failure can be repeated.
    unsigned seed = 7;
    // The multiplication is meant to wrap, which unsigned arithmetic allows. The lowest bits of
    // such a generator repeat after a few steps, so they are shifted out before the remainder is
    // taken. The bound must not be 0.
    const auto next = [&seed](unsigned bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    size_t built = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<Skeleton> skeletons;
        std::vector<Fragment> fragments;
        uint64_t at = next(4);
        const unsigned parts = 1 + next(4);
        // This keeps a skeleton's start inside the flow, but not its end: lengths are drawn
        // freely, so a late part can run past byte 300 and give a table to refuse.
        for (unsigned k = 0; k < parts && at < flow.size(); ++k) {
            Skeleton s;
            s.start = at;
            s.length = next(40);
            s.fragmentCount = next(4);
            uint64_t partSize = s.length;
            at += s.length;
            // The insertion point is drawn from 0 up to and including the part's present size,
            // since the very end is a legal place. One time in eight the range is 5 bytes longer,
            // which can give a point past the part.
            for (uint64_t n = 0; n < s.fragmentCount; ++n) {
                Fragment f = Frag(0, next(30));
                // Mostly inside the part as built so far, now and then past it.
                f.insertAt = s.start + next(static_cast<unsigned>(partSize + (next(8) == 0 ? 6 : 1)));
                // Grown after the point is drawn, so that the next fragment may land inside this
                // one while a fragment cannot land inside itself.
                partSize += f.length;
                at += f.length;
                fragments.push_back(f);
            }
            skeletons.push_back(s);
            // About a third of the parts may be followed by a gap of up to 9 bytes that no part
            // owns.
            at += next(3) == 0 ? next(10) : 0;
        }
        // Now and then the last fragment is taken away, which leaves a skeleton that counts more
        // fragments than the table has.
        if (next(10) == 0 && !fragments.empty()) fragments.pop_back();
        ExpectInPlaceIsTheCopy(flow, skeletons, fragments);
        if (AssembleParts(View(flow), skeletons, fragments).code == MOBI_OK) ++built;
    }
    // Both kinds of table were drawn.
    EXPECT_GT(built, 40u);
    // Of the 400 tables at least 41 and at most 359 must build. A change to the drawing that makes
    // nearly all of them alike fails here instead of quietly testing less.
    EXPECT_LT(built, 360u);
}

// The document asked for in pieces is the one text cut, with a cut where
// the head's content starts, and its pieces point into the parts or the
// bytes it made.
void ExpectSameInPieces(Kf8DocumentInput in, const Kf8Document& text) {
    // `in` was passed by value, so the caller's input keeps its setting, while parts, fragments
    // and resources are still the same objects.
    in.pieces = true;
    const Kf8Document doc = BuildKf8Document(in);
    ASSERT_EQ(doc.code, text.code);
    EXPECT_TRUE(doc.html.empty());
    std::string joined;
    // Cuts are noticed below after a piece has been added, so a head that starts at 0 has no piece
    // in front of it to be noticed by and counts as cut from the start.
    bool cutAtHead = text.headContentAt == 0;
    for (const ByteView& p : doc.pieces) {
        joined.append(reinterpret_cast<const char*>(p.data), p.size);
        if (joined.size() == text.headContentAt) cutAtHead = true;
        const char* at = reinterpret_cast<const char*>(p.data);
        // The test is made on the returned document, so the pieces must still point into `made`
        // after it has been handed back. A piece has to lie wholly in one buffer; one that merely
        // starts in it does not count.
        bool inside = doc.made.data() <= at && at + p.size <= doc.made.data() + doc.made.size();
        for (std::string_view part : in.parts->parts) {
            inside = inside || (part.data() <= at && at + p.size <= part.data() + part.size());
        }
        EXPECT_TRUE(inside);
    }
    EXPECT_EQ(joined, text.html);
    EXPECT_EQ(doc.headContentAt, text.headContentAt);
    EXPECT_TRUE(cutAtHead);
    EXPECT_EQ(doc.placeIds, text.placeIds);
    ASSERT_EQ(doc.files.size(), text.files.size());
    for (size_t k = 0; k < doc.files.size(); ++k) EXPECT_EQ(doc.files[k].name, text.files[k].name);
}

// The document of the given parts, flows and resources.
Kf8Document Build(const testbook::Kf8Book& book, const std::vector<Kf8Resource>& resources = {},
                  const std::string& folder = "Book_files") {
    static Assembled a;  // the input points into it
    a = Assemble(book);
    EXPECT_EQ(a.parts.code, MOBI_OK);
    // Static, so that views into these strings still hold when the caller looks at the returned
    // document, for example at the bytes of its files. The next call replaces the contents, so
    // finish with one document before building another.
    static std::vector<std::string> flows;
    flows = book.flows;
    // Links number flows from 0001 and the book's list leaves out flow 0, so an empty entry takes
    // its place and book.flows[0] gets index 1. This has to come before the views are taken below,
    // because inserting moves the strings.
    flows.insert(flows.begin(), std::string());
    static std::vector<Kf8Resource> res;
    res = resources;
    Kf8DocumentInput in;
    in.parts = &a.parts;
    in.fragments = &a.fragments;
    for (const std::string& f : flows) in.flows.push_back(View(f));
    in.resources = &res;
    in.filesFolder = folder;
    Kf8Document doc = BuildKf8Document(in);
    // Because the check sits here, each test that uses Build also covers the output in pieces.
    ExpectSameInPieces(in, doc);
    return doc;
}

// The search goes on one byte after each hit, so overlapping hits count too: "aa" is found twice
// in "aaa".
size_t Count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// A whole part around the given body and head content. The body carries an attribute so that tests
// can see it arrive on the div that replaces the body tag.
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
    // The html element, its attributes and the title are those of the first part. Of the second
    // part's head just the style survives, placed at the end of the one head.
    EXPECT_NE(doc.html.find("<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"fr\">"), std::string::npos);
    EXPECT_NE(doc.html.find("<title>T</title><meta name=\"m\" content=\"1\"/>"), std::string::npos);
    EXPECT_EQ(doc.html.find("Later"), std::string::npos);  // later titles are dropped
    EXPECT_NE(doc.html.find("<style type=\"text/css\">p{}</style>\n</head>"), std::string::npos);
    EXPECT_NE(doc.html.find("<div aid=\"0\"><p>one</p></div>\n<div class=\"c2\" aid=\"9\"><p>two</p></div>"),
              std::string::npos);
}

TEST(Kf8Document, LinksLandOnTheElementAtTheirPosition) {
    testbook::Kf8Book book;
    // Five internal links cover the ways a position is resolved: an element with an id lends that
    // id, one with just an aid gets an id made from it, and a place with neither gets an empty
    // anchor named after fragment and offset.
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
    // The first part gets an empty fragment so that the second part's fragment is number 1 in the
    // table, which is the number the links use.
    book.parts = {{p0, {{BodySlot(p0), ""}}}, {p1, {{BodySlot(p1), frag}}}};
    const Kf8Document doc = Build(book);
    ASSERT_EQ(doc.code, MOBI_OK);
    EXPECT_NE(doc.html.find("<a href=\"#kf8-1-0\">1</a>"), std::string::npos) << doc.html;
    EXPECT_NE(doc.html.find("<a id=\"kf8-1-0\"></a><div>"), std::string::npos);
    EXPECT_NE(doc.html.find("<a href=\"#a\">2</a>"), std::string::npos);
    // The link points at the line break before the paragraph. White space is passed over, so it
    // takes the paragraph's id and no anchor is made.
    EXPECT_NE(doc.html.find("<a href=\"#aid-Q\">3</a>"), std::string::npos);
    EXPECT_NE(doc.html.find("<p id=\"aid-Q\" aid=\"Q\">y</p>"), std::string::npos);
    // The offset is written in decimal: "<p>z" lies 39 bytes into the fragment, so the anchor is
    // kf8-1-39.
    const std::string z = "kf8-1-" + std::to_string(frag.find("<p>z"));
    EXPECT_NE(doc.html.find("<a href=\"#" + z + "\">4</a>"), std::string::npos);
    EXPECT_NE(doc.html.find("<a id=\"" + z + "\"></a><p>z</p>"), std::string::npos);
    const std::string t = "kf8-1-" + std::to_string(frag.find("text here"));
    EXPECT_NE(doc.html.find("<a id=\"" + t + "\"></a>text here"), std::string::npos);
    EXPECT_NE(doc.html.find("<a href=\"http://example.com/a\">6</a><a href=\"mailto:x@example.com\">7</a>"),
              std::string::npos);
    EXPECT_EQ(doc.html.find("kindle:"), std::string::npos);
}

// Links in any order of their places (in order, in a few runs, in more
// runs than are merged, repeated): every link names the anchor made once
// before its paragraph.
TEST(Kf8Document, LinksInAnyOrderOfTheirPlacesShareOneAnchorEach) {
    // Counted in rising runs, the rows have one, two, two, twelve, seven and five. The last one
    // also repeats targets, both next to each other and further apart.
    const std::vector<std::vector<size_t>> orders = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0},
        {6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5},  {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
        {5, 2, 9, 0, 11, 3, 7, 1, 10, 4, 8, 6},  {3, 3, 1, 1, 7, 3, 0, 11, 11, 2, 2, 9},
    };
    std::string frag;
    std::vector<size_t> at;  // each paragraph's place in the fragment
    for (size_t k = 0; k < 12; ++k) {
        // The place is noted before the paragraph is added. Paragraphs 0 to 9 take 8 bytes and
        // number 10 takes 9, so paragraph 11 lies at 89 and its links read #kf8-1-89.
        at.push_back(frag.size());
        frag += "<p>" + std::to_string(k) + "</p>";
    }
    for (const std::vector<size_t>& order : orders) {
        SCOPED_TRACE(testing::Message() << "first links to " << order[0] << ", " << order[1] << ", " << order[2]);
        std::string links;
        for (size_t k : order) links += "<a href=\"" + testbook::Kf8PosUrl(1, at[k]) + "\">" + std::to_string(k) + "</a>";
        testbook::Kf8Book book;
        const std::string p0 = Part(""), p1 = Part("");
        book.parts = {{p0, {{BodySlot(p0), links}}}, {p1, {{BodySlot(p1), frag}}}};
        const Kf8Document doc = Build(book);
        ASSERT_EQ(doc.code, MOBI_OK);
        std::string expectedLinks;
        for (size_t k : order) expectedLinks += "<a href=\"#kf8-1-" + std::to_string(at[k]) + "\">" + std::to_string(k) + "</a>";
        EXPECT_NE(doc.html.find(expectedLinks), std::string::npos) << doc.html;
        for (size_t k = 0; k < 12; ++k) {
            const std::string anchor = "<a id=\"kf8-1-" + std::to_string(at[k]) + "\"></a>";
            const bool linked = std::find(order.begin(), order.end(), k) != order.end();
            // Several links to one place must share a single anchor, since a second one would
            // repeat the id, and a paragraph without a link must get none.
            EXPECT_EQ(Count(doc.html, anchor), linked ? 1u : 0u) << k;
            if (linked) {
                EXPECT_NE(doc.html.find(anchor + "<p>" + std::to_string(k) + "</p>"), std::string::npos) << k;
            }
        }
    }
}

TEST(Kf8Document, RepeatedIdsAreRenamedAndLinksFollowTheirElement) {
    testbook::Kf8Book book;
    // Document parts 0 and 1 both hold id "n"; part 1 holds it twice and also an
    // element whose generated id would repeat an existing one.
    const std::string f0 = "<p id=\"n\">first</p><a href=\"#n\">self0</a><p id=\"aid-7\">q</p>";
    // Ids are numbered through the whole document: "n" is taken by part 0, so part 1's two become
    // n-2 and n-3. The id made from aid 7 would be aid-7, which part 0 has as well, so it becomes
    // aid-7-2.
    const std::string f1 = "<p id=\"n\">second</p><p id=\"n\">third</p><a href=\"#n\">self1</a><p aid=\"7\">r</p>";
    const std::string p0 = Part(""), p1 = Part("");
    book.parts = {{p0, {{BodySlot(p0), f0}}}, {p1, {{BodySlot(p1), f1}}}};
    // Links from the first part to the second part's elements.
    book.parts[0].fragments[0].text += "<a href=\"" + testbook::Kf8PosUrl(1, 0) + "\">L1</a>";
    // The links are added at the end of the first fragment, so offset 0 in it stays right, and
    // offsets in the other fragment do not change at all.
    book.parts[0].fragments[0].text += "<a href=\"" + testbook::Kf8PosUrl(1, f1.find("<p id=\"n\">third")) + "\">L2</a>";
    book.parts[0].fragments[0].text += "<a href=\"" + testbook::Kf8PosUrl(1, f1.find("<p aid")) + "\">L3</a>";
    book.parts[0].fragments[0].text += "<a href=\"" + testbook::Kf8PosUrl(0, 0) + "\">L0</a>";
    const Kf8Document doc = Build(book);
    ASSERT_EQ(doc.code, MOBI_OK);
    EXPECT_NE(doc.html.find("<p id=\"n\">first</p><a href=\"#n\">self0</a>"), std::string::npos) << doc.html;
    // A plain "#n" is looked up in its own part and goes to the first element there that had the
    // id, now n-2. A link by position can tell the two apart, which is why L2 below reaches n-3.
    EXPECT_NE(doc.html.find("<p id=\"n-2\">second</p><p id=\"n-3\">third</p><a href=\"#n-2\">self1</a>"),
              std::string::npos);
    EXPECT_NE(doc.html.find("<p id=\"aid-7-2\" aid=\"7\">r</p>"), std::string::npos);
    EXPECT_NE(doc.html.find("<a href=\"#n-2\">L1</a><a href=\"#n-3\">L2</a><a href=\"#aid-7-2\">L3</a><a href=\"#n\">L0</a>"),
              std::string::npos);
}

// An anchor made for a link and an element's id that would be the same go
// in document order, whatever tags stand between (kept ones with other
// attributes, plain ones): the first keeps the name, the later one gets
// "-2", and the link names the anchor.
TEST(Kf8Document, AnchorsAndIdsTakeTheirNamesInDocumentOrder) {
    struct Case {
        const char* before;   // text and tags before the id's element
        const char* after;    // after it
        bool anchorFirst;     // the link lands in `before`
    };
    const Case cases[] = {
        {"<p class=\"c\">one <b>x</b> <i class=\"i\">y</i></p>", "<p>two</p>", true},
        {"<p>one</p>", "<p class=\"c\"><b>x</b>two</p>", false},
        {"<div class=\"d\"><p class=\"c\">one</p></div>", "<span class=\"s\">two</span><br/>", true},
        {"<br/><p class=\"c\">one</p>", "<hr class=\"h\"/><p class=\"c\">two</p>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " | " << c.after);
        const std::string before = c.before, after = c.after;
        // The link's place: the first word of the side it lands on.
        const std::string probe = "<p id=\"X\">z</p>";
        const size_t place = c.anchorFirst ? before.find("one") : before.size() + probe.size() + after.find("two");
        // A made anchor is named after its place, so giving the element this very name forces the
        // clash. In the first case "one" lies at 13: the anchor keeps kf8-1-13 and the element
        // becomes kf8-1-13-2.
        const std::string name = "kf8-1-" + std::to_string(place);
        const std::string frag = before + "<p id=\"" + name + "\">z</p>" + after;
        testbook::Kf8Book book;
        const std::string p0 = Part(""), p1 = Part("");
        book.parts = {{p0, {{BodySlot(p0), "<a href=\"" + testbook::Kf8PosUrl(1, place) + "\">L</a>"}}},
                      {p1, {{BodySlot(p1), frag}}}};
        const Kf8Document doc = Build(book);
        ASSERT_EQ(doc.code, MOBI_OK);
        // Whichever comes first in the document keeps the bare name. The link must follow its
        // anchor even when the element has kept the name the link would otherwise have used.
        const std::string anchorId = c.anchorFirst ? name : name + "-2";
        const std::string elementId = c.anchorFirst ? name + "-2" : name;
        EXPECT_NE(doc.html.find("<a href=\"#" + anchorId + "\">L</a>"), std::string::npos) << doc.html;
        EXPECT_NE(doc.html.find("<a id=\"" + anchorId + "\"></a>"), std::string::npos) << doc.html;
        EXPECT_NE(doc.html.find("<p id=\"" + elementId + "\">z</p>"), std::string::npos) << doc.html;
    }
}

TEST(Kf8Document, StylesheetFlowsOnceEachInOrderOfFirstUse) {
    testbook::Kf8Book book;
    const std::string link1 = "<link rel=\"stylesheet\" type=\"text/css\" href=\"kindle:flow:0001?mime=text/css\"/>";
    const std::string link2 = "<link rel=\"stylesheet\" type=\"text/css\" href=\"kindle:flow:0002?mime=text/css\"/>";
    // Part 0 uses flow 2 and part 1 uses flow 1 and then flow 2 again, so flow 2 must come first
    // in the output and must not come twice.
    book.parts = {{Part("<p>a</p>", link2), {}}, {Part("<p>b</p>", link1 + link2), {}}};
    // The second sheet holds "&" and "]]>", which cannot stand bare in XML text. It is wrapped in
    // a CDATA section hidden from CSS by comments, and its own "]]>" is split over two sections so
    // that it does not end the first. The other sheet needs no wrapping.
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
    // Picture numbers start at 1, so 0001 is the first resource. Number 0003 exists but has no
    // file name, and it must give the placeholder picture instead of a path that ends in the
    // folder.
    const std::string body = "<img src=\"kindle:embed:0001?mime=image/jpg\"/><img src=\"kindle:embed:0003\"/>"
                             "<p style=\"background: url(kindle:embed:0001)\">s</p>"
                             "<img src=\"kindle:flow:0002?mime=image/svg+xml\"/>";
    book.parts = {{Part(body, head), {}}};
    book.flows = {"@font-face { src: url(kindle:embed:0002) } div { background: url( 'kindle:embed:0001?mime=image/jpg' ) }",
                  "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"};
    const std::vector<Kf8Resource> resources = {{"image_1.jpg", ""}, {"font_2.ttf", "FONTBYTES"}, {"", ""}};
    const Kf8Document doc = Build(book, resources, "Q&A? #1 100%\"_files");
    ASSERT_EQ(doc.code, MOBI_OK);
    // Characters that mean something in a URL or in markup are percent-escaped, while spaces stay
    // as they are.
    const std::string attr = "Q%26A%3F %231 100%25%22_files";
    const std::string style = attr;
    EXPECT_NE(doc.html.find("<img src=\"" + attr + "/image_1.jpg\"/>"), std::string::npos) << doc.html;
    EXPECT_NE(doc.html.find("<img src=\"invalid.jpg\"/>"), std::string::npos);
    // The address had no quotes in the source. It gets single ones here, because double quotes
    // would end the attribute around it; in the style element further down double ones are used.
    EXPECT_NE(doc.html.find("style=\"background: url('" + attr + "/image_1.jpg')\""), std::string::npos);
    EXPECT_NE(doc.html.find("<img src=\"" + attr + "/flow_2.svg\"/>"), std::string::npos);
    EXPECT_NE(doc.html.find("<style type=\"text/css\">@font-face { src: url(\"" + style +
                            "/font_2.ttf\") } div { background: url(\"" + style + "/image_1.jpg\") }</style>"),
              std::string::npos);
    EXPECT_EQ(doc.html.find("kindle:"), std::string::npos);
    // The document hands over just the files it has bytes for: the SVG flow, unchanged, and the
    // font. The picture was listed without bytes and is named in the page but not handed over.
    ASSERT_EQ(doc.files.size(), 2u);
    EXPECT_EQ(doc.files[0].name, "flow_2.svg");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(doc.files[0].bytes.data), doc.files[0].bytes.size), book.flows[1]);
    EXPECT_EQ(doc.files[1].name, "font_2.ttf");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(doc.files[1].bytes.data), doc.files[1].bytes.size), "FONTBYTES");
}

TEST(Kf8Document, LongIdsAreReachedThroughAnAnchor) {
    // Each link repeats its target's id: a huge id is not repeated.
    testbook::Kf8Book book;
    // With many links to it, an id of 300 bytes would swell the page, so the link goes to a short
    // anchor and the element's own id is left alone.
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
    // The digits are 0 to 9 and A to V. "D0" is 13 * 32 = 416 and "VV" is 31 * 32 + 31 = 1023,
    // while W is no digit. An empty number is refused, and so is one of 13 digits, since 13 * 5 =
    // 65 bits would not fit the result.
    EXPECT_TRUE(ParseBase32("000E", 4, v));
    EXPECT_EQ(v, 14u);
    EXPECT_TRUE(ParseBase32("00000000D0", 10, v));
    EXPECT_EQ(v, 416u);
    EXPECT_TRUE(ParseBase32("VV", 2, v));
    EXPECT_EQ(v, 1023u);
    EXPECT_FALSE(ParseBase32("0W", 2, v));
    EXPECT_FALSE(ParseBase32("", 0, v));
    EXPECT_FALSE(ParseBase32("1234567890123", 13, v));
}

// The number after kindle:embed: is read up to the first byte that is no
// base-32 digit, in either case, and names nothing past twelve digits.
TEST(Kf8Document, PictureNumbersAreReadAsFarAsTheirDigits) {
    // "000Aw" stops at the w and still names picture 10, but "00:01" stops at the colon, reads 0
    // and names nothing. "000b" is 11, one more than there are resources. Leading zeros count as
    // digits, so thirteen of them with a final 1 are too long although the value is small.
    const struct {
        const char* number;  // what follows "kindle:embed:"
        const char* file;    // the picture it names
    } cases[] = {
        {"0001", "image_1.jpg"},       {"0001?mime=image/jpeg", "image_1.jpg"}, {"000A", "image_10.jpg"},
        {"000a", "image_10.jpg"},      {"000000000001", "image_1.jpg"},         {"0000000000001", "invalid.jpg"},
        {"000Aw", "image_10.jpg"},     {"00:01", "invalid.jpg"},                {"", "invalid.jpg"},
        {"?mime=image/jpeg", "invalid.jpg"}, {"0000", "invalid.jpg"},           {"000b", "invalid.jpg"},
    };
    std::vector<Kf8Resource> resources(10);
    resources[0].fileName = "image_1.jpg";
    resources[9].fileName = "image_10.jpg";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        testbook::Kf8Book book;
        book.parts = {{Part(std::string("<img src=\"kindle:embed:") + c.number + "\"/>"), {}}};
        const Kf8Document doc = Build(book, resources);
        ASSERT_EQ(doc.code, MOBI_OK);
        const std::string file = c.file;
        // The placeholder stands alone, without the folder in front of it.
        const std::string src = file == "invalid.jpg" ? file : "Book_files/" + file;
        EXPECT_NE(doc.html.find("<img src=\"" + src + "\"/>"), std::string::npos) << doc.html;
    }
}

TEST(Kf8Document, PathsAreEscapedForEveryPlaceTheyLand) {
    const struct {
        const char* path;
        const char* escaped;
    } cases[] = {
        {"Book_files/image_1.jpg", "Book_files/image_1.jpg"},
        {"a%#?\"& b", "a%25%23%3F%22%26 b"},
        {"O'Br<i>en&_files/x", "O%27Br%3Ci%3Een%26_files/x"},
        {"javascript:alert(1)", "javascript%3Aalert%281%29"},
        {"tab\there\\back`q", "tab%09here%5Cback%60q"},
        {"Caf\xc3\xa9+-._~!$*,;=@", "Caf\xc3\xa9+-._~!$*,;=@"},
    };
    // Slashes and the bytes of UTF-8 characters pass unchanged. The colon is escaped so that a
    // folder name cannot read as a URL scheme, and quotes and brackets so that they cannot end an
    // attribute or a url().
    for (const auto& c : cases) EXPECT_EQ(EscapeUrlPath(c.path), c.escaped) << c.path;
}

// A document whose parts hold the given fragments (part 0: a link per
// target, then `first`; part 1: `second`), with one picture and a
// stylesheet flow that names it.
struct TwoParts {
    // The book is kept with its document so that ExpectSafePage can assemble the source parts
    // again and compare the two.
    testbook::Kf8Book book;
    Kf8Document doc;
};

// Both the picture's path and the stylesheet depend on `folder`, so an awkward folder name is
// tried in the page's style element each time, not just where the fragments name the picture.
TwoParts BuildTwoParts(const std::string& links, const std::string& first, const std::string& second,
                       const std::string& folder = "Book_files") {
    TwoParts t;
    const std::string head = "<link rel=\"stylesheet\" type=\"text/css\" href=\"kindle:flow:0001?mime=text/css\"/>";
    const std::string p0 = Part("", head), p1 = Part("");
    t.book.parts = {{p0, {{BodySlot(p0), links + first}}}, {p1, {{BodySlot(p1), second}}}};
    t.book.flows = {"p { background: url(kindle:embed:0001) }"};
    t.doc = Build(t.book, {{"image_1.jpg", ""}}, folder);
    return t;
}

// A link to part 1's fragment at `offset`.
std::string LinkTo(size_t offset) { return "<a href=\"" + testbook::Kf8PosUrl(1, offset) + "\">L</a>"; }

bool ValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The top bits of the first byte give the length: C3 gives 2 and F0 gives 4. A9 matches no
        // row and gives 0, so a character cut in two is caught, either by its lone second half
        // here or by the missing bytes after its first half below.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Tested before the following bytes are read, so a character cut off by the end of the
        // string is not read past it.
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

// The output is well-formed, holds no attribute name that no input part
// has (beyond the id and the stylesheet's type that it makes), and every
// internal link finds its id.
void ExpectSafePage(const TwoParts& t) {
    std::set<std::string> allowed = {"id", "type"};
    const Assembled a = Assemble(t.book);
    for (std::string_view part : a.parts.parts) {
        std::string error;
        // The source parts fill the set of allowed attribute names, and they have to be
        // well-formed themselves. Input with an open construct therefore cannot go through this
        // function.
        ASSERT_TRUE(testbook::WellFormedXml(std::string(part), error, &allowed)) << error << "\n" << part;
    }
    std::string error;
    std::set<std::string> names;
    ASSERT_TRUE(testbook::WellFormedXml(t.doc.html, error, &names)) << error << "\n" << t.doc.html;
    // If a quote in a copied value ended its attribute early, the rest of the value would turn
    // into a new attribute such as onclick. That name is in no source part, so it shows up here.
    for (const std::string& n : names) EXPECT_EQ(allowed.count(n), 1u) << "attribute " << n << " made\n" << t.doc.html;
    const std::vector<std::string> ids = testbook::IdsInOrder(t.doc.html);
    const std::set<std::string> idSet(ids.begin(), ids.end());
    for (const std::string& link : testbook::InternalLinks(t.doc.html)) {
        EXPECT_EQ(idSet.count(link), 1u) << "#" << link << " names no id\n" << t.doc.html;
    }
}

struct EscapeCase {
    const char* name;
    std::string second;    // part 1's fragment
    const char* linkTo;    // linked from part 0 at its first occurrence in `second`, or null
    std::string folder;
    std::vector<std::string> expected;  // in the document
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class Kf8Escaping : public testing::TestWithParam<EscapeCase> {};

TEST_P(Kf8Escaping, ValuesStayInsideTheirContext) {
    const EscapeCase& c = GetParam();
    // The text in linkTo must occur in the fragment, because the position found is written into
    // the link as it is.
    const std::string links = c.linkTo == nullptr ? "" : LinkTo(c.second.find(c.linkTo));
    const TwoParts t = BuildTwoParts(links, "<p>first</p>", c.second, c.folder);
    ASSERT_EQ(t.doc.code, MOBI_OK);
    ExpectSafePage(t);
    for (const std::string& e : c.expected) EXPECT_NE(t.doc.html.find(e), std::string::npos) << e << "\n" << t.doc.html;
}

// An aid or id with quotes or an ampersand is not copied into a new id or link: the link goes to
// an anchor and the attribute stays as it was. A plain aid such as x.1 is used, as aid-x.1. In
// style attributes the url() takes whichever quote the attribute does not use.
INSTANTIATE_TEST_SUITE_P(
    Cases, Kf8Escaping,
    testing::Values(
        EscapeCase{"AidWithQuotes", "<p aid='q\" onclick=\"alert(1)\"'>t</p>", "<p aid", "Book_files",
                   {"<a id=\"kf8-1-0\"></a><p aid='q\" onclick=\"alert(1)\"'>t</p>", "<a href=\"#kf8-1-0\">L</a>"}},
        EscapeCase{"IdWithQuotes", "<p id='r\" onclick=\"alert(1)\"'>t</p>", "<p id", "Book_files",
                   {"<a id=\"kf8-1-0\"></a><p id='r\" onclick=\"alert(1)\"'>t</p>", "<a href=\"#kf8-1-0\">L</a>"}},
        EscapeCase{"AidWithAmpersand", "<p aid=\"a&amp;b\">t</p>", "<p aid", "Book_files",
                   {"<a id=\"kf8-1-0\"></a><p aid=\"a&amp;b\">t</p>"}},
        EscapeCase{"PlainAidAndId", "<p aid=\"x.1\">t</p><p id=\"n_2\">u</p>", "<p aid", "Book_files",
                   {"<p id=\"aid-x.1\" aid=\"x.1\">t</p>", "<a href=\"#aid-x.1\">L</a>"}},
        EscapeCase{"StyleUrlInSingleQuotes", "<p style='background:url(kindle:embed:0001)'>s</p>", nullptr,
                   "Book_files", {"<p style='background:url(\"Book_files/image_1.jpg\")'>s</p>"}},
        EscapeCase{"StyleUrlInDoubleQuotes", "<p style=\"background:url( 'kindle:embed:0001' )\">s</p>", nullptr,
                   "Book_files", {"<p style=\"background:url('Book_files/image_1.jpg')\">s</p>"}},
        EscapeCase{"FolderWithQuoteAndMarkup",
                   "<img src=\"kindle:embed:0001\"/><p style='background:url(kindle:embed:0001)'>s</p>", nullptr,
                   "O'Br<i>en& \"x\"_files",
                   {"<img src=\"O%27Br%3Ci%3Een%26 %22x%22_files/image_1.jpg\"/>",
                    "style='background:url(\"O%27Br%3Ci%3Een%26 %22x%22_files/image_1.jpg\")'",
                    "p { background: url(\"O%27Br%3Ci%3Een%26 %22x%22_files/image_1.jpg\") }"}},
        EscapeCase{"FolderThatLooksLikeAScheme", "<a href=\"kindle:embed:0001\">p</a>", nullptr,
                   "javascript:alert(1)_files", {"<a href=\"javascript%3Aalert%281%29_files/image_1.jpg\">p</a>"}}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

struct OpenCase {
    const char* name;
    const char* construct;  // left open at the end of part 0's body
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class Kf8OpenConstruct : public testing::TestWithParam<OpenCase> {};

TEST_P(Kf8OpenConstruct, EndsAtItsPartsEnd) {
    const std::string second = "<p id=\"t\">later</p><p>more</p>";
    // The word " rest" marks text that the open construct has swallowed, along with the part's
    // closing tags, so finding it in the output would mean that the construct had leaked.
    const TwoParts t = BuildTwoParts(LinkTo(0), "<p>before</p>" + std::string(GetParam().construct) + " rest",
                                     second);
    ASSERT_EQ(t.doc.code, MOBI_OK);
    const std::string& html = t.doc.html;
    // The div is closed although the part's own closing tag was lost inside the construct, and the
    // second part stays whole with its link target. Text before the construct is kept.
    EXPECT_NE(html.find("<div aid=\"0\"><a href=\"#t\">L</a><p>before</p></div>\n<div aid=\"0\"><p id=\"t\">later</p>"
                        "<p>more</p></div>"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find(" rest"), std::string::npos);
    std::string error;
    // Just the output is checked for form, since the source part is broken on purpose.
    EXPECT_TRUE(testbook::WellFormedXml(html, error)) << error << "\n" << html;
}

INSTANTIATE_TEST_SUITE_P(Cases, Kf8OpenConstruct,
                         testing::Values(OpenCase{"Comment", "<!-- open"}, OpenCase{"Script", "<script>var x;"},
                                         OpenCase{"QuotedValue", "<p title=\"open"},
                                         OpenCase{"CdataSection", "<![CDATA[ open"}, OpenCase{"Style", "<style>p{"}),
                         [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST(Kf8OpenConstruct, APartWithoutItsBodyCloseKeepsItsText) {
    testbook::Kf8Book book;
    // The first body runs to the end of its part and the second one to the closing html tag, which
    // must not end up in the page.
    book.parts = {{"<html><head><title>T</title></head><body><p>one</p>", {}},
                  {"<html><body><p>two</p></html>", {}}};
    const Kf8Document doc = Build(book);
    ASSERT_EQ(doc.code, MOBI_OK);
    EXPECT_NE(doc.html.find("<div><p>one</p></div>\n<div><p>two</p></div>"), std::string::npos) << doc.html;
}

struct BoundaryCase {
    const char* name;
    const char* at;     // the link's position: the first occurrence of this...
    // Counted in bytes, so that a position can fall inside a character.
    size_t plus;        // ...and this many bytes on
    const char* lands;  // the text right after the anchor
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

class Kf8AnchorBoundary : public testing::TestWithParam<BoundaryCase> {};

TEST_P(Kf8AnchorBoundary, AnchorsLandBetweenCharactersAndConstructs) {
    const BoundaryCase& c = GetParam();
    // The fragment strings together the things an anchor must not split: characters of two and
    // four bytes, references, a comment, a CDATA section, and elements whose content is plain
    // text.
    const std::string second =
        "<p>Caf\xc3\xa9 &amp; &#233; x<!-- note --> y<![CDATA[ z ]]></p><style>p{}</style>"
        "<p>w<textarea>abc</textarea> \xf0\x9f\x98\x80</p>";
    const size_t off = second.find(c.at) + c.plus;
    const TwoParts t = BuildTwoParts(LinkTo(off), "", second);
    ASSERT_EQ(t.doc.code, MOBI_OK);
    // The id keeps the offset the link asked for, even when the anchor itself is moved. The second
    // byte of the accented letter is at 7, so the anchor is kf8-1-7 but stands before byte 6.
    const std::string id = "kf8-1-" + std::to_string(off);
    EXPECT_NE(t.doc.html.find("<a id=\"" + id + "\"></a>" + c.lands), std::string::npos) << t.doc.html;
    EXPECT_NE(t.doc.html.find("<a href=\"#" + id + "\">L</a>"), std::string::npos);
    EXPECT_TRUE(ValidUtf8(t.doc.html));
    ExpectSafePage(t);
}

// A position inside a construct moves back to its start, and for style and textarea that is before
// the opening tag. White space works the other way: the position right after "&#233;" is a space,
// and the anchor goes behind it, before the x.
INSTANTIATE_TEST_SUITE_P(
    Cases, Kf8AnchorBoundary,
    testing::Values(BoundaryCase{"InsideATwoByteCharacter", "\xa9", 0, "\xc3\xa9 &amp;"},
                    BoundaryCase{"InsideAFourByteCharacter", "\xf0", 3, "\xf0\x9f\x98\x80"},
                    BoundaryCase{"InsideANamedReference", "&amp;", 2, "&amp; &#233;"},
                    BoundaryCase{"OnAReferencesSemicolon", "&amp;", 4, "&amp; &#233;"},
                    BoundaryCase{"InsideANumericReference", "&#233;", 3, "&#233; x"},
                    BoundaryCase{"AfterAReference", "&#233;", 6, "x<!--"},
                    BoundaryCase{"InsideAComment", "note", 0, "<!-- note -->"},
                    BoundaryCase{"InsideACdataSection", " z ", 1, "<![CDATA[ z ]]>"},
                    BoundaryCase{"InsideAStyleElement", "p{}", 1, "<style>p{}"},
                    BoundaryCase{"InsideATextArea", "abc", 1, "<textarea>abc"}),
    [](const testing::TestParamInfo<BoundaryCase>& info) { return std::string(info.param.name); });

// The first four bytes are the TrueType signature. The explicit length is needed because the
// literal contains zero bytes. The rest is a fixed pattern, so a byte decoded wrongly does not go
// unnoticed as it might among equal ones.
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

// The record comes from the test's own writer, so this checks a round trip: the decoder has to
// give back the very bytes that went in, with the extension taken from their signature.
TEST_P(Kf8Font, DecodesToTheSourceFont) {
    const std::string font = FakeTrueType(3000);
    const std::string rec = testbook::BuildFontRecord(font, GetParam().compress, GetParam().key);
    const FontRecord f = DecodeFontRecord(View(rec));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.bytes, font);
    EXPECT_STREQ(f.extension, "ttf");
}

// Compression and the key are tried alone, together and not at all, since the decoder has to undo
// both in the right order.
INSTANTIATE_TEST_SUITE_P(Forms, Kf8Font,
                         testing::Values(FontCase{"Plain", false, ""}, FontCase{"Compressed", true, ""},
                                         FontCase{"Obfuscated", false, "0123456789abcdefghij"},
                                         FontCase{"CompressedAndObfuscated", true, "0123456789abcdefghij"}),
                         [](const testing::TestParamInfo<FontCase>& info) { return std::string(info.param.name); });

TEST(Kf8Font, BrokenRecordsGiveNoFont) {
    const std::string good = testbook::BuildFontRecord(FakeTrueType(3000), true, "key");
    // The unchanged record must decode first, so that each refusal below is down to the one change
    // made to it.
    EXPECT_TRUE(DecodeFontRecord(View(good)).ok);
    std::string keyOutside = good;
    // Bytes 20 to 23 say where the key lies. An offset of 1 << 30 is far outside the record, so it
    // has to be checked before the key is read.
    keyOutside.replace(20, 4, testbook::Be32(1u << 30));
    EXPECT_FALSE(DecodeFontRecord(View(keyOutside)).ok);
    std::string wrongSize = good;
    // Bytes 4 to 7 give the size of the decoded font. The data still unpacks to 3000 bytes, so a
    // stated size of 10 does not match and the record is refused.
    wrongSize.replace(4, 4, testbook::Be32(10));
    EXPECT_FALSE(DecodeFontRecord(View(wrongSize)).ok);
    // The first cut leaves the compressed data incomplete, and the second ends before the field at
    // byte 20.
    EXPECT_FALSE(DecodeFontRecord(View(good.substr(0, 40))).ok);
    EXPECT_FALSE(DecodeFontRecord(View(good.substr(0, 12))).ok);
    // The record itself is sound here, but its content starts like a GIF picture. What the decoded
    // bytes begin with decides whether they count as a font and which extension they get, as the
    // two lines below show for OTTO and wOFF.
    const std::string notFont = testbook::BuildFontRecord("GIF89a....", false, "");
    EXPECT_FALSE(DecodeFontRecord(View(notFont)).ok);
    EXPECT_STREQ(DecodeFontRecord(View(testbook::BuildFontRecord("OTTO1234", false, ""))).extension, "otf");
    EXPECT_STREQ(DecodeFontRecord(View(testbook::BuildFontRecord("wOFF1234", true, "k"))).extension, "woff");
}

}  // namespace
