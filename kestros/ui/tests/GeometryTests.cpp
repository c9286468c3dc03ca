/*
 * Checks rectangle arithmetic, 2D and 3D transforms, pixel-aligned centring and hex colour parsing
 * against worked values. The tests need no device or window: each passes plain values in and
 * compares what comes back. Exact comparison is used where the arithmetic allows it, and a small
 * tolerance where an inverse or a rotation rounds.
 */
#include <gtest/gtest.h>

#include "kestros/ui/Color.h"
#include "kestros/ui/Geometry.h"
#include "kestros/ui/PixelGeometry.h"

namespace kestros::ui {
namespace {

// In the first case the overlap runs from 5 to 10 on both axes and the union from 0 to 15. A
// negative size counts backwards from the origin, so {10, 10, -10, -10} covers 0 to 10. An empty
// rectangle adds nothing to a union: the one at the origin does not stretch the result away from
// {3, 3, 1, 1}.
TEST(GeometryTest, RectIntersectionAndUnion) {
    struct Case {
        Rect a, b;
        Rect intersection, unionRect;
        bool intersects;
    } cases[] = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}, {0, 0, 15, 15}, true},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, {}, {0, 0, 15, 10}, false},  // touching edges do not meet
        {{10, 10, -10, -10}, {2, 2, 2, 2}, {2, 2, 2, 2}, {0, 0, 10, 10}, true},  // negative size
        {{0, 0, 0, 0}, {3, 3, 1, 1}, {}, {3, 3, 1, 1}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.intersects(c.b), c.intersects) << toString(c.a) << toString(c.b);
        EXPECT_EQ(c.a.intersection(c.b), c.intersection) << toString(c.a) << toString(c.b);
        EXPECT_EQ(c.a.unionWith(c.b), c.unionRect) << toString(c.a) << toString(c.b);
    }
}

TEST(GeometryTest, ContainsIsHalfOpenAndInsetsClampAtZero) {
    Rect r{0, 0, 10, 10};
    EXPECT_TRUE(r.contains({0, 0}));
    EXPECT_FALSE(r.contains({10, 5}));
    // The insets are read as top, left, bottom, right: x is 3, y is 2, the width 10 - 3 - 5 = 2
    // and the height 10 - 2 - 4 = 4.
    EXPECT_EQ(r.inset({2, 3, 4, 5}), Rect(3, 2, 2, 4));
    // Taking 6 from both sides of 10 would leave -2, so the size stops at 0 while the origin still
    // moves to 6.
    EXPECT_EQ(r.insetBy(6, 6), Rect(6, 6, 0, 0));
}

TEST(GeometryTest, AffineConcatAppliesLeftFirstAndInvertsBack) {
    // The point (1, 1) is scaled to (2, 3) and then moved to (12, 23). The opposite order would
    // give (22, 63).
    auto t = AffineTransform::scale(2, 3).concat(AffineTransform::translation(10, 20));
    EXPECT_EQ(t.apply(Point{1, 1}), (Point{12, 23}));
    auto back = t.inverted().apply(Point{12, 23});
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.y, 1, 1e-12);
    // A quarter turn swaps width and height, and the result is the upright box around the turned
    // rectangle.
    auto r = AffineTransform::rotation(M_PI / 2).apply(Rect{0, 0, 10, 20});
    EXPECT_NEAR(r.width(), 20, 1e-9);
    EXPECT_NEAR(r.height(), 10, 1e-9);
    // A singular transform has no inverse and is returned unchanged.
    EXPECT_EQ(AffineTransform::scale(0, 1).inverted(), AffineTransform::scale(0, 1));
}

TEST(GeometryTest, Transform3DScaleHasAffinePart) {
    auto t = Transform3D::scale(2, 3).concat(Transform3D::translation(5, 6));
    EXPECT_TRUE(t.isAffine());
    EXPECT_EQ(t.affine(), (AffineTransform{2, 0, 0, 3, 5, 6}));
    // A scale along z has no place in a 2D transform, so it makes the whole transform non-affine.
    EXPECT_FALSE(Transform3D::scale(1, 1, 2).isAffine());
    EXPECT_EQ(Transform3D::fromAffine(AffineTransform::rotation(0.3)).affine(), AffineTransform::rotation(0.3));
}

// The origin is in.origin + (in.size - rect.size) / 2, rounded to a multiple of 1 / scale; the
// size is never rounded. For x that is (41 - 10.3) / 2 = 15.35, giving 15.5 at scale 2, 15 at
// scale 1 and 46 / 3 at scale 3. Halves round up: 7.5 becomes 8 at scale 1. A scale of NAN gives
// the same as scale 2, 0.6 becoming 0.5.
TEST(GeometryTest, CenteringInARectLandsOnWholePixels) {
    struct Case {
        const char* name;
        Rect rect, in;
        double scale;
        Rect x, y, both;
    } cases[] = {
        // Scale 0 is the main screen's (2): 15.35 rounds to the half point 15.5.
        {"main screen", {0, 0, 10.3, 5}, {0, 0, 41, 20}, 0, {15.5, 0, 10.3, 5}, {0, 7.5, 10.3, 5}, {15.5, 7.5, 10.3, 5}},
        {"explicit 2", {0, 0, 10.3, 5}, {0, 0, 41, 20}, 2, {15.5, 0, 10.3, 5}, {0, 7.5, 10.3, 5}, {15.5, 7.5, 10.3, 5}},
        {"scale 1", {0, 0, 10.3, 5}, {0, 0, 41, 20}, 1, {15, 0, 10.3, 5}, {0, 8, 10.3, 5}, {15, 8, 10.3, 5}},
        {"scale 3", {0, 0, 10.3, 5}, {0, 0, 41, 20}, 3, {46.0 / 3, 0, 10.3, 5}, {0, 23.0 / 3, 10.3, 5},
         {46.0 / 3, 23.0 / 3, 10.3, 5}},
        // The other axis keeps the rect's own origin; `in` may be offset; a larger rect overhangs.
        {"offset", {4, 9, 30, 2}, {100, 50, 20, 10}, 2, {95, 9, 30, 2}, {4, 54, 30, 2}, {95, 54, 30, 2}},
        {"not a scale", {0, 0, 1, 1}, {0, 0, 2.2, 2.2}, NAN, {0.5, 0, 1, 1}, {0, 0.5, 1, 1}, {0.5, 0.5, 1, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rectCenteredXInRect(c.rect, c.in, c.scale), c.x) << c.name;
        EXPECT_EQ(rectCenteredYInRect(c.rect, c.in, c.scale), c.y) << c.name;
        EXPECT_EQ(rectCenteredIntegralRect(c.rect, c.in, c.scale), c.both) << c.name;
    }
}

// The leading # is optional and either letter case is read. Six digits mean full alpha, and a
// seventh and eighth give it, so 80 is 128 / 255. Wrong lengths and non-hex digits give no colour.
TEST(GeometryTest, ColorFromHex) {
    struct Case {
        const char* text;
        std::optional<Color> expected;
    } cases[] = {
        {"#FF0000", Color{1, 0, 0, 1}},
        {"00ff0080", Color{0, 1, 0, 128 / 255.0}},
        {"#12345", std::nullopt},
        {"#GG0000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Color::fromHex(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace kestros::ui
