// Labels whose glyphs are filled with an image: where the ink lies, the colours inside it, and
// the way back to a plain colour.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/PatternTextLabel.h"
#include "kestros/ui/Renderer.h"

namespace kestros::ui {
namespace {

class PatternTextLabelTest : public testing::DeviceTest {};

int alphaOf(uint32_t p) { return int(p >> 24); }
int redOf(uint32_t p) { return int(p >> 16 & 0xff); }
int blueOf(uint32_t p) { return int(p & 0xff); }

const Color kRed{1, 0, 0, 1};
const Color kBlue{0, 0, 1, 1};

// One point wide, red at the top and blue at the bottom.
ImagePtr verticalGradient(double height) {
    ImageContext ctx({1, height}, false, 2);
    ctx.drawLinearGradient({kRed, kBlue}, {}, {0, 0}, {0, height});
    return ctx.image();
}

Surface render(const View& v) {
    RenderOptions o;
    o.scale = 2;
    auto s = renderView(v, o);
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : Surface{};
}

// The rows of the surface that hold ink, and the ink's mean red and blue in the top and bottom
// quarter of them.
struct Ink {
    int top = -1, bottom = -1;
    double topRed = 0, topBlue = 0, bottomRed = 0, bottomBlue = 0;
};

Ink inkOf(const Surface& s) {
    Ink ink;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (alphaOf(s.at(x, y)) > 200) {
                if (ink.top < 0) ink.top = y;
                ink.bottom = y;
            }
    if (ink.top < 0) return ink;
    const int quarter = std::max(1, (ink.bottom - ink.top + 1) / 4);
    int nTop = 0, nBottom = 0;
    for (int y = ink.top; y <= ink.bottom; ++y)
        for (int x = 0; x < s.width; ++x) {
            const uint32_t p = s.at(x, y);
            if (alphaOf(p) < 250) continue;
            if (y < ink.top + quarter) ink.topRed += redOf(p), ink.topBlue += blueOf(p), ++nTop;
            if (y > ink.bottom - quarter) ink.bottomRed += redOf(p), ink.bottomBlue += blueOf(p), ++nBottom;
        }
    if (nTop) ink.topRed /= nTop, ink.topBlue /= nTop;
    if (nBottom) ink.bottomRed /= nBottom, ink.bottomBlue /= nBottom;
    return ink;
}

TEST_F(PatternTextLabelTest, TheGlyphsAreFilledWithTheImageWhereThePlainLabelDrawsThem) {
    for (TextAlignment alignment : {TextAlignment::Left, TextAlignment::Center, TextAlignment::Right}) {
        SCOPED_TRACE(int(alignment));
        // Both labels in a parent at an offset, wider than their text, so placement counts.
        auto root = View::create({0, 0, 120, 60});
        auto plain = Label::create({7, 5, 110, 40}, "HIH");
        plain->setFont(Font::system(27));
        plain->setTextColor(Color::whiteColor());
        plain->setTextAlignment(alignment);
        auto filled = PatternTextLabel::create({7, 5, 110, 40}, "HIH");
        filled->setFont(Font::system(27));
        filled->setTextAlignment(alignment);
        filled->setTextPatternImage(verticalGradient(40));

        root->addSubview(plain);
        const Surface expected = render(*root);
        plain->removeFromSuperview();
        root->addSubview(filled);
        const Surface actual = render(*root);

        // The same coverage, pixel for pixel.
        ASSERT_EQ(actual.width, expected.width);
        int inked = 0;
        for (int y = 0; y < actual.height; ++y)
            for (int x = 0; x < actual.width; ++x) {
                EXPECT_NEAR(alphaOf(actual.at(x, y)), alphaOf(expected.at(x, y)), 2) << x << "," << y;
                inked += alphaOf(expected.at(x, y)) > 200;
            }
        EXPECT_GT(inked, 100);

        // Red at the top of the glyphs, blue at their bottom: not one colour.
        const Ink ink = inkOf(actual);
        ASSERT_GE(ink.top, 0);
        EXPECT_GT(ink.topRed, ink.topBlue + 40);
        EXPECT_GT(ink.bottomBlue, ink.bottomRed + 40);
    }
}

TEST_F(PatternTextLabelTest, TheImageRepeatsFromTheLabelsTopLeftCorner) {
    // A two-row pattern: red in the top point, blue in the second, repeated down the label.
    ImageContext ctx({1, 2}, false, 2);
    ctx.fillRect({0, 0, 1, 1}, kRed);
    ctx.fillRect({0, 1, 1, 1}, kBlue);
    auto label = PatternTextLabel::create({0, 0, 60, 40}, "\u2588\u2588");
    label->setFont(Font::system(27));
    label->setTextPatternImage(ctx.image());
    const Surface s = render(*label);
    int checked = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const uint32_t p = s.at(x, y);
            if (alphaOf(p) < 255) continue;
            // Pixel row y lies in point y / 2: even points red, odd points blue.
            const bool redRow = (y / 2) % 2 == 0;
            EXPECT_EQ(redOf(p), redRow ? 255 : 0) << x << "," << y;
            EXPECT_EQ(blueOf(p), redRow ? 0 : 255) << x << "," << y;
            ++checked;
        }
    EXPECT_GT(checked, 50);
}

TEST_F(PatternTextLabelTest, ChangesRedrawTheTextAndNoImageBringsBackTheColour) {
    auto label = PatternTextLabel::create({0, 0, 80, 40}, "I");
    label->setFont(Font::system(27));
    label->setTextColor(Color::whiteColor());
    label->setTextPatternImage(verticalGradient(40));
    const Ink one = inkOf(render(*label));
    ASSERT_GE(one.top, 0);

    // New text, new bounds: drawn again at once.
    label->setText("");
    EXPECT_LT(inkOf(render(*label)).top, 0);
    label->setText("II");
    label->setFrame({0, 0, 80, 50});
    // The text stays centred: 5 points (10 pixels) lower in the taller bounds.
    const Ink two = inkOf(render(*label));
    EXPECT_EQ(two.top, one.top + 10);
    EXPECT_EQ(two.bottom, one.bottom + 10);

    // Without an image the text is the label's colour again.
    label->setTextPatternImage(nullptr);
    const Surface s = render(*label);
    int white = 0;
    for (uint32_t p : s.pixels)
        if (alphaOf(p) == 255) {
            EXPECT_EQ(p, 0xffffffffu);
            ++white;
        }
    EXPECT_GT(white, 20);
}

}  // namespace
}  // namespace kestros::ui
