/*
 * Tests the image effects on tiny surfaces whose pixels can be worked out by hand: masks,
 * colouring, shadows and etched borders, along with the bitmap size calculation they draw with.
 * Pixels are 32-bit values with alpha in the top byte and colour already multiplied by it. Effects
 * that spread beyond the image return a larger canvas with the image moved inwards, so expected
 * positions include that margin.
 */
#include <gtest/gtest.h>

#include "HandrosSystemShell/Workspace/HDRSHLImageMasking.h"

namespace {

using kestros::ui::Color;
using kestros::ui::Surface;

// A 4 x 4 image: an opaque red 2 x 2 square in the middle, clear around it.
Surface dot() {
    // Starts fully clear, so the pixels outside the square have zero alpha and colour.
    Surface s = Surface::make(4, 4, 0);
    for (int y = 1; y < 3; ++y)
        for (int x = 1; x < 3; ++x) s.pixels[size_t(y) * 4 + x] = 0xFFFF0000u;
    return s;
}

TEST(ImageMasking, ContextSizesAndAlpha) {
    // Rows are rounded up to 16 bytes and heights to whole pixels. Type 2 uses one byte per pixel,
    // so 10 becomes 16; type 0 uses four, so 40 becomes 48. 4 x 2.2 at scale 2 is 8 pixels, or 32
    // bytes, by 4.4 rounded up to 5 rows.
    struct Case {
        double w, h, scale;
        int type;
        size_t bytes;
    } cases[] = {{10, 10, 1, 2, 16 * 10}, {10, 10, 1, 0, 48 * 10}, {4, 2.2, 2, 1, 32 * 5}, {0, 5, 2, 0, 0}};
    for (auto& c : cases) EXPECT_EQ(hdrshlg_bytesNeededForSize(c.w, c.h, c.scale, c.type), c.bytes) << c.w << "x" << c.h << " " << c.type;
    auto drawn = hdrshlg_imageFromContextWithSize(1.5, 1, 2, [](Surface& s) { s.pixels[0] = 0xFFFFFFFFu; });
    EXPECT_EQ(drawn.width, 3);
    EXPECT_EQ(drawn.height, 2);
    EXPECT_EQ(drawn.at(0, 0), 0xFFFFFFFFu) << "the origin is the top left";
    EXPECT_EQ(drawn.at(1, 0), 0u) << "the bitmap starts clear";
    EXPECT_TRUE(hdrshlg_hasAlpha(dot()));
    EXPECT_FALSE(hdrshlg_hasAlpha(Surface::make(2, 2, 0xFF000000u)));
}

TEST(ImageMasking, MasksFollowTheImagesCoverage) {
    Surface half = Surface::make(1, 1, 0x80800000u);  // red at half coverage
    EXPECT_EQ(hdrshlf_maskImage(half).at(0, 0), 0x80000000u);
    // Full blue at a coverage of 0x80 gives a blue channel of 0x80.
    EXPECT_EQ(hdrshlf_imageMaskedByColor(half, Color::rgb(0, 0, 1)).at(0, 0), 0x80000080u);
    EXPECT_EQ(hdrshlf_invertedMaskImage(dot()).at(0, 0), 0xFF000000u) << "black where the image is clear";
    EXPECT_EQ(hdrshlf_invertedMaskImage(dot()).at(1, 1), 0u) << "clear where it is opaque";
}

TEST(ImageMasking, ShadowsGrowTheCanvasAndAClearOneDrawsNothing) {
    // Offset 1 down and blur 1, both in points: at scale 2 the blur adds 2 pixels on each side and
    // the offset 2 more in height, so 4 x 4 grows to 8 x 10.
    HDRSHLShadow shadow{Color::black(), 0, 1, 1};
    auto shadowed = hdrshlf_imageWithShadow(dot(), shadow, 2);
    EXPECT_EQ(shadowed.width, 4 + 4) << "the blur on both sides";
    EXPECT_EQ(shadowed.height, 4 + 4 + 2) << "and a positive offset below";
    // The image is centred on the canvas, here at (2, 3).
    int ox = (shadowed.width - 4) / 2, oy = (shadowed.height - 4) / 2;
    EXPECT_EQ(shadowed.at(ox + 1, oy + 1), 0xFFFF0000u) << "the image is drawn over its shadow";
    // The square's last row is oy + 2, so this pixel two rows further down can only be shadow.
    EXPECT_GT(shadowed.at(ox + 1, oy + 4) >> 24, 0u) << "the shadow shows below the image";
    // The canvas keeps its size with a clear shadow, so ox and oy still apply in the loop below.
    auto clear = hdrshlf_imageWithShadow(dot(), HDRSHLShadow{Color::clear(), 0, 1, 1}, 2);
    EXPECT_EQ(clear.width, shadowed.width);
    for (int y = 0; y < clear.height; ++y)
        for (int x = 0; x < clear.width; ++x) {
            bool image = x >= ox + 1 && x < ox + 3 && y >= oy + 1 && y < oy + 3;
            EXPECT_EQ(clear.at(x, y), image ? 0xFFFF0000u : 0u) << x << "," << y;
        }
    // Without any shadow the canvas does not grow either.
    EXPECT_EQ(hdrshlf_imageWithShadow(dot(), std::nullopt, 2).pixels, dot().pixels);
}

TEST(ImageMasking, EtchedBorderSurroundsTheOutline) {
    Surface square = Surface::make(4, 4, 0xFFFF0000u);
    // A radius of 1 at scale 1 adds one pixel on each side: 4 + 2 = 6.
    auto bordered = hdrshlf_imageWithEtchedBorderOfColor(square, Color::rgb(0, 0, 1), 1, 1);
    ASSERT_EQ(bordered.width, 6);
    ASSERT_EQ(bordered.height, 6);
    EXPECT_EQ(bordered.at(0, 0), 0xFF0000FFu) << "the border around the outline";
    EXPECT_EQ(bordered.at(2, 2), 0xFFFF0000u) << "the image inside";
    auto same = hdrshlf_imageWithEtchedBorderOfColor(square, Color::rgb(0, 0, 1), 0, 1);
    EXPECT_EQ(same.width, 4) << "no radius, no larger canvas";
    EXPECT_EQ(same.at(0, 0), 0xFFFF0000u);
    // A blur of 1 without an offset gives a margin of one pixel, so (2, 2) is the dot's own (1,
    // 1), which was red before it was coloured black.
    auto both = hdrshlf_imageMaskedByColor(dot(), Color::black(), HDRSHLShadow{Color::clear(), 0, 0, 1}, 1);
    EXPECT_EQ(both.width, 6);
    EXPECT_EQ(both.at(2, 2), 0xFF000000u) << "the colour first, then the shadow's canvas";
}

}  // namespace
