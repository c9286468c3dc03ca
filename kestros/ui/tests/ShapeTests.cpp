// Paths, the shape layer's fill under both rules, and template images tinted by their view.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Shape.h"
#include "kestros/ui/View.h"

namespace kestros::ui {
namespace {

class ShapeTest : public testing::DeviceTest {};

// Truncates to whole pixels; with a render scale of 1, points and pixels coincide.
uint32_t pixel(const Surface& s, double x, double y) { return s.at(int(x), int(y)); }

// A screen-sized rectangle with a knob-sized one inside it, as a dimming shape with a hole.
BezierPath screenWithHole() {
    auto p = BezierPath::rect({0, 0, 100, 60});
    // Both outlines run the same way round, so a point inside the hole is enclosed twice: even-odd
    // sees 2 and leaves it empty, non-zero sees a winding of 2 and fills it.
    p.append(BezierPath::roundedRect({20, 10, 30, 20}, 10));
    return p;
}

TEST_F(ShapeTest, TheFillRuleDecidesWhetherAnInnerSubpathIsAHole) {
    const auto path = screenWithHole();
    // (21, 11) lies in the inner rectangle but 12.7 from the corner circle's centre (30, 20), more
    // than the radius of 10, so it counts as outside the hole.
    struct Case {
        const char* name;
        Point p;
        bool evenOdd, nonZero;
    } cases[] = {
        {"outside both", {150, 30}, false, false},
        {"in the outer only", {5, 5}, true, true},
        {"in the hole", {35, 20}, false, true},
        {"in a rounded-off corner of the hole", {21, 11}, true, true},
        {"right of the hole", {60, 20}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(path.contains(c.p, FillRule::EvenOdd), c.evenOdd);
        EXPECT_EQ(path.contains(c.p, FillRule::NonZero), c.nonZero);
    }
}

TEST_F(ShapeTest, PathsMoveAppendAndMeasure) {
    // A radius of 100 becomes 10, and (0.5, 0.5) is 13.4 from the centre (10, 10) of the left end.
    auto knob = BezierPath::roundedRect({0, 0, 40, 20}, 100);
    // The radius is clamped to half the shorter side: the ends are half circles.
    EXPECT_FALSE(knob.contains({0.5, 0.5}));
    EXPECT_TRUE(knob.contains({10, 10}));
    EXPECT_EQ(knob.bounds(), (Rect{0, 0, 40, 20}));
    knob.apply(AffineTransform::translation(5, 7));
    EXPECT_EQ(knob.bounds(), (Rect{5, 7, 40, 20}));
    // A zero radius must give a path that compares equal to the plain rectangle.
    EXPECT_EQ(BezierPath::roundedRect({1, 2, 3, 4}, 0), BezierPath::rect({1, 2, 3, 4}));

    BezierPath open;
    open.lineTo({0, 0});  // no current point yet: starts a subpath
    open.lineTo({10, 0});
    open.lineTo({10, 10});
    ASSERT_EQ(open.elements().size(), 3u);
    EXPECT_EQ(open.elements()[0].kind, BezierPath::ElementKind::MoveTo);
    // (8, 2) is inside the triangle only because filling adds the edge from (10, 10) back to (0,
    // 0).
    EXPECT_TRUE(open.contains({8, 2})) << "an open subpath fills as if closed";
    EXPECT_TRUE(BezierPath().polygons().empty());
    EXPECT_FALSE(BezierPath().contains({0, 0}));
}

TEST_F(ShapeTest, AShapeLayerIsDrawnWithItsRuleAndColour) {
    auto view = View::create({0, 0, 100, 60});
    auto shape = ShapeLayer::create();
    shape->setFrame(view->bounds());
    shape->setPath(screenWithHole());
    shape->setFillRule(FillRule::EvenOdd);
    view->layer()->addSublayer(shape);
    RenderOptions o;
    o.scale = 1;
    auto s = renderView(*view, o);
    ASSERT_TRUE(s.ok()) << s.error().localizedDescription();
    // No fill colour was set, so this is the layer's default.
    EXPECT_EQ(pixel(*s, 5, 5), 0xFF000000u) << "black where the outer rectangle is";
    EXPECT_EQ(pixel(*s, 35, 20) >> 24, 0u) << "clear in the hole";

    shape->setFillRule(FillRule::NonZero);
    shape->setFillColor(Color::rgb(1, 0, 0));
    // A rendered surface is a still, so each change to the shape needs a new render.
    s = renderView(*view, o);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(pixel(*s, 35, 20), 0xFFFF0000u) << "the non-zero rule fills the hole";

    shape->setFillColor(std::nullopt);
    s = renderView(*view, o);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(pixel(*s, 5, 5) >> 24, 0u) << "no fill colour, nothing drawn";
}

TEST_F(ShapeTest, ATemplateImageIsDrawnInItsViewsTint) {
    // Half opaque grey on the left, clear on the right.
    Surface src = Surface::make(4, 2, 0);
    // The value is premultiplied: alpha 0x80 with each channel at half of that. Only columns 0 and
    // 1 are written, the rest stays 0.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) src.pixels[size_t(y * 4 + x)] = 0x80404040u;
    auto original = Image::fromSurface(src, 1);
    EXPECT_EQ(original->renderingMode(), ImageRenderingMode::Automatic);
    // Gives a separate image and leaves the original in Automatic mode, which the last check of
    // this test relies on.
    auto glyph = original->withRenderingMode(ImageRenderingMode::AlwaysTemplate);
    EXPECT_EQ(glyph->renderingMode(), ImageRenderingMode::AlwaysTemplate);
    EXPECT_EQ(glyph->surface().pixels, src.pixels);

    auto view = ImageView::create(glyph);
    EXPECT_EQ(view->layer()->contents(), glyph) << "no tint: drawn as it is";
    view->setTintColor(Color::rgb(1, 0, 0));
    ASSERT_NE(view->layer()->contents(), nullptr);
    const auto& shown = view->layer()->contents()->surface();
    // Red at full strength times alpha 0x80 gives 0x80; the grey's own 0x40 plays no part.
    EXPECT_EQ(shown.at(0, 0), 0x80800000u) << "the alpha kept, the colour the tint's (premultiplied)";
    EXPECT_EQ(shown.at(3, 1), 0u);

    // An original image keeps its colours whatever the tint.
    view->setImage(original);
    EXPECT_EQ(view->layer()->contents(), original);
}

}  // namespace
}  // namespace kestros::ui
