// The tag scan of the newer format's parts: a quoted attribute value ends at
// the first byte equal to its own quote, whatever its length, its bytes and
// where the part ends (the search reads a word at a time where it can).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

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

}  // namespace
