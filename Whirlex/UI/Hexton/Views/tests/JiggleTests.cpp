// The edit-mode jiggle: two endless additive animations added once, the resting position kept
// across frame changes and restored at the end, and the random offsets and phases.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <deque>

#include "Whirlex/UI/Hexton/Views/WLXUIJiggleView.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

namespace ui = kestros::ui;
using namespace std::chrono_literals;

// The random source belongs to the view class, not to one view, so a scripted source would outlive
// its test; the fixture sets it back to null each time. Some tests drive a whole view through
// setJiggling, others call the static animation makers directly with a known list of draws.
class JiggleTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        WLXUIJiggleView::setRandomSourceForTests(nullptr);
        DeviceTest::TearDown();
    }
    // Feeds the random source from a list (then 0).
    void randoms(std::deque<uint32_t> values) {
        // The queue sits behind a shared pointer because the callback outlives this call, and
        // copies of it must drain the same list.
        auto q = std::make_shared<std::deque<uint32_t>>(std::move(values));
        WLXUIJiggleView::setRandomSourceForTests([q]() -> uint32_t {
            if (q->empty()) return 0;
            uint32_t v = q->front();
            q->pop_front();
            return v;
        });
    }
};

TEST_F(JiggleTest, StartsOnceAndRestoresTheRestingPositionWhenItStops) {
    auto v = WLXUIJiggleView::create({10, 20, 40, 40});
    EXPECT_FALSE(v->isJiggling());
    EXPECT_EQ(v->unjitterPoint(), (ui::Point{30, 40}));
    v->setJiggling(true);
    auto position = v->layer()->animation(kWLXUIJigglePositionKey);
    auto rotation = v->layer()->animation(kWLXUIJiggleTransformKey);
    ASSERT_TRUE(position && rotation);
    // The pointers compared below show identity: a second start has to leave the running
    // animations in place, not swap in equal ones with new offsets.
    v->setJiggling(true);
    EXPECT_EQ(v->layer()->animation(kWLXUIJigglePositionKey), position) << "added once";
    EXPECT_EQ(v->layer()->animation(kWLXUIJiggleTransformKey), rotation);
    EXPECT_EQ(v->layer()->animationKeys().size(), 2u);

    // unjitterPoint still holds the centre of the created frame, 10 + 20 and 20 + 20, so stopping
    // puts the layer back at (30, 40) and drops this move.
    v->layer()->setPosition({90, 90});  // moved while jiggling, not through its frame
    v->setJiggling(false);
    EXPECT_FALSE(v->isJiggling());
    EXPECT_TRUE(v->layer()->animationKeys().empty());
    EXPECT_EQ(v->layer()->position(), (ui::Point{30, 40}));
}

TEST_F(JiggleTest, AFrameChangeWhileJigglingKeepsTheAnimationsAndMeasuresUnrotated) {
    auto v = WLXUIJiggleView::create({0, 0, 40, 40});
    v->setJiggling(true);
    // With a rotation in force, a frame is the box around the turned view, so fitting 20 x 20
    // under it would give other bounds. Bounds of exactly 20 x 20 show that the rotation is set
    // aside while the frame is applied.
    auto rocked = ui::Transform3D::fromAffine(ui::AffineTransform::rotation(0.5));
    v->setTransform3D(rocked);
    v->setFrame({100, 50, 20, 20});
    EXPECT_EQ(v->unjitterPoint(), (ui::Point{110, 60})) << "the unrotated frame's centre";
    EXPECT_EQ(v->bounds().size, (ui::Size{20, 20}));
    EXPECT_EQ(v->transform3D(), rocked) << "the rotation is put back";
    EXPECT_EQ(v->layer()->animationKeys().size(), 2u);
    v->setJiggling(false);
    EXPECT_EQ(v->layer()->position(), (ui::Point{110, 60}));
}

