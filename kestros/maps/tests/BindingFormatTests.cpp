/*
 * Checks how named placeholders in braces are replaced, both in plain format strings and in
 * attributed text. The attributed cases compare runs, since a replacement may differ in look from
 * the text around it.
 */
#include <gtest/gtest.h>

#include "kestros/maps/BindingFormat.h"

namespace kestros::maps {
namespace {

using ui::AttributedString;
using ui::Color;
using ui::TextAttributes;

// A name without a replacement and a brace without its partner both stay as literal text, so an
// odd format passes through rather than failing.
TEST(BindingFormatTest, PlaceholdersTakeTheirReplacementsAndTheRestStaysAsWritten) {
    struct Case {
        std::string format;
        std::string expected;
    } cases[] = {
        {"From {name}", "From Harbour Café"},
        {"{name}{name}", "Harbour CaféHarbour Café"},
        {"{other} and {name", "{other} and {name"},
        {"{} {na me} }{", "{} {na me} }{"},
        {"", ""},
    };
    BindingReplacements replacements{{"name", AttributedString("Harbour Café")}};
    for (const auto& c : cases)
        EXPECT_EQ(attributedStringWithBindingFormat(c.format, replacements, {}).string(), c.expected) << c.format;
}

TEST(BindingFormatTest, ReplacementsKeepTheirAttributesAndFillTheRestFromTheDefaults) {
    TextAttributes grey{std::nullopt, Color{0.5, 0.5, 0.5, 1}, -0.5};
    TextAttributes white{std::nullopt, Color{1, 1, 1, 1}};
    AttributedString text("From {name}", grey);
    auto out = attributedStringByApplyingBindingFormatReplacements(text, {{"name", AttributedString("Quay", white)}});
    // The checks below index both runs, so a wrong count has to end the test here.
    ASSERT_EQ(out.runs().size(), 2u);
    EXPECT_EQ(out.runs()[0].text, "From ");
    EXPECT_EQ(out.runs()[0].attributes, grey);
    EXPECT_EQ(out.runs()[1].text, "Quay");
    EXPECT_EQ(out.runs()[1].attributes.color, white.color);
    EXPECT_EQ(out.runs()[1].attributes.kern, -0.5);  // from the placeholder's run

    TextAttributes defaults{std::nullopt, std::nullopt, 1.0};
    // The defaults' kern of 1.0 beats the -0.5 of the placeholder's run, while the colour, absent
    // from both the replacement and the defaults, comes from that run.
    auto withDefaults =
        attributedStringByApplyingBindingFormatReplacements(text, {{"name", AttributedString("Quay")}}, defaults);
    ASSERT_EQ(withDefaults.runs().size(), 2u);
    EXPECT_EQ(withDefaults.runs()[1].attributes.kern, 1.0);
    EXPECT_EQ(withDefaults.runs()[1].attributes.color, grey.color);
}

}  // namespace
}  // namespace kestros::maps
