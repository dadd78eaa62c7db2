// The picture and cover edits over the final text, as bytes: where each
// edit lies and what it holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/picture_references.h"

namespace {

// The expected and actual edits are both held in this type, so that EXPECT_EQ can compare them
// with the == below and show a mismatch through the << below.
struct Edit {
    // Byte offsets into the text, end exclusive: a 10-byte tag at 24 is {24, 34}.
    size_t open, end;
    std::string text;
    bool operator==(const Edit& o) const { return open == o.open && end == o.end && text == o.text; }
};

// GoogleTest finds this by argument-dependent lookup, so a failure shows offsets and replacement
// text, not raw object bytes.
std::ostream& operator<<(std::ostream& os, const Edit& e) {
    return os << "[" << e.open << "," << e.end << ") " << e.text;
}

struct EditCase {
    const char* name;
    std::string text;
    // Indexed from zero by recindex; the cover tag takes the first entry.
    std::vector<std::string> names;
    std::vector<Edit> edits;
};

// Keeps the test log to the case's name.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class PictureEditsTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(PictureEditsTest, Edits) {
    const EditCase& c = GetParam();
    std::vector<Edit> got;
    // The vectors are compared element by element, so the order of the edits counts as well as
    // their number: expected lists run in text order.
    for (const TextEdit& e : PictureReferenceEdits(c.text.data(), c.text.size(), c.names)) {
        got.push_back({e.open, e.end, e.text});
    }
    EXPECT_EQ(got, c.edits);
}

// With this list recindex 1 gives image_2.gif, the second name, and the cover tag gives
// image_1.jpg.
const std::vector<std::string> kNames = {"b_files/image_1.jpg", "b_files/image_2.gif"};

// In PictureAndCover the 22-byte img tag starts after "x", giving [1,23); "y" is at 23, so the
// cover tag is [24,34). An index past the list gives an empty src, while a missing or empty first
// name gives the cover invalid.jpg. Case names become test names, so each must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    PictureReferences, PictureEditsTest,
    ::testing::Values(
        EditCase{"PictureAndCover", "x<img recindex=\"00001\">y< image a>", kNames,
                 {{1, 23, "<img src=\"b_files/image_2.gif\" />"}, {24, 34, "<img src=\"b_files/image_1.jpg\" />"}}},
        EditCase{"LastRecindexCounts", "<img recindex=0 recindex=1>", kNames,
                 {{0, 27, "<img src=\"b_files/image_2.gif\" />"}}},
        EditCase{"OutOfTheList", "<img recindex=2><img recindex=99999999999>", kNames,
                 {{0, 16, "<img src=\"\" />"}, {16, 42, "<img src=\"\" />"}}},
        EditCase{"NoListNoCover", "<img recindex=0>< image a>", {},
                 {{0, 16, "<img src=\"\" />"}, {16, 26, "<img src=\"invalid.jpg\" />"}}},
        EditCase{"EmptyCoverName", "< image a>", {"", "b_files/image_1.jpg"}, {{0, 10, "<img src=\"invalid.jpg\" />"}}},
        EditCase{"EscapedNames", "<img recindex=1>< image a>", {"Q&A?_files/%1.jpg", "C# \"x\"_files/image_1.jpg"},
                 {{0, 16, "<img src=\"C%23 %22x%22_files/image_1.jpg\" />"},
                  {16, 26, "<img src=\"Q%26A%3F_files/%251.jpg\" />"}}},
        // A name holding a cover tag stays a name: its '<' and '>' are
        // escaped, so the cover pass finds no tag in it.
        EditCase{"CoverTagInAName", "<img recindex=1>", {"c.jpg", "< image x>.jpg"},
                 {{0, 16, "<img src=\"%3C image x%3E.jpg\" />"}}},
        EditCase{"NoTags", "<p>image recindex=1</p><img src=a.jpg>", kNames, {}}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

}  // namespace
