// The conversion keeps bare positions instead of the anchor map (a book can
// name millions of them); both forms of the passes must give the same text.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "html/filepos_passes.h"

namespace {

std::string WithMap(std::string text) {
    FileposPatterns patterns;
    FileposAnchorMap anchors;
    CollectFileposAnchors(text, anchors, patterns);
    InsertFileposAnchors(text, anchors);
    return text;
}

std::string WithPositions(std::string text, FileposPositions* collected = nullptr) {
    FileposPatterns patterns;
    FileposPositions positions;
    CollectFileposAnchors(text, positions, patterns);
    if (collected != nullptr) *collected = positions;
    InsertFileposAnchors(text, positions);
    EXPECT_TRUE(positions.empty());
    return text;
}

TEST(FileposPositions, SameTextAsTheAnchorMap) {
    const std::string texts[] = {
        "",
        "<a filepos=0000000038>Next</a><p>x</p><h1>T</h1>",
        "<a filepos=5>x</a><a filepos=5>y</a><p filepos='3'>z</p><a FILEPOS=\"0\">",
        "<a filepos=99999999999999>beyond every text</a><a filepos=2147483647>",
        "<a filepos=12>exactly the end<a filepos=0000000040>",
        "<a filepos=1 unclosed <a filepos=2> x",
    };
    for (const std::string& t : texts) EXPECT_EQ(WithPositions(t), WithMap(t)) << t;

    // Random tags and positions over a text long enough to hold them.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::string t;
        while (t.size() < 4000) {
            const uint32_t pick = rng() % 4;
            if (pick == 0) t += "<a filepos=" + std::to_string(rng() % 5000) + ">";
            else if (pick == 1) t += "<p filepos='" + std::to_string(rng() % 300) + "'>";
            else t += std::string(1 + rng() % 20, static_cast<char>('a' + rng() % 26));
        }
        EXPECT_EQ(WithPositions(t), WithMap(t)) << "round " << round;
    }
}

TEST(FileposPositions, CollectedAscendingAndUnique) {
    FileposPositions got;
    WithPositions("<a filepos=9>x<a filepos=3><a filepos=9><a filepos=3><p filepos=0>", &got);
    EXPECT_EQ(got, (FileposPositions{0, 3, 9}));
}

}  // namespace
