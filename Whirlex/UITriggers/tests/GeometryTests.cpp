// The plane geometry helpers, as tables of cases.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Whirlex/UITriggers/WLXGeometry.h"

namespace whirlex {
namespace {

// Through (1,2) and (3,6) the slope is (6 - 2) / (3 - 1) = 2 and the intercept 2 - 2 * 1 = 0; the
// mirrored line has the slope negated.
TEST(GeometryTest, LinesDistancesAndInterpolation) {
    auto [m, b] = WLXLineThroughPoints({1, 2}, {3, 6});
    EXPECT_FLOAT_EQ(m, 2);
    EXPECT_FLOAT_EQ(b, 0);
    auto [mm, mb] = WLXMirroredLineThroughPoints({1, 2}, {3, 6});
    EXPECT_FLOAT_EQ(mm, -2);
    EXPECT_FLOAT_EQ(mb, 0);
    // Both points have x = 1, so the run is zero and the slope is expected to be infinite.
    EXPECT_TRUE(std::isinf(WLXLineThroughPoints({1, 2}, {1, 5}).first));
    // Slope 2 through the point (3, 10) meets the axis at 10 - 2 * 3 = 4.
    EXPECT_FLOAT_EQ(WLXLineInterceptAtPoint(2, 3, 10), 4);
    EXPECT_FLOAT_EQ(HDRSHLDistanceBetweenPoints({0, 0}, {3, 4}), 5);
    EXPECT_FLOAT_EQ(WLXAddPoints({1, 2}, {3, 4}).y, 6);
    EXPECT_FLOAT_EQ(WLXInterpolateFloat(10, 20, 0.25f), 12.5f);
    auto p = WLXInterpolatePoint({0, 0}, {10, -10}, 0.5f);
    EXPECT_FLOAT_EQ(p.x, 5);
    EXPECT_FLOAT_EQ(p.y, -5);
}

TEST(GeometryTest, EmptyRangesAnswerOneInsteadOfDividingByZero) {
    EXPECT_FLOAT_EQ(WLXFractionOfRange(2, 2, 5), 1);
    EXPECT_FLOAT_EQ(WLXFractionOfRange(0, 10, 5), 0.5f);
    EXPECT_FLOAT_EQ(WLXDistanceRatio({1, 1}, {1, 1}, {4, 5}), 1);
    // The third point is 1 away from the first and the second is 2 away, hence 0.5.
    EXPECT_FLOAT_EQ(WLXDistanceRatio({0, 0}, {0, 2}, {0, 1}), 0.5f);
}

TEST(GeometryTest, EaseInOutIsSymmetricAroundTheMiddle) {
    struct Case {
        float t, expected;
    };
    for (auto c : {Case{0, 0}, Case{0.5f, 0.5f}, Case{1, 1}}) EXPECT_FLOAT_EQ(WLXEaseInOut(c.t), c.expected) << c.t;
    // The sum of two rounded floats is compared with a tolerance instead of exactly.
    EXPECT_NEAR(WLXEaseInOut(0.25f) + WLXEaseInOut(0.75f), 1.0f, 1e-6);
}

TEST(GeometryTest, SideOfLineTests) {
    // Three points on one line give a cross product of zero, which satisfies both tests.
    EXPECT_TRUE(WLXCrossSignNotPositive({0, 0}, {1, 1}, {2, 2}));
    EXPECT_TRUE(WLXCrossSignNotNegative({0, 0}, {1, 1}, {2, 2}));
    EXPECT_TRUE(WLXCrossSignNotNegative({0, 0}, {1, 0}, {0, 1}));
    // Here the cross product is 1 * 1 - 0 * 0 = 1, so only the not-negative test holds.
    EXPECT_FALSE(WLXCrossSignNotPositive({0, 0}, {1, 0}, {0, 1}));
    // Not-a-number compares false in both directions.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(WLXCrossSignNotPositive({0, 0}, {1, 0}, {nan, 1}));
    EXPECT_FALSE(WLXCrossSignNotNegative({0, 0}, {1, 0}, {nan, 1}));
}

TEST(GeometryTest, QuadContainment) {
    // first and second at opposite corners, third and fourth at the other two.
    WLXQuad q{{0, 0}, {10, 10}, {10, 0}, {0, 10}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        WLXPoint p;
        bool inside;
    };
    // The corner (0,0) counts as inside, and a not-a-number coordinate counts as outside.
    const Case cases[] = {{{5, 5}, true}, {{0, 0}, true}, {{-1, 5}, false}, {{5, 11}, false}, {{nan, 5}, false}};
    for (auto& c : cases) EXPECT_EQ(WLXQuadContainsPoint(q, c.p), c.inside) << c.p.x << "," << c.p.y;
}

}  // namespace
}  // namespace whirlex
