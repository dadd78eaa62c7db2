// The tag scan of the newer format's parts: a quoted attribute value ends at
// the first byte equal to its own quote, whatever its length, its bytes and
// where the part ends (the search reads a word at a time where it can).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kf8/kf8_tags.h"

namespace {

// Value bytes that are neither quote: letters, the bytes of a UTF-8
// character, a control byte and the high bytes next to the quotes' values
// with their top bit set.
const char kFill[] = {'a', 'Z', '\xC3', '\xA9', '\x01', '\xA2', '\xA7', '0', '-', '\xFF'};

std::string Fill(size_t n, size_t seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += kFill[(i + seed) % sizeof kFill];
    return s;
}

TEST(Kf8TagScan, QuotedValuesEndAtTheirOwnQuoteAtEveryLength) {
    for (const char quote : {'"', '\''}) {
        const char other = quote == '"' ? '\'' : '"';
        for (size_t n = 0; n <= 40; ++n) {
            // The other quote inside (or none), then the closing quote, then
            // a little or a lot of text after the tag.
            for (size_t otherAt = 0; otherAt <= n; otherAt += n == 0 ? 1 : (n + 3) / 4) {
                std::string value = Fill(n, otherAt);
                if (otherAt < n) value[otherAt] = other;
                // With text after the tag, a second attribute with an empty
                // value puts the same quote twice soon after the value's end.
                const std::string second = std::string(" b=") + quote + quote;
                for (const std::string& after : {std::string(), std::string("x"), std::string(40, 'x')}) {
                    const std::string more = after.empty() ? "" : second;
                    const std::string part = std::string("<a title=") + quote + value + quote + more + ">" + after;
                    SCOPED_TRACE(testing::Message() << "quote " << quote << ", length " << n << ", other at "
                                                    << otherAt << ", " << after.size() << " after");
                    size_t p = 2;
                    PartAttr a;
                    ASSERT_EQ(ReadAttr(part.data(), part.size(), p, a), AttrStep::kAttr);
                    EXPECT_EQ(a.valueBegin, 10u);
                    EXPECT_EQ(a.valueEnd, 10u + n);
                    EXPECT_EQ(p, 11u + n);
                    const PartScan scan = ScanPartTags(part);
                    ASSERT_EQ(scan.tags.size(), 1u);
                    EXPECT_EQ(scan.tags[0].end, 12u + n + more.size());
                    EXPECT_EQ(scan.cutAt, SIZE_MAX);
                }
            }
        }
    }
}

TEST(Kf8TagScan, AValueLeftOpenRunsToThePartsEnd) {
    for (size_t n = 0; n <= 40; ++n) {
        SCOPED_TRACE(testing::Message() << "length " << n);
        // A '>' inside the open value does not end the tag.
        const std::string part = "<a title=\"" + Fill(n, n) + (n % 3 == 0 ? ">" : "");
        size_t p = 2;
        PartAttr a;
        ASSERT_EQ(ReadAttr(part.data(), part.size(), p, a), AttrStep::kAttr);
        EXPECT_EQ(a.valueBegin, 10u);
        EXPECT_EQ(a.valueEnd, part.size());
        EXPECT_EQ(p, part.size());
        const PartScan scan = ScanPartTags(part);
        EXPECT_TRUE(scan.tags.empty());
        EXPECT_EQ(scan.cutAt, 0u);
    }
}

// The word search equals the byte loop from every start in texts where
// quotes are rare, common and absent, and bytes of every value surround
// them (a byte above 0x80 or one less than the quote next to a match is
// what a borrow across bytes would misread).
TEST(Kf8TagScan, ClosingQuoteEqualsItsPlainForm) {
    std::mt19937 random(24);
    for (const char quote : {'"', '\''}) {
        for (const int quotesIn : {0, 3, 40, 255}) {
            for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{63}, size_t{300}}) {
                std::string text(n, '\0');
                for (char& c : text) {
                    const int r = static_cast<int>(random() % 256);
                    c = r < quotesIn ? quote : static_cast<char>(random() % 256 == 0 ? quote + 1 : random() % 256);
                }
                for (size_t from = 0; from <= n; ++from) {
                    SCOPED_TRACE(testing::Message() << "quote " << quote << ", " << n << " bytes, from " << from);
                    ASSERT_EQ(ClosingQuote(text.data(), n, from, quote), ClosingQuotePlain(text.data(), n, from, quote));
                }
            }
        }
    }
}