TEST_F(JiggleTest, PositionOffsetsAreWholePointsUpAndLeftWithARandomPhase) {
    struct Case {
        uint32_t r;
        float coordinate;
    };
    // floor(r / 1000 x 0.5 - 0.25): -1 below 500, 0 from 500 on (r is taken modulo 1000).
    const Case coords[] = {{0, -1}, {499, -1}, {500, 0}, {999, 0}, {1499, -1}, {1500, 0}};
    for (const auto& c : coords) {
        // Eight draws make the x and y of four points; the ninth is the phase. For r 499 the sum
        // is 0.2495 - 0.25, just below zero, so the floor is -1; for 500 it is exactly 0.
        randoms({c.r, c.r, c.r, c.r, c.r, c.r, c.r, c.r, 0});
        auto a = WLXUIJiggleView::makePositionAnimation();
        ASSERT_EQ(a->values.size(), 5u);
        for (const auto& p : a->values) EXPECT_EQ(p, (ui::AnimValue{c.coordinate, c.coordinate})) << c.r;
    }

    // Draws are taken in x, y pairs: (0, 999) gives {-1, 0}, (500, 499) gives {0, -1}, and the
    // final 999 sets the phase.
    randoms({0, 999, 500, 499, 500, 500, 0, 0, 999});
    auto a = WLXUIJiggleView::makePositionAnimation();
    EXPECT_EQ(a->values, (std::vector<ui::AnimValue>{{-1, 0}, {0, -1}, {0, 0}, {-1, -1}, {-1, 0}}))
        << "four points, the first repeated to close the loop";
    EXPECT_EQ(a->keyPath, "position");
    EXPECT_DOUBLE_EQ(a->duration, 0.25);
    EXPECT_TRUE(a->additive);
    EXPECT_EQ(a->repeatCount, double(FLT_MAX));
    // This is 0.05f widened to double, which is why it isn't a plain 0.05.
    EXPECT_DOUBLE_EQ(a->frameInterval, 0.05000000074505806);
    EXPECT_DOUBLE_EQ(a->beginTime, 200 * 0.05000000074505806) << "r 999: the latest phase, 10 s";

    struct Phase {
        uint32_t r;
        double steps;
    };
    // ceil((r + 1) x 0.19999999): 1 to 200 steps of 0.05 s.
    for (const Phase& p : {Phase{0, 1}, Phase{4, 1}, Phase{5, 2}, Phase{998, 200}}) {
        randoms({0, 0, 0, 0, 0, 0, 0, 0, p.r, p.r});
        EXPECT_DOUBLE_EQ(WLXUIJiggleView::makePositionAnimation()->beginTime, p.steps * 0.05000000074505806) << p.r;
        randoms({p.r});
        // Here the phase is the first draw, and the product is rounded in float before widening:
        // 200 steps give exactly 10, where the position animation gives 10.00000015.
        EXPECT_DOUBLE_EQ(WLXUIJiggleView::makeTransformAnimation()->beginTime, double(float(p.steps) * 0.05f)) << p.r;
    }
}

TEST_F(JiggleTest, RotationRocksAboutTwoDegreesAroundTheRestingTransform) {
    auto a = WLXUIJiggleView::makeTransformAnimation();
    EXPECT_EQ(a->keyPath, "transform");
    EXPECT_EQ(a->valueFunction, ui::KeyframeAnimation::ValueFunction::RotateZ);
    // In radians, about 2.02 degrees either way; the first and last values are equal, so the loop
    // closes without a jump.
    EXPECT_EQ(a->values, (std::vector<ui::AnimValue>{{-0.035255652f}, {0.035255652f}, {-0.035255652f}}));
    EXPECT_TRUE(a->additive);
    EXPECT_EQ(a->repeatCount, double(FLT_MAX));

    // On a scaled icon the rock adds to the scale; the tremble stays within a point of rest.
    auto v = WLXUIJiggleView::create({0, 0, 40, 40});
    v->setTransform3D(ui::Transform3D::scale(2, 2));
    // Zeros put each point at {-1, -1} and start the animations after one step, 0.05 s. The offset
    // is therefore 0 before the start and -1 once running.
    randoms({0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    v->setJiggling(true);
    double maxAngle = 0;
    // Sixty steps of 7 ms cover 0.42 s, more than the 0.05 s phase and one 0.25 s position cycle
    // together.
    for (int i = 0; i < 60; ++i) {
        clock().advance(7ms);
        ui::LayerState s = v->layer()->presentation();
        double dx = s.position.x - 20, dy = s.position.y - 20;
        EXPECT_GE(dx, -1);
        EXPECT_LE(dx, 0);
        EXPECT_GE(dy, -1);
        EXPECT_LE(dy, 0);
        // For a rotation times a uniform scale, (a, b) is the turned x axis: its length is the
        // scale and its direction the angle.
        ui::AffineTransform t = s.transform.affine();
        EXPECT_NEAR(std::hypot(t.a, t.b), 2, 1e-9) << "the scale is kept";
        maxAngle = std::max(maxAngle, std::fabs(std::atan2(t.b, t.a)));
    }
    // The lower bound shows that the rock really ran; without it a still icon would pass.
    EXPECT_GT(maxAngle, 0.01);
    EXPECT_LE(maxAngle, 0.035255652 + 1e-6);
    v->setJiggling(false);
}

}  // namespace
}  // namespace whirlex
