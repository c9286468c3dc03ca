/*
 * Draws map icons through the shared icon managers and examines sizes, colours and single pixels.
 * Style attributes select the colours and the mark, while size class, scale, format and the form
 * flags shape the image. Requests that cannot be met give an empty result, so the tests assert an
 * image before reading its pixels.
 */
#include <gtest/gtest.h>

#include "kestros/maps/IconManager.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::maps {
namespace {

class IconManagerTest : public testing::DeviceTest {
protected:
    // One shared instance serves every test in the class, so a test must not rely on it being
    // fresh.
    IconManager& icons() { return IconManager::sharedManager(); }
    // The pixel at a point of an image drawn at scale 2.
    static uint32_t pixelAt(const ui::Image& image, double x, double y) {
        // Converts points to pixels by truncation: point (15, 3) at scale 2 is pixel (30, 6).
        // Pixels are packed with alpha in the top byte, then red, green and blue.
        return image.surface().at(int(x * image.scale()), int(y * image.scale()));
    }
};

const StyleAttributes kCafe({{kStyleAttributeGroup, 3}, {kStyleAttributeGlyph, 41}});

TEST_F(IconManagerTest, StyleGroupGivesColoursAndAnIconOfTheSizeClass) {
    auto fill = icons().newFillColorForStyleAttributes(kCafe, 2);
    ASSERT_TRUE(fill);
    EXPECT_EQ(icons().newGlyphColorForStyleAttributes(kCafe, 2), ui::Color::whiteColor());

    // After the style come size class 4, scale 2 and format 1, with both form flags off. The
    // 30-point size at scale 2 makes a surface 60 pixels wide.
    auto image = icons().imageForStyleSizeForScaleFormatTransparentTransitMode(kCafe, 4, 2, 1, false, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (ui::Size{30, 30}));
    EXPECT_EQ(image->surface().width, 60);
    // Inside the disc, away from the mark: the fill colour, opaque.
    const uint32_t disc = pixelAt(*image, 15, 3);
    EXPECT_EQ(disc >> 24, 0xffu);
    EXPECT_EQ((disc >> 16) & 0xff, uint32_t(std::lround(fill->red * 255)));
    // The corner lies outside the disc.
    EXPECT_EQ(pixelAt(*image, 0.5, 0.5) >> 24, 0u);

    // The last flag asks for the larger in-car form: 45 points instead of 30 for the same size
    // class.
    auto car = icons().imageForStyleSizeForScaleFormatTransparentTransitModeIsDashlink(kCafe, 4, 2, 1, false, false, true);
    ASSERT_TRUE(car);
    EXPECT_EQ(car->size(), (ui::Size{45, 45}));
}

TEST_F(IconManagerTest, TransparentAndTransitFormsDifferFromThePlainOne) {
    auto plain = icons().imageForStyleSizeForScaleFormatTransparentTransitMode(kCafe, 4, 2, 1, false, false);
    auto transparent = icons().imageForStyleSizeForScaleFormatTransparentTransitMode(kCafe, 4, 2, 1, true, false);
    auto transit = icons().imageForStyleSizeForScaleFormatTransparentTransitMode(kCafe, 4, 2, 1, false, true);
    ASSERT_TRUE(plain && transparent && transit);
    EXPECT_EQ(pixelAt(*transparent, 15, 3) >> 24, 0u);  // no disc
    EXPECT_NE(pixelAt(*transparent, 15, 15) >> 24, 0u);  // the mark
    // At the same point of the disc the transit form has less red than the plain one, so its fill
    // is darker there.
    EXPECT_LT((pixelAt(*transit, 15, 3) >> 16) & 0xff, (pixelAt(*plain, 15, 3) >> 16) & 0xff);

    // Only the glyph number differs from kCafe, so any difference in the pixels comes from the
    // mark.
    auto otherGlyph = icons().imageForStyleSizeForScaleFormatTransparentTransitMode(
        StyleAttributes({{kStyleAttributeGroup, 3}, {kStyleAttributeGlyph, 42}}), 4, 2, 1, false, false);
    ASSERT_TRUE(otherGlyph);
    EXPECT_NE(otherGlyph->surface().pixels, plain->surface().pixels);
}

// Each row with a style group spoils one value of an otherwise valid request. Group 0 is treated
// like a missing group, and size class and scale are bounded at both ends.
TEST_F(IconManagerTest, NoIconWithoutAGroupOrForAnUnusableRequest) {
    struct Case {
        const char* name;
        StyleAttributes style;
        int32_t sizeClass;
        double scale;
        int32_t format;
    };
    const Case cases[] = {
        {"no style", StyleAttributes(), 4, 2, 1},
        {"group 0", StyleAttributes({{kStyleAttributeGroup, 0}}), 4, 2, 1},
        {"size class 0", kCafe, 0, 2, 1},
        {"size class 7", kCafe, 7, 2, 1},
        {"scale 0", kCafe, 4, 0, 1},
        {"scale 9", kCafe, 4, 9, 1},
        {"format 2", kCafe, 4, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(icons().imageForStyleSizeForScaleFormatTransparentTransitMode(c.style, c.sizeClass, c.scale,
                                                                                   c.format, false, false));
    }
    EXPECT_FALSE(icons().newFillColorForStyleAttributes(StyleAttributes(), 2));
    EXPECT_FALSE(icons().newGlyphColorForStyleAttributes(StyleAttributes(), 2));
}

// Group 9 pairs a dark, partly transparent fill with a tinted glyph, unlike the white glyph of
// group 3. The bounds are loose so that small changes of shade pass.
TEST_F(IconManagerTest, DarkHalfClearFillHasAColouredGlyph) {
    const StyleAttributes dark({{kStyleAttributeGroup, 9}});
    auto fill = icons().newFillColorForStyleAttributes(dark, 2);
    auto glyph = icons().newGlyphColorForStyleAttributes(dark, 2);
    ASSERT_TRUE(fill && glyph);
    EXPECT_LT(fill->alpha, 1.0);
    EXPECT_LT(fill->red, 0.2);
    EXPECT_GT(glyph->red, 0.5);
    EXPECT_LT(glyph->green, 1.0);
}

TEST_F(IconManagerTest, RendererDrawsTheNamedMarksOnly) {
    auto& renderer = RendererIconManager::sharedManager();
    for (const char* name : {"MyFavorites", "MyHome", "MyWork"}) {
        auto icon = renderer.imageForName(name, 3);
        ASSERT_TRUE(icon) << name;
        EXPECT_EQ(icon->scale, 3);
        // 30 points at scale 3 make 90 pixels.
        EXPECT_EQ(icon->bitmap.width, 90);
    }
    // Different pixels show that each name has its own mark and not a common placeholder.
    EXPECT_NE(renderer.imageForName("MyHome", 2)->bitmap.pixels, renderer.imageForName("MyWork", 2)->bitmap.pixels);
    EXPECT_FALSE(renderer.imageForName("Close", 2));
    EXPECT_FALSE(renderer.imageForName("MyHome", 0));
}

}  // namespace
}  // namespace kestros::maps
