// The toolkit's blur: it spreads a picture without moving or losing its light, keeps flat areas
// flat, and copes with edges and empty pictures.
#include <gtest/gtest.h>

#include <cstdint>

#include "kestros/ui/Blur.h"

namespace kestros::ui {
namespace {

// Counts bytes from the low end: 0 is blue, 1 green, 2 red and 3 alpha.
uint32_t channel(uint32_t p, int c) { return (p >> (8 * c)) & 0xFF; }

TEST(BlurTest, AFlatPictureStaysFlatToItsEdges) {
    auto s = Surface::make(9, 5, 0xFF336699);
    auto b = blurSurface(s, 3);
    // If pixels beyond the border counted as black or clear, the edges would darken here.
    EXPECT_EQ(b.pixels, s.pixels);
}

TEST(BlurTest, ABrightDotSpreadsSymmetricallyAndKeepsItsLight) {
    auto s = Surface::make(41, 41, 0xFF000000);
    // The dot is 20 pixels from every side, too far for a radius of 2 to reach the border, so no
    // light can be lost there.
    s.pixels[20 * 41 + 20] = 0xFFFFFFFF;
    auto b = blurSurface(s, 2);
    EXPECT_LT(channel(b.at(20, 20), 1), 0xFF) << "the peak is lowered";
    EXPECT_GT(channel(b.at(20, 20), 1), channel(b.at(23, 20), 1)) << "brightest at the centre";
    EXPECT_GT(channel(b.at(24, 20), 1), 0u) << "three passes reach past one radius";
    // Each pixel is compared with the one opposite it through the centre; a blur that shifted the
    // picture would make them differ.
    for (auto [dx, dy] : {std::pair{3, 0}, std::pair{0, 3}, std::pair{2, 2}})
        EXPECT_EQ(b.at(20 + dx, 20 + dy), b.at(20 - dx, 20 - dy)) << dx << "," << dy;
    uint64_t sum = 0;
    for (auto p : b.pixels) sum += channel(p, 1);
    // One channel of the dot holds 255 in all. Spread over many pixels, each rounded to a whole
    // number, the sum can drift, hence the wide 25 %.
    EXPECT_NEAR(double(sum), 255.0, 255.0 * 0.25) << "rounding aside, no light is lost";
    EXPECT_EQ(channel(b.at(0, 0), 3), 0xFFu) << "opaque stays opaque";
}

TEST(BlurTest, DegenerateInputsAreCopied) {
    struct Case {
        Surface s;
        int radius;
    };
    // The last case has a radius far larger than the picture, which must not read outside it;
    // being one colour, it comes out unchanged.
    Case cases[] = {{Surface::make(3, 3, 0xFF102030), 0}, {Surface::make(3, 3, 0xFF102030), -4}, {Surface{}, 5},
                    {Surface::make(1, 7, 0x80402010), 50}};
    for (auto& c : cases) EXPECT_EQ(blurSurface(c.s, c.radius).pixels, c.s.pixels) << c.radius;
}

TEST(BlurTest, TheStandardStyleBlursAndDimsAtTheImagesScale) {
    // Black on the left half, white on the right; the blur reaches 3 x 16 pixels from the edge.
    auto s = Surface::make(200, 20, 0xFF000000);
    for (int y = 0; y < 20; ++y)
        for (int x = 100; x < 200; ++x) s.pixels[size_t(y) * 200 + size_t(x)] = 0xFFFFFFFF;
    auto image = Image::fromSurface(s, 2);
    auto blurred = blurredImage(*image, kBlurStyleStandard);
    ASSERT_NE(blurred, nullptr);
    EXPECT_EQ(blurred->scale(), 2);
    EXPECT_EQ(blurred->surface().width, 200);
    // Column 199 is 99 pixels from the edge, beyond the blur's reach of 48, so only the dimming
    // shows: 255 * 0.5, rounded, is 0x80.
    EXPECT_EQ(channel(blurred->surface().at(199, 10), 0), 0x80u) << "far from the edge: white dimmed to half";
    EXPECT_EQ(channel(blurred->surface().at(0, 10), 0), 0u);
    EXPECT_GT(channel(blurred->surface().at(140, 10), 0), channel(blurred->surface().at(110, 10), 0));
    // At the edge about half of the light is white, roughly 0x80, and dimming halves that to
    // around 0x40, between the two bounds.
    const uint32_t atEdge = channel(blurred->surface().at(100, 10), 0);
    EXPECT_GT(atEdge, 0x20u);
    EXPECT_LT(atEdge, 0x70u) << "the hard edge is soft";
    EXPECT_EQ(channel(blurred->surface().at(120, 10), 3), 0xFFu);
    // Half brightness keeps premultiplied pixels valid.
    auto dim = dimSurface(Surface::make(1, 1, 0x80808080), 0.5);
    // The colours go from 0x80 to 0x40 while alpha stays at 0x80, so no colour exceeds its alpha.
    EXPECT_EQ(dim.pixels[0], 0x80404040u);
}

}  // namespace
}  // namespace kestros::ui
