// Backdrop settings: the blur radius is in points, the grey goes over the colour as far as each
// pixel covers, and what is not asked for is not done.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kestros/ui/BackdropSettings.h"
#include "kestros/ui/Blur.h"

namespace kestros::ui {
namespace {

// One white pixel in the exact middle of opaque black. Any blur changes this picture, so equal
// pixels prove that none was done.
Surface dot() {
    auto s = Surface::make(15, 15, 0xFF000000u);
    s.pixels[7 * 15 + 7] = 0xFFFFFFFFu;
    return s;
}

TEST(BackdropSettingsTest, TheBlurRadiusIsInPointsAndTheTintGoesOverTheColour) {
    auto settings = BackdropSettings::settingsForPrivateStyle(2010);
    EXPECT_EQ(settings->style(), 2010);
    // The style number brings no blur or tint of its own, so the results below come from the
    // values set here.
    EXPECT_EQ(settings->blurRadius(), 0);
    EXPECT_EQ(settings->grayscaleTintAlpha(), 0);
    settings->setBlurRadius(1);
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        auto image = Image::fromSurface(dot(), scale);
        auto out = settings->applyToImage(*image);
        // One point is one pixel at scale 1 and two at scale 2, so the radius passed to the plain
        // blur equals the scale.
        EXPECT_EQ(out->surface().pixels, blurSurface(dot(), int(scale)).pixels);
        EXPECT_EQ(out->scale(), scale);
        EXPECT_EQ(out->size(), image->size());
    }

    // Pixels are premultiplied, and their alpha stays as it was. Black at 0.5 over white leaves
    // 255 * 0.5 = 127.5, rounded to 0x80. White in full over a pixel with alpha 0x80 gives 0x80 in
    // each colour, not 0xFF, which would exceed its coverage.
    struct Case {
        const char* name;
        double level, alpha;
        uint32_t in, out;
    } cases[] = {
        {"black at half strength", 0, 0.5, 0xFFFFFFFFu, 0xFF808080u},
        {"white in full", 1, 1, 0xFF000000u, 0xFFFFFFFFu},
        {"a half-covered pixel takes half the grey", 1, 1, 0x80000000u, 0x80808080u},
        {"a clear pixel stays clear", 1, 1, 0u, 0u},
        {"no strength, no change", 1, 0, 0xFF204060u, 0xFF204060u},
        {"out of range is clamped", 7, 3, 0xFF000000u, 0xFFFFFFFFu},
        {"not a number tints nothing", 1, std::numeric_limits<double>::quiet_NaN(), 0xFF204060u, 0xFF204060u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = BackdropSettings::settingsForPrivateStyle(0);
        s->setGrayscaleTintLevel(c.level);
        s->setGrayscaleTintAlpha(c.alpha);
        EXPECT_EQ(s->applyToImage(*Image::fromSurface(Surface::make(2, 2, c.in), 2))->surface().at(1, 1), c.out);
    }
}

TEST(BackdropSettingsTest, OnlyWhatIsAskedForIsApplied) {
    auto settings = BackdropSettings::settingsForPrivateStyle(2010);
    settings->setBlurRadius(2);
    settings->setGrayscaleTintAlpha(0.5);
    auto image = Image::fromSurface(dot(), 2);
    // The first flag asks for the tint and the second for the blur; with both off the pixels come
    // back unchanged although both values are set.
    EXPECT_EQ(settings->applyToImage(*image, false, false)->surface().pixels, dot().pixels);
    // Two points at scale 2 make four pixels.
    EXPECT_EQ(settings->applyToImage(*image, false, true)->surface().pixels, blurSurface(dot(), 4).pixels);
    // The level was not set and acts as black, so the white dot drops to half, with no blur to
    // spread it.
    EXPECT_EQ(settings->applyToImage(*image, true, false)->surface().at(7, 7), 0xFF808080u);
    // A radius no image needs is bounded, not run for ever.
    settings->setBlurRadius(1e12);
    // Getting a result at all is the point here; just its width is checked.
    EXPECT_EQ(settings->applyToImage(*image, false, true)->surface().width, 15);
    settings->setBlurRadius(std::numeric_limits<double>::infinity());
    // An infinite radius is not bounded like the large finite one: it blurs nothing.
    EXPECT_EQ(settings->applyToImage(*image, false, true)->surface().pixels, dot().pixels);
}

}  // namespace
}  // namespace kestros::ui
