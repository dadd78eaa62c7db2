// The hand-written tag matchers against the regular expressions they stand
// for: over random tag soups and the sample books, every match of a
// pattern searched through the whole text (each search going on where the
// previous match ended) is a tag that the matcher accepts with the same
// digits, and no other tag is accepted.
#include <gtest/gtest.h>


#include <random>
#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "html/tag_patterns.h"
#include "support/book_writer.h"
#include "support/decoder_io.h"

namespace {

// One match: the tag [open, end) and its digit group [at, at + count)
// (both 0 when the pattern has no digit group).
struct Match {
    // All four count bytes of the whole text, at included, so the results of the two searches
    // compare directly. A tag that opens at byte 10 with its digits 11 bytes further on has at 21,
    // not 11.
    size_t open, end, at, count;
    bool operator==(const Match& o) const {
        return open == o.open && end == o.end && at == o.at && count == o.count;
    }
};

std::ostream& operator<<(std::ostream& os, const Match& m) {
    return os << "[" << m.open << "," << m.end << ") digits " << m.at << "+" << m.count;
}

// Pairs a pattern with the function that must agree with it. The group is the capture that holds
// the digits: 1 for Anchor and Link, but 2 for Picture, whose first group wraps the whole recindex
// attribute.
struct PatternCase {
    const char* name;
    const char* regex;
    bool icase;
    int group;  // the digit group, 0 for none
    bool (*matches)(const char* tag, size_t size, DigitSpan& digits);
};

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

// MatchCoverTag takes no digit span, so this wrapper gives it the signature of the others. The
// span is left untouched, which is why MatcherMatches reads it only when the group is not 0.
bool Cover(const char* tag, size_t size, DigitSpan&) { return MatchCoverTag(tag, size); }

// RegexFootnotes takes the link pattern from here as entry 1, so the order matters: an entry put
// in front of it would change what that function excludes.
const PatternCase kPatterns[] = {
    {"Anchor", R"(<[^<>]+filepos=['"]{0,1}(\d+)[^<>]*>)", true, 1, MatchAnchorTag},
    {"Link", R"(<a[ \t]+filepos=['"]{0,1}0*(\d+)['"]{0,1}[ \t]*>)", true, 1, MatchLinkTag},
    {"Picture", R"(<[ \t]{0,1}img[ \t][^<>]*(recindex=['"]{0,1}(\d+))[^<>]*>)", true, 2, MatchPictureTag},
    {"Cover", R"(<[ \t]image[ \t][^<>]*>)", false, 0, Cover},
};

// Searches between two pointers, so the zero bytes in the soups are ordinary characters. Each
// pattern needs at least its two brackets, so a match is never empty and the next search starts
// further on.
std::vector<Match> RegexMatches(const PatternCase& p, const std::string& text) {
    const boost::regex re(p.regex, p.icase ? boost::regex::perl | boost::regex::icase : boost::regex::perl);
    std::vector<Match> out;
    boost::match_results<const char*> m;
    const char* base = text.data();
    const char* at = base;
    const char* end = base + text.size();
    while (boost::regex_search(at, end, m, re)) {
        Match match{static_cast<size_t>(m[0].first - base), static_cast<size_t>(m[0].second - base), 0, 0};
        if (p.group != 0) {
            match.at = static_cast<size_t>(m[p.group].first - base);
            match.count = static_cast<size_t>(m[p.group].second - m[p.group].first);
        }
        out.push_back(match);
        at = m[0].second;
    }
    return out;
}

// Every tag of the text, '<' up to the first '>' before any other '<'.
std::vector<Match> MatcherMatches(const PatternCase& p, const std::string& text) {
    std::vector<Match> out;
    size_t open = text.find('<');
    while (open != std::string::npos) {
        // The nearest bracket of either kind decides: '>' closes the tag, '<' drops the old
        // opening and starts a new one. An img tag left open before another img tag is therefore
        // never tried, as the [^<>] classes of the patterns demand.
        const size_t next = text.find_first_of("<>", open + 1);
        if (next == std::string::npos) break;
        if (text[next] == '>') {
            DigitSpan digits;
            if (p.matches(text.data() + open, next + 1 - open, digits)) {
                // The matcher counts from the tag's own '<', so the offset is moved by open, while
                // the count is a length and stays.
                out.push_back({open, next + 1, p.group != 0 ? open + digits.at : 0, p.group != 0 ? digits.count : 0});
            }
            open = text.find('<', next + 1);
        } else {
            open = next;
        }
    }
    return out;
}

