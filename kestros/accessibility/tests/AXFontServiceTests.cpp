// The font service: faces by their own or their family's name, and the names they are shown by.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kestros/accessibility/AXFontService.h"

namespace kestros::accessibility {
namespace {

TEST(AXFontServiceTest, FacesAreFoundByFaceOrFamilyName) {
    struct Case {
        const char* name;
        const char* family;
        const char* display;
    };
    const Case cases[] = {
        {"CorvelSans-Medium", "Corvel Sans", "Corvel Sans Medium"},
        {"Corvel Sans", "Corvel Sans", "Corvel Sans"},  // a family: its first face, shown by the family's name
        {".CorvelUI-Bold", ".Corvel UI", ".Corvel UI Bold"},
        {"Marrowby-SerifItalic", "Marrowby Serif", "Marrowby Serif Italic"},
    };
    for (const auto& c : cases) {
        auto font = AXFont::fontWithName(c.name, 10);
        ASSERT_TRUE(font.has_value()) << c.name;
        EXPECT_EQ(font->familyName(), c.family) << c.name;
        EXPECT_EQ(font->displayName(), c.display) << c.name;
        EXPECT_EQ(font->pointSize(), 10) << c.name;
    }
}

TEST(AXFontServiceTest, UnknownNamesAndBadSizesMakeNoFont) {
    EXPECT_FALSE(AXFont::fontWithName("Nowhere Grotesk", 10).has_value());
    EXPECT_FALSE(AXFont::fontWithName("", 10).has_value());
    EXPECT_FALSE(AXFont::fontWithName("corvel sans", 10).has_value());  // names are exact
    for (double size : {0.0, -4.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_FALSE(AXFont::fontWithName("Corvel Sans", size).has_value()) << size;
}

}  // namespace
}  // namespace kestros::accessibility
