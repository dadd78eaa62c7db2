// The check that a default page is its keep page but for the protection:
// it accepts exactly the changes the protection makes, and refuses any other.
#include <gtest/gtest.h>

#include <string>

#include "support/html_checks.h"
#include "support/page_protection.h"

namespace {

// A pair of page texts and the expected verdict. Page completes both texts before the checker
// compares them, so the cases spell out only what follows the shared prologue.
struct PairCase {
    const char* name;
    std::string keep;   // after the prologue
    std::string block;  // after the prologue; @P@ stands for the policy
    bool accepted;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

// Takes its text by value and edits that copy. Only the first marker is replaced, which is why the
// PolicyTwice case appends the policy text itself for its second copy.
std::string Page(std::string text) {
    const size_t at = text.find("@P@");
    if (at != std::string::npos) text.replace(at, 3, testbook::kPolicyMeta);
    return testbook::kHtmlPrologue + text;
}

class PageProtectionTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(PageProtectionTest, AcceptsOnlyTheProtection) {
    const PairCase& c = GetParam();
    std::string why;
    // The checker can put its reason in the string, which is printed if the verdict is not the
    // expected one.
    EXPECT_EQ(testbook::OnlyProtectionDiffers(Page(c.keep), Page(c.block), why), c.accepted) << why;
}

// Several refused pairs sit close to an accepted one. The policy may stand right after the head
// tag but not between the html and head tags. Renaming src on an iframe passes, while renaming alt
// on an img does not. A backslash put into a closing tag is accepted inside a stylesheet and
// refused in ordinary markup.
INSTANTIATE_TEST_SUITE_P(
    Pairs, PageProtectionTest,
    ::testing::Values(
        PairCase{"PolicyFirst", "<html><p>x</p>", "@P@<html><p>x</p>", true},
        PairCase{"PolicyAfterDoctype", " <!-- c --><!DOCTYPE html>\n<html>", " <!-- c --><!DOCTYPE html>\n@P@<html>", true},
        PairCase{"PolicyInNewerHead", "\n<html xmlns=\"x\">\n<head><title>", "\n<html xmlns=\"x\">\n<head>@P@<title>", true},
        PairCase{"Renames", "<iframe src=\"//x\"><form action=a:b><meta http-equiv=refresh>",
                 "@P@<iframe data-src=\"//x\"><form data-action=a:b><meta data-http-equiv=refresh>", true},
        PairCase{"StylesheetEscapes", "<style>/*<![CDATA[*/a</STYLE x]]]]><![CDATA[>/*]]>*/</style>",
                 "@P@<style>/*<![CDATA[*/a<\\/STYLE x]]\\>/*]]>*/</style>", true},
        PairCase{"NoPolicy", "<html>", "<html>", false},
        PairCase{"PolicyTwice", "<html>", "@P@<html>" + std::string(testbook::kPolicyMeta), false},
        PairCase{"PolicyAfterMarkup", "<html><head>", "<html>@P@<head>", false},
        PairCase{"PolicyAfterText", "Chapter", "Chap@P@ter", false},
        PairCase{"OtherAttributeRenamed", "<img alt=x>", "@P@<img data-alt=x>", false},
        PairCase{"TextChanged", "<p>x</p>", "@P@<p>y</p>", false},
        PairCase{"TextDropped", "<p>xy</p>", "@P@<p>x</p>", false},
        PairCase{"TextAdded", "<p>x</p>", "@P@<p>x</p>z", false},
        PairCase{"OtherEscape", "</p>", "@P@<\\/p>", false}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

}  // namespace