// Random texts of the pieces that the patterns are made of.
std::vector<std::string> TagSoups() {
    // Whole attributes stand beside their fragments, so the soups hold near misses as well as
    // tags. The zero byte is built as a one-character string because a literal would end before
    // it.
    const std::vector<std::string> tokens = {
        "<", ">", "<a", "<A", "<img", "<IMG", "< img", "<\timg", "< image ", "<\timage\t", "< IMAGE ", "image",
        " ", "\t", "\n", "\r", "filepos=", "FilePos=", "filepos", "recindex=", "RECINDEX=", "recindex", "=",
        "'", "\"", "0", "00", "7", "12", "x", "a", "i", "href=\"y\"", "HREF=", "<a filepos=", "<img recindex=",
        "<a id=n", std::string(1, '\0'), "\xE9", "\xC9"};
    // The fixed seed and the plain remainder give the same soups on each run, which the library's
    // distributions do not promise across implementations, so a failure can be repeated.
    std::mt19937 random(20261224);
    std::vector<std::string> soups;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int n = 1 + static_cast<int>(random() % 30);
        for (int i = 0; i < n; ++i) text += tokens[random() % tokens.size()];
        soups.push_back(text);
    }
    return soups;
}

class TagPatternsTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(TagPatternsTest, RandomTagSoups) {
    const PatternCase& p = GetParam();
    for (const std::string& text : TagSoups()) ASSERT_EQ(MatcherMatches(p, text), RegexMatches(p, text)) << text;
}

TEST_P(TagPatternsTest, HandPickedTags) {
    // Tags where the readings could part: a later attribute without a value,
    // a quote without digits, leading zeros, letter case, the tag's edges.
    const std::string text =
        "<a filepos=1 filepos=x><a filepos=1 filepos=2><a filepos='3 filepos=''4><filepos=5><a filepos=>"
        "<a  filepos=0000 ><a filepos=\"0012\"\t><a\tfilepos=7'x><A FILEPOS=8>"
        "<img recindex=1 recindex=2><img recindex=3 recindex=><IMG RECINDEX='04'><img\nrecindex=5>"
        "< img recindex=6><  img recindex=7><imgrecindex=8><img recindex=9 <img recindex=10>"
        "< image >< image><image x>< image x>\t< IMAGE x><\timage\tx>";
    // The patterns are greedy before the attribute, so the last one with digits wins: recindex=1
    // recindex=2 gives 2, but recindex=3 recindex= falls back to 3. Link drops leading zeros yet
    // keeps one digit: 0012 gives 12 and 0000 gives its last 0, whereas Anchor keeps all four.
    const PatternCase& p = GetParam();
    EXPECT_EQ(MatcherMatches(p, text), RegexMatches(p, text));
    // Two empty lists would also be equal, so each pattern must match something here.
    EXPECT_FALSE(RegexMatches(p, text).empty());
}