// The step for the usual attribute form equals ReadAttr's wherever it
// takes one: from every start of tag texts made of the bytes that end or
// separate names and values (random ones, and table cases that are the
// usual form but for one byte), cut at every length.
TEST(Kf8TagScan, UsualAttributeStepEqualsReadAttr) {
    const char kBytes[] = {' ', ' ', '\t', '\n', '=', '"', '\'', '>', '/', 'a', 'b', 'I', '\xC3', '\0'};
    std::vector<std::string> texts = {
        " class=\"para\">", " a='x'/>", " id=\"\">", "  class=\"x\">", "\tclass=\"x\">", " class =\"x\">",
        " class= \"x\">", " class=x>", " =\"x\">", " /=\"x\">", " class=\"x", " class=\"", " class=", " c",
        " a\"b=\"c\">", " a=\"b\"c=\"d\">", " a='b\"c'>", " a=\"b'c\">",
    };
    std::mt19937 random(7);
    for (int k = 0; k < 300; ++k) {
        std::string t(1 + random() % 14, ' ');
        for (char& c : t) c = kBytes[random() % sizeof kBytes];
        texts.push_back(t);
    }
    // The usual form is taken, so that the comparison below is made.
    size_t p = 0;
    PartAttr a;
    ASSERT_TRUE(ReadUsualAttr(texts[0].data(), texts[0].size(), p, a));
    EXPECT_EQ(p, texts[0].size() - 1);
    for (const std::string& full : texts) {
        for (size_t cut = 0; cut <= full.size(); ++cut) {
            const std::string text = full.substr(0, cut);
            for (size_t from = 0; from <= text.size(); ++from) {
                SCOPED_TRACE(testing::Message() << "\"" << text << "\" from " << from);
                size_t usualAt = from, plainAt = from;
                PartAttr usual, plain;
                usual.nameBegin = 99;
                if (!ReadUsualAttr(text.data(), text.size(), usualAt, usual)) {
                    EXPECT_EQ(usualAt, from);
                    EXPECT_EQ(usual.nameBegin, 99u);
                    continue;
                }
                ASSERT_EQ(ReadAttr(text.data(), text.size(), plainAt, plain), AttrStep::kAttr);
                EXPECT_EQ(usualAt, plainAt);
                EXPECT_EQ(usual.nameBegin, plain.nameBegin);
                EXPECT_EQ(usual.nameEnd, plain.nameEnd);
                EXPECT_TRUE(usual.hasValue && plain.hasValue);
                EXPECT_EQ(usual.valueBegin, plain.valueBegin);
                EXPECT_EQ(usual.valueEnd, plain.valueEnd);
            }
        }
    }
}

