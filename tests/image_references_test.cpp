// The image reference pass over the final HTML text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "html/picture_references.h"
#include "support/book_writer.h"

namespace {

template <size_t N>
std::string Bytes(const char (&s)[N]) {
    return std::string(s, N - 1);
}

class ImageReferencesTest : public ::testing::Test {
protected:
    // The text with every picture reference edit applied.
    std::string Rewritten(const std::string& html, const std::vector<std::string>& names) {
        std::string out;
        size_t kept = 0;
        for (const TextEdit& edit : PictureReferenceEdits(html.data(), html.size(), names)) {
            EXPECT_GE(edit.open, kept);
            EXPECT_LT(edit.open, edit.end);
            out.append(html, kept, edit.open - kept);
            out += edit.text;
            kept = edit.end;
        }
        return out.append(html, kept, std::string::npos);
    }
};

const std::vector<std::string> kThree = {"b_files/image_0.jpg", "b_files/image_1.gif", "b_files/image_2.png"};
const std::vector<std::string> kNoCover = {"", "b_files/image_1.jpg", "b_files/image_2.gif"};

TEST_F(ImageReferencesTest, Tags) {
    const struct {
        std::string html;
        const std::vector<std::string>& names;
        std::string written;
    } cases[] = {
        {"<p><img recindex=\"00002\"></p>", kThree, "<p><img src=\"b_files/image_2.png\" /></p>"},
        {"<IMG ALT=\"x\" RECINDEX=00001 WIDTH=10>", kThree, "<img src=\"b_files/image_1.gif\" />"},
        {"<img align=\"left\" recindex='00001' height=\"9\"/>", kThree, "<img src=\"b_files/image_1.gif\" />"},
        {"< img\trecindex=2>", kThree, "<img src=\"b_files/image_2.png\" />"},
        {"<img recindex=\"00003\">", kThree, "<img src=\"\" />"},
        {"<img recindex=\"00009\">", kThree, "<img src=\"\" />"},
        {"<img recindex=99999999999>", kThree, "<img src=\"\" />"},
        {"<img recindex=\"00000\">", kThree, "<img src=\"b_files/image_0.jpg\" />"},
        {"<img recindex=\"00000\">", kNoCover, "<img src=\"\" />"},
        {"<img src=\"a.jpg\">", kThree, "<img src=\"a.jpg\">"},
        {"<img\nrecindex=1>", kThree, "<img\nrecindex=1>"},
        {"<  img recindex=1>", kThree, "<  img recindex=1>"},
        {"<imgx recindex=1>", kThree, "<imgx recindex=1>"},
        {"<img recindex=>", kThree, "<img recindex=>"},
        {"<img recindex=1", kThree, "<img recindex=1"},
        // Cover tags: one blank on each side of a lower-case "image".
        {"< image href=\"x\">", kThree, "<img src=\"b_files/image_0.jpg\" />"},
        {"<\timage\thref=\"x\">", kThree, "<img src=\"b_files/image_0.jpg\" />"},
        {"< image href=\"x\">", kNoCover, "<img src=\"invalid.jpg\" />"},
        {"<image href=\"x\">", kThree, "<image href=\"x\">"},
        {"< IMAGE href=\"x\">", kThree, "< IMAGE href=\"x\">"},
        {"< image>", kThree, "< image>"},
        {"<p class=image>", kThree, "<p class=image>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Rewritten(c.html, c.names), c.written) << c.html;
}

TEST_F(ImageReferencesTest, EmptyListHasNoEntryZero) {
    EXPECT_EQ(Rewritten("<img recindex=0>< image x>", {}), "<img src=\"\" /><img src=\"invalid.jpg\" />");
}

TEST_F(ImageReferencesTest, WholeFileIsSearched) {
    // A tag across the first 1023-byte boundary, and zero bytes before the
    // tags: every tag is rewritten and every byte kept.
    std::string html(1015, 'x');
    html += "<img recindex=\"00001\">";
    html += Bytes("<p>\0\0</p>< image a><img recindex=2>\0tail");
    std::string expected(1015, 'x');
    expected += "<img src=\"b_files/image_1.gif\" />";
    expected += Bytes("<p>\0\0</p><img src=\"b_files/image_0.jpg\" /><img src=\"b_files/image_2.png\" />\0tail");
    EXPECT_EQ(Rewritten(html, kThree), expected);
}

TEST_F(ImageReferencesTest, FileWithoutTagsIsWrittenBackByteForByte) {
    std::mt19937 random(7);
    std::string html(3 << 20, '\0');
    for (char& c : html) c = static_cast<char>(random());
    EXPECT_TRUE(Rewritten(html, kThree) == html);
}

// A name as the src attribute holds it: '%' first, so that no escape is
// escaped again.
// Every byte that could end a quoted value or a CSS string, start a
// reference or an escape, or end the path, as %XX.
std::string Escaped(const std::string& name) {
    static const char kEscaped[] = "\"'()<>&\\%#?:[]^`{|}";
    std::string out;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || strchr(kEscaped, c) != nullptr) {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// A plain search of the whole text, each search going on where the previous
// match ended: the prefiltered pass must agree with it.
std::string ReferencePass(const std::string& html, const std::vector<std::string>& names) {
    const boost::regex image(R"(<[ \t]{0,1}img[ \t][^<>]*(recindex=['"]{0,1}(\d+))[^<>]*>)",
                             boost::regex::perl | boost::regex::icase);
    const boost::regex cover(R"(<[ \t]image[ \t][^<>]*>)", boost::regex::perl);
    std::string first;
    boost::smatch m;
    auto at = html.cbegin();
    while (boost::regex_search(at, html.cend(), m, image)) {
        first.append(at, m[0].first);
        const std::string digits = m[2].str();
        const size_t start = digits.find_first_not_of('0');
        const std::string value = start == std::string::npos ? "0" : digits.substr(start);
        const size_t k = value.size() > 9 ? names.size() : std::stoul(value);
        first += "<img src=\"" + Escaped(k < names.size() ? names[k] : std::string()) + "\" />";
        at = m[0].second;
    }
    first.append(at, html.cend());
    const std::string coverName = !names.empty() && !names[0].empty() ? names[0] : "invalid.jpg";
    std::string second;
    auto from = first.cbegin();
    while (boost::regex_search(from, first.cend(), m, cover)) {
        second.append(from, m[0].first);
        second += "<img src=\"" + Escaped(coverName) + "\" />";
        from = m[0].second;
    }
    return second.append(from, first.cend());
}

TEST_F(ImageReferencesTest, SameMatchesAsAPlainSearch) {
    const std::vector<std::string> tokens = {"<",   ">",  " ",   "\t", "\n", "img",  "IMG",  "image",
                                             "recindex=", "RecIndex=", "'", "\"", "0",  "1",    "2",
                                             "007", "x",  "src=", "<img ", "< image ", "", "\xE9"};
    std::mt19937 random(99);
    for (int round = 0; round < 3000; ++round) {
        std::string html;
        const int n = 1 + static_cast<int>(random() % 30);
        for (int i = 0; i < n; ++i) {
            const std::string& t = tokens[random() % tokens.size()];
            html += t.empty() ? std::string(1, '\0') : t;
        }
        // Names are used as they stand, even when they hold a cover tag.
        static const std::vector<std::string> kOdd = {"c< image x>&#", "a<b?%\"", "< image\t>&amp;"};
        const std::vector<std::string>& names = round % 3 == 0 ? kThree : (round % 3 == 1 ? kNoCover : kOdd);
        ASSERT_EQ(Rewritten(html, names), ReferencePass(html, names)) << html;
    }
}

// The file is rewritten over itself: the new text may run ahead of the old
// one by far (long names) or fall behind it (short ones).
TEST_F(ImageReferencesTest, LargeFilesGrowingAndShrinking) {
    std::mt19937 random(5);
    std::string html;
    while (html.size() < (3 << 20)) {
        html.append(static_cast<size_t>(random() % 200), 'x');
        html += (random() % 7 == 0) ? "< image a>" : "<img recindex=\"0000" + std::to_string(random() % 4) + "\">";
        if (random() % 50 == 0) html.push_back('\0');
    }
    const std::vector<std::string> longNames = {std::string(300, 'c'), std::string(500, 'a'), std::string(400, 'b')};
    const std::vector<std::string> shortNames = {"c", "a", "b"};
    for (const auto* names : {&longNames, &shortNames, &kThree}) {
        const std::string expected = ReferencePass(html, *names);
        EXPECT_TRUE(Rewritten(html, *names) == expected) << names->at(1).size();
    }
}

TEST_F(ImageReferencesTest, PathologicalFiles) {
    const size_t size = 16 << 20;
    {
        const std::string html(size, '<');
        EXPECT_TRUE(Rewritten(html, kThree) == html);
    }
    {
        std::string html;
        while (html.size() < size) html += "<img recindex=1 < image ";
        EXPECT_TRUE(Rewritten(html, kThree) == html);
        html += ">";  // closes the last cover tag only
        const std::string out = Rewritten(html, kThree);
        const size_t kept = html.size() - 9;
        EXPECT_TRUE(out.compare(0, kept, html, 0, kept) == 0);
        EXPECT_EQ(out.substr(kept), "<img src=\"b_files/image_0.jpg\" />");
    }
}

}  // namespace