TEST_P(TagPatternsTest, SampleBooks) {
    const std::vector<std::string> books = testbook::MobiBookPaths(testbook::BooksDir());
    ASSERT_FALSE(books.empty()) << "no fixture books in " << testbook::BooksDir();
    const PatternCase& p = GetParam();
    for (const std::string& book : books) {
        const std::string text = testbook::ExpandBookText(book);
        ASSERT_GT(text.size(), 1000u) << book;
        EXPECT_EQ(MatcherMatches(p, text), RegexMatches(p, text)) << book;
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, TagPatternsTest, ::testing::ValuesIn(kPatterns),
                         [](const ::testing::TestParamInfo<PatternCase>& info) { return info.param.name; });

// Footnote links: the tag [open, end), its attribute [at, attrEnd) and the
// digits of the position.
struct Footnote {
    // The attribute starts at the f of filepos, without the white space in front, and digits skips
    // leading zeros. For an a tag at byte 0 with id=n and then filepos=0012, one space before
    // each, the values are open 0, end 21, at 8, attrEnd 20, digits 18 and count 2.
    size_t open, end, at, attrEnd, digits, count;
    bool operator==(const Footnote& o) const {
        return open == o.open && end == o.end && at == o.at && attrEnd == o.attrEnd && digits == o.digits &&
               count == o.count;
    }
};

std::ostream& operator<<(std::ostream& os, const Footnote& f) {
    return os << "[" << f.open << "," << f.end << ") attribute [" << f.at << "," << f.attrEnd << ") digits "
              << f.digits << "+" << f.count;
}

// Every opening <a[ \t\r\n][^<>]*> that the link pattern does not match
// whole and that holds no href=, with the last attribute search match.
std::vector<Footnote> RegexFootnotes(const std::string& text) {
    const auto icase = boost::regex::perl | boost::regex::icase;
    const boost::regex opening(R"(<a[ \t\r\n][^<>]*>)", icase);
    const boost::regex link(kPatterns[1].regex, icase);
    const boost::regex href(R"([ \t\r\n]href=)", icase);
    const boost::regex attribute(R"([ \t\r\n](filepos=['"]{0,1}0*(\d+)['"]{0,1}))", icase);
    std::vector<Footnote> out;
    const char* base = text.data();
    const char* at = base;
    const char* end = base + text.size();
    boost::match_results<const char*> m;
    while (boost::regex_search(at, end, m, opening)) {
        const char* tag = m[0].first;
        const char* tagEnd = m[0].second;
        at = tagEnd;
        // The link pattern allows only spaces and tabs before filepos, the opening also line ends,
        // so an a tag with a line break there is a footnote, not a link. The search position has
        // moved on before this, or a skipped tag would be found again without end.
        if (boost::regex_match(tag, tagEnd, link) || boost::regex_search(tag, tagEnd, href)) continue;
        boost::match_results<const char*> a;
        const char* from = tag;
        bool found = false;
        Footnote f{};
        while (boost::regex_search(from, tagEnd, a, attribute)) {
            found = true;
            // Overwritten at each hit, so the last attribute of the tag is the one kept.
            f = {static_cast<size_t>(tag - base), static_cast<size_t>(tagEnd - base),
                 static_cast<size_t>(a[1].first - base), static_cast<size_t>(a[1].second - base),
                 static_cast<size_t>(a[2].first - base), static_cast<size_t>(a[2].second - a[2].first)};
            from = a[0].second;
        }
        if (found) out.push_back(f);
    }
    return out;
}

std::vector<Footnote> MatcherFootnotes(const std::string& text) {
    std::vector<Footnote> out;
    size_t open = text.find('<');
    while (open != std::string::npos) {
        const size_t next = text.find_first_of("<>", open + 1);
        if (next == std::string::npos) break;
        if (text[next] == '>') {
            const char* tag = text.data() + open;
            const size_t size = next + 1 - open;
            DigitSpan digits;
            FileposAttribute a;
            if (!MatchLinkTag(tag, size, digits) && MatchFootnoteTag(tag, size, a)) {
                out.push_back({open, next + 1, open + a.at, open + a.end, open + a.digits.at, a.digits.count});
            }
            open = text.find('<', next + 1);
        } else {
            open = next;
        }
    }
    return out;
}

TEST(FootnoteTags, RandomTagSoups) {
    for (const std::string& text : TagSoups()) ASSERT_EQ(MatcherFootnotes(text), RegexFootnotes(text)) << text;
}

TEST(FootnoteTags, SampleBooks) {
    const std::vector<std::string> books = testbook::MobiBookPaths(testbook::BooksDir());
    ASSERT_FALSE(books.empty()) << "no fixture books in " << testbook::BooksDir();
    // Summed over the books, since a single one may hold no footnote link; the sum shows that not
    // only empty lists were compared.
    size_t footnotes = 0;
    for (const std::string& book : books) {
        const std::string text = testbook::ExpandBookText(book);
        const std::vector<Footnote> expected = RegexFootnotes(text);
        EXPECT_EQ(MatcherFootnotes(text), expected) << book;
        footnotes += expected.size();
    }
    EXPECT_GT(footnotes, 0u) << "the compiler's books hold footnote links";
}

}  // namespace
