// Edits applied inside the text's own memory give what applying them to a
// copy gives, wherever the text stands in its room and whether the edits
// grow or shrink it; a result that does not fit leaves everything as it was.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "html/edits_in_place.h"
#include "support/filepos_plain.h"

namespace {

TEST(EditsInPlace, GiveWhatACopyGives) {
    std::mt19937 random(22);
    for (int round = 0; round < 3000; ++round) {
        const size_t size = random() % 64;
        std::string text;
        for (size_t i = 0; i < size; ++i) text += static_cast<char>('a' + random() % 26);
        std::vector<TextEdit> edits;
        for (size_t p = 0; p < size;) {
            const size_t open = p + random() % 8;
            if (open > size) break;
            const size_t length = random() % 6;
            const size_t end = open + length > size ? size : open + length;
            edits.push_back({open, end, std::string(random() % 9, static_cast<char>('A' + round % 26))});
            p = end + 1;
        }
        const std::string expected = testbook::EditsApplied(text, edits);
        const size_t at = random() % 16;
        const size_t room = at + size + random() % 24;
        std::string buffer(room, '#');
        buffer.replace(at, size, text);
        const std::string before = buffer;
        size_t newAt = 0, newSize = 0;
        if (ApplyEditsInPlace(&buffer[0], room, at, size, edits, newAt, newSize)) {
            ASSERT_LE(newAt + newSize, room);
            ASSERT_EQ(buffer.substr(newAt, newSize), expected) << "round " << round;
        } else {
            // Room for the text and every edit's growth is always enough.
            size_t growth = 0;
            for (const TextEdit& e : edits) {
                if (e.text.size() > e.end - e.open) growth += e.text.size() - (e.end - e.open);
            }
            ASSERT_LT(room, at + size + growth) << "round " << round;
            ASSERT_EQ(buffer, before);
        }
    }
}

TEST(EditsInPlace, RefusesWhatDoesNotFit) {
    std::string buffer = "<img recindex=1>";
    size_t newAt = 0, newSize = 0;
    const std::vector<TextEdit> grow = {{0, buffer.size(), "<img src=\"a_files/image_1.jpg\" />"}};
    EXPECT_FALSE(ApplyEditsInPlace(&buffer[0], buffer.size(), 0, buffer.size(), grow, newAt, newSize));
    EXPECT_EQ(buffer, "<img recindex=1>");
    const std::vector<TextEdit> shrink = {{0, buffer.size(), "<i/>"}};
    ASSERT_TRUE(ApplyEditsInPlace(&buffer[0], buffer.size(), 0, buffer.size(), shrink, newAt, newSize));
    EXPECT_EQ(buffer.substr(newAt, newSize), "<i/>");
}

}  // namespace
