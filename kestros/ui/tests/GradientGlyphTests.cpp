// Linear gradients, ellipses and slices of images; where the ink of text lies and colons raised
// between digits; buttons made by subclasses.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/ButtonView.h"
#include "kestros/ui/GlyphMetrics.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/Text.h"

namespace kestros::ui {
namespace {

class GradientGlyphTest : public testing::DeviceTest {};

// These helpers read a pixel as a 32-bit value with alpha in the top byte and red in the one below
// it.
uint32_t px(const Image& i, int x, int y) { return i.surface().at(x, y); }
uint8_t alphaOf(uint32_t p) { return uint8_t(p >> 24); }
uint8_t redOf(uint32_t p) { return uint8_t(p >> 16); }

TEST_F(GradientGlyphTest, AVerticalGradientRunsFromItsFirstColourToItsLast) {
    // At scale 1 a point is a pixel, so drawing coordinates can be used directly as pixel
    // positions.
    ImageContext ctx({10, 20}, false, 1);
    // With no locations given, the first colour sits at the start point and the last at the end
    // point.
    ctx.drawLinearGradient({Color::black(), Color::whiteColor()}, {}, {0, 0}, {0, 20});
    auto img = ctx.image();
    // The limits are loose because a pixel covers a stretch of the gradient: half a pixel of 20 is
    // 2.5 percent, or about 6 of 255.
    EXPECT_LT(redOf(px(*img, 5, 0)), 10);
    EXPECT_GT(redOf(px(*img, 5, 19)), 245);
    EXPECT_NEAR(redOf(px(*img, 5, 10)), 128, 10);
    // Every row is one colour, and the colours only grow downwards.
    for (int y = 1; y < 20; ++y) {
        EXPECT_EQ(px(*img, 0, y), px(*img, 9, y));
        EXPECT_GE(redOf(px(*img, 0, y)), redOf(px(*img, 0, y - 1)));
    }
}

TEST_F(GradientGlyphTest, AGradientPaintsBeyondItsEndsOnlyWhenExtended) {
    struct Case {
        // These ask for the first colour to continue above the start and the last colour below the
        // end.
        bool before, after;
        uint8_t topAlpha, bottomAlpha;
    };
    for (auto c : {Case{false, false, 0, 0}, Case{true, false, 255, 0}, Case{false, true, 0, 255},
                   Case{true, true, 255, 255}}) {
        SCOPED_TRACE(::testing::Message() << c.before << c.after);
        ImageContext ctx({10, 30}, false, 1);
        // The gradient covers rows 10 to 20 of 30, so row 2 lies before it, row 15 inside and row
        // 27 after it. Row 15 must be opaque in every case.
        ctx.drawLinearGradient({Color::rgb(1, 0, 0), Color::rgb(0, 0, 1)}, {0, 1}, {0, 10}, {0, 20}, c.before, c.after);
        auto img = ctx.image();
        EXPECT_EQ(alphaOf(px(*img, 5, 2)), c.topAlpha);
        EXPECT_EQ(alphaOf(px(*img, 5, 15)), 255);
        EXPECT_EQ(alphaOf(px(*img, 5, 27)), c.bottomAlpha);
    }
    // Nothing to draw: one colour, or a gradient without length.
    ImageContext ctx({10, 10}, false, 1);
    // Both calls ask for extension at both ends and must still leave the image empty.
    ctx.drawLinearGradient({Color::whiteColor()}, {}, {0, 0}, {0, 10}, true, true);
    ctx.drawLinearGradient({Color::whiteColor(), Color::black()}, {}, {3, 3}, {3, 3}, true, true);
    EXPECT_EQ(alphaOf(px(*ctx.image(), 5, 5)), 0);
}

TEST_F(GradientGlyphTest, AnEllipseFillsItsInsideOnly) {
    ImageContext ctx({20, 10}, false, 1);
    ctx.fillEllipse({0, 0, 20, 10}, Color::black());
    ctx.fillEllipse({0, 0, 0, 10}, Color::black());  // empty: nothing
    auto img = ctx.image();
    // The centre is filled, while two opposite corners of the bounding rectangle lie outside the
    // curve and stay clear.
    EXPECT_EQ(alphaOf(px(*img, 10, 5)), 255);
    EXPECT_EQ(alphaOf(px(*img, 0, 0)), 0);
    EXPECT_EQ(alphaOf(px(*img, 19, 9)), 0);
}

TEST_F(GradientGlyphTest, ASliceTakesThePixelsOfItsRectangleInsideTheImage) {
    Surface s = Surface::make(4, 2);
    // Each pixel holds its own index y * 4 + x in the low bits, so the content of a slice tells
    // where it was cut.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) s.pixels[size_t(y * 4 + x)] = 0xff000000u | uint32_t(y * 4 + x);
    auto img = Image::fromSurface(s, 2);
    // The rectangle is in pixels even though the image has scale 2, and the slice keeps that
    // scale. Columns 1 and 2 of both rows give the indices 1, 2, 5 and 6.
    auto slice = img->croppedToPixelRect({1, 0, 2, 2});
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ(slice->surface().width, 2);
    EXPECT_EQ(slice->scale(), 2);
    EXPECT_EQ(slice->surface().pixels, (std::vector<uint32_t>{0xff000001u, 0xff000002u, 0xff000005u, 0xff000006u}));
    // Across, 2.5 to 12.5 widens to 2 to 13 and is cut at 4, leaving 2 pixels. Down, -1 to 0.2
    // widens to -1 to 1 and is cut at 0, leaving 1.
    auto cut = img->croppedToPixelRect({2.5, -1, 10, 1.2});  // outwards to whole pixels, then cut
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->surface().width, 2);
    EXPECT_EQ(cut->surface().height, 1);
    // A rectangle that starts at the right edge, has no width or is not a number leaves no pixels,
    // and gives null rather than an empty image.
    EXPECT_EQ(img->croppedToPixelRect({4, 0, 1, 1}), nullptr);
    EXPECT_EQ(img->croppedToPixelRect({0, 0, 0, 1}), nullptr);
    EXPECT_EQ(img->croppedToPixelRect({0, 0, NAN, 1}), nullptr);
}

TEST_F(GradientGlyphTest, InkStartsAtTheFirstGlyphsSideBearing) {
    Font f = Font::system(40);
    double offset = text::leftInkOffset("H", f);
    EXPECT_GT(offset, 0);
    EXPECT_LT(offset, 10);
    EXPECT_EQ(text::leftInkOffset("", f), 0);
    // A leading space has no ink of its own, so the offset is 0 and not the distance to the H.
    EXPECT_EQ(text::leftInkOffset(" H", f), 0);
    Rect ink = text::inkBounds("H", f);
    EXPECT_DOUBLE_EQ(ink.minX(), offset);
    // The ink ends before the advance does, because the glyph also has space on its right.
    EXPECT_LT(ink.maxX(), text::advance("H", f));
    // The capital stands on the baseline, cap height tall.
    text::LayoutOptions o;
    o.font = f;
    auto line = text::layout("H", o).lines.at(0);
    // Ink and baseline are both measured down from the top of the line, so the lower edge of the H
    // meets the baseline.
    EXPECT_NEAR(ink.maxY(), line.baseline, 0.5);
    EXPECT_NEAR(ink.height(), text::metrics(f).capHeight, 0.5);
    EXPECT_TRUE(text::inkBounds("   ", f).isEmpty());
}

TEST_F(GradientGlyphTest, CentredColonsMoveOnlyTheColons) {
    Font f = Font::monospacedDigitSystem(50);
    text::LayoutOptions o;
    o.font = f;
    auto plain = text::layout("1:05", o);
    // This yields a changed copy of the font and leaves f as it was, so the two layouts differ in
    // this setting alone.
    o.font = f.withCenteredColons();
    auto centred = text::layout("1:05", o);
    // The glyphs are indexed below: 1 is the colon, and 0, 2 and 3 are the digits.
    ASSERT_EQ(plain.lines.at(0).runs.at(0).glyphs.size(), 4u);
    const auto& a = plain.lines[0].runs[0].glyphs;
    const auto& b = centred.lines[0].runs[0].glyphs;
    EXPECT_LT(b[1].y, a[1].y - 1);  // raised (y grows downwards)
    for (size_t i : {0u, 2u, 3u}) {
        EXPECT_EQ(b[i].y, a[i].y);
        EXPECT_EQ(b[i].x, a[i].x);
    }
    // Raising the colon must not alter the measured size, or text would shift when the setting
    // changes.
    EXPECT_EQ(centred.size, plain.size);
}

// A button subclass with its own factory and a touch area larger than its frame.
class TallButton : public ButtonView {
public:
    static std::shared_ptr<TallButton> create() {
        auto b = makeView<TallButton>(Rect{0, 0, 40, 20});
        // The title label is made in this step and not by the constructor, so a factory that left
        // it out would return a button without one.
        b->setUp();
        return b;
    }
    // Negative insets enlarge the rectangle: a 40 by 20 button accepts points from (-10, -10) up
    // to (50, 30).
    bool pointInside(Point p) const override { return bounds().insetBy(-10, -10).contains(p); }

protected:
    explicit TallButton(const Rect& frame) : ButtonView(frame) {}

private:
    // The constructor is protected, so makeView needs this friendship to build the object.
    template <class T, class... A>
    friend std::shared_ptr<T> ui::makeView(A&&...);
};

TEST_F(GradientGlyphTest, ASubclassedButtonGetsItsTitleLabelFromSetUp) {
    auto b = TallButton::create();
    ASSERT_NE(b->titleLabel(), nullptr);
    b->setTitle("GO");
    EXPECT_EQ(b->titleLabel()->text(), "GO");
    EXPECT_EQ(b->titleLabel()->textColor(), Color::whiteColor());
    EXPECT_TRUE(b->pointInside({-5, -5}));
    auto plain = ButtonView::create({}, "OK");
    EXPECT_EQ(plain->titleLabel()->text(), "OK");
}

}  // namespace
}  // namespace kestros::ui
