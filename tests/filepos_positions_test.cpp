// The anchor passes keep bare positions (a book can name millions of them);
// they must give the text that a plain search of the whole text, followed by
// one insertion per named position, gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include <boost/regex.hpp>

#include "html/filepos_passes.h"

namespace {

// Holds the collecting and inserting passes to a simple model of them. WithReference finds the
// tags with a regular expression, keeps one anchor per position in a map and inserts them one at a
// time; WithPositions runs the real passes, and both must give the same text. The last test looks
// at the collected list itself, which the text alone would not show.
std::string WithReference(std::string text) {
    const boost::regex anchor(R"(<[^<>]+filepos=['"]{0,1}(\d+)[^<>]*>)", boost::regex::perl | boost::regex::icase);
    std::map<int32_t, std::string> anchors;
    boost::smatch m;
    auto at = text.cbegin();
    while (boost::regex_search(at, text.cend(), m, anchor)) {
        long long value = 0;
        for (char d : m[1].str()) {
            value = value * 10 + (d - '0');
            if (value > INT32_MAX) break;
        }
        const int32_t position = value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
        anchors[position] = "<a id=\"filepos" + std::to_string(position) + "\"></a>";
        at = m[0].second;
    }
    const size_t length = text.size();
    // Going from the highest position down means that an insertion never moves the bytes that
    // lower positions refer to. The search has to be over by now, because inserting invalidates
    // its iterators.
    for (auto it = anchors.rbegin(); it != anchors.rend(); ++it) {
        // The limit is the length before any insertion; a position equal to it has no byte to
        // stand before and is dropped.
        if (static_cast<size_t>(it->first) < length) text.insert(static_cast<size_t>(it->first), it->second);
    }
    return text;
}

std::string WithPositions(std::string text, FileposPositions* collected = nullptr) {
    FileposPositions positions;
    CollectFileposAnchors(text.data(), text.size(), positions);
    // The copy is taken before the insertion, which empties the list.
    if (collected != nullptr) *collected = positions;
    InsertFileposAnchors(text, positions);
    EXPECT_TRUE(positions.empty());
    return text;
}

TEST(FileposPositions, SameTextAsAPlainSearchAndInsertion) {
    const std::string texts[] = {
        "",
        "<a filepos=0000000038>Next</a><p>x</p><h1>T</h1>",
        "<a filepos=5>x</a><a filepos=5>y</a><p filepos='3'>z</p><a FILEPOS=\"0\">",
        "<a filepos=99999999999999>beyond every text</a><a filepos=2147483647>",
        "<a filepos=12>exactly the end<a filepos=0000000040>",
        "<a filepos=1 unclosed <a filepos=2> x",
    };
    for (const std::string& t : texts) EXPECT_EQ(WithPositions(t), WithReference(t)) << t;

    // Random tags and positions over a text long enough to hold them.
    std::mt19937 rng(7);
    // Positions up to 4999 in texts of little more than 4000 bytes fall inside words, inside tags
    // and past the end; the p tags draw from only 300 values, which makes repeats likely.
    for (int round = 0; round < 20; ++round) {
        std::string t;
        while (t.size() < 4000) {
            const uint32_t pick = rng() % 4;
            if (pick == 0) t += "<a filepos=" + std::to_string(rng() % 5000) + ">";
            else if (pick == 1) t += "<p filepos='" + std::to_string(rng() % 300) + "'>";
            else t += std::string(1 + rng() % 20, static_cast<char>('a' + rng() % 26));
        }
        EXPECT_EQ(WithPositions(t), WithReference(t)) << "round " << round;
    }
}

TEST(FileposPositions, CollectedAscendingAndUnique) {
    FileposPositions got;
    WithPositions("<a filepos=9>x<a filepos=3><a filepos=9><a filepos=3><p filepos=0>", &got);
    // The parentheses keep the commas within the braces from splitting the macro's arguments.
    EXPECT_EQ(got, (FileposPositions{0, 3, 9}));
}

}  // namespace