// The head runs from the first <head> to its own </head> and the body from
// the first <body> after it to its own </body>, however many heads and
// bodies stand inside them (a few, or more than the scan notes as it goes).
TEST(Kf8TagScan, HeadAndBodyEndAtTheirOwnClosingTags) {
    for (const size_t heads : {0, 2, 9}) {
        for (const size_t bodies : {0, 3, 12}) {
            SCOPED_TRACE(testing::Message() << heads << " heads and " << bodies << " bodies inside");
            std::string inHead, inBody;
            for (size_t k = 0; k < heads; ++k) inHead += k % 2 == 0 ? "<head></head>" : "<HEAD><head/></HEAD>";
            for (size_t k = 0; k < bodies; ++k) inBody += k % 2 == 0 ? "<body><p>b</p></body>" : "<Body/>";
            const std::string head = "<title>t</title>" + inHead;
            const std::string body = "<p class=\"c\">x</p>" + inBody + "<html></html>";
            const std::string part = "<?xml version=\"1.0\"?><html><head>" + head + "</head><body id=\"b\">" + body +
                                     "</body></html>";
            const PartScan scan = ScanPartTags(part);
            EXPECT_EQ(scan.cutAt, SIZE_MAX);
            ASSERT_NE(scan.htmlTag, SIZE_MAX);
            EXPECT_EQ(scan.tags[scan.htmlTag].begin, part.find("<html>"));
            EXPECT_EQ(part.substr(scan.headBegin, scan.headEnd - scan.headBegin), head);
            ASSERT_NE(scan.bodyTag, SIZE_MAX);
            EXPECT_EQ(scan.tags[scan.bodyTag].begin, part.find("<body id"));
            EXPECT_EQ(part.substr(scan.bodyBegin, scan.bodyEnd - scan.bodyBegin), body);
        }
    }
}

// Which tags without attributes the scan keeps, and which elements hide
// tags in their text, told by the tag's name in any case: a name one byte
// off (a prefix, a longer word, another name of the same length) is a
// plain tag. The tag after each one stands 0 to 3 bytes on, so that it is
// found right after the tag as well as by a search.
TEST(Kf8TagScan, TagsAreKeptAndTextIsRawByTheTagsName) {
    struct Case {
        const char* name;
        bool kept;  // an opening and a closing tag without attributes are kept
        bool raw;   // its text holds no tag
    };
    const Case cases[] = {
        {"html", true, false},     {"HTML", true, false},      {"Head", true, false},   {"bOdY", true, false},
        {"style", true, true},     {"STYLE", true, true},      {"title", false, true},  {"Title", false, true},
        {"script", false, true},   {"SCRIPT", false, true},    {"textarea", false, true}, {"TextArea", false, true},
        {"htm", false, false},     {"htmlx", false, false},    {"hear", false, false},  {"bodies", false, false},
        {"styles", false, false},  {"titl", false, false},     {"scripts", false, false}, {"textare", false, false},
        {"p", false, false},       {"div", false, false},      {"span", false, false},  {"table", false, false},
        {"strike", false, false},  {"textbook", false, false}, {"a", false, false},
    };
    for (const Case& c : cases) {
        for (size_t gap = 0; gap <= 3; ++gap) {
            const std::string name = c.name;
            const std::string between(gap, ' ');
            // The inner tag has an attribute: kept whenever it is seen.
            const std::string part = "<" + name + ">" + between + "<b x=\"1\">" + between + "</" + name + ">" + between +
                                     "<i y=\"2\">";
            SCOPED_TRACE(testing::Message() << "<" << name << ">, " << gap << " bytes between tags");
            const PartScan scan = ScanPartTags(part);
            EXPECT_EQ(scan.cutAt, SIZE_MAX);
            std::vector<size_t> begins;
            for (const PartTag& t : scan.tags) begins.push_back(t.begin);
            const size_t inner = name.size() + 2 + gap;
            const size_t closing = inner + 9 + gap;
            const size_t last = closing + name.size() + 3 + gap;
            std::vector<size_t> expected;
            if (c.kept) expected.push_back(0);
            if (!c.raw) expected.push_back(inner);
            if (c.kept) expected.push_back(closing);
            expected.push_back(last);
            EXPECT_EQ(begins, expected);
            ASSERT_FALSE(scan.tags.empty());
            EXPECT_EQ(scan.tags.back().end, part.size());
            EXPECT_EQ(scan.opaque.size(), c.raw ? 1u : 0u);
            if (c.raw && !scan.opaque.empty()) {
                EXPECT_EQ(scan.opaque[0].begin, 0u);
                EXPECT_EQ(scan.opaque[0].end, closing);
            }
        }
    }
}

}  // namespace
