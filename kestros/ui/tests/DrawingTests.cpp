// Drawing into images, additive and sampled key frames, frozen layers, recognisers that refuse to
// be prevented, physical springs of a given duration.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/ImageContext.h"
#include "kestros/ui/ScrollView.h"
#include "kestros/ui/SpringAnimationOptions.h"
#include "kestros/ui/View.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

class DrawingTest : public testing::DeviceTest {};

uint8_t alpha(const Image& i, double x, double y) {
    return uint8_t(i.surface().at(int(x * i.scale()), int(y * i.scale())) >> 24);
}

TEST_F(DrawingTest, PathsArcsAndClipsPaintWhereTheyShould) {
    ImageContext ctx({40, 40}, false, 2);
    EXPECT_EQ(ctx.scale(), 2);
    // A ring: two circles in opposite directions fill only the band between them.
    ctx.addArc({20, 20}, 20, 0, 2 * M_PI, true);
    ctx.moveTo({37, 20});
    ctx.addArc({20, 20}, 17, 2 * M_PI, 0, false);
    ctx.fillPath(Color::black());
    auto ring = ctx.image();
    EXPECT_EQ(ring->surface().width, 80);
    EXPECT_EQ(alpha(*ring, 20, 1.5), 255);
    EXPECT_EQ(alpha(*ring, 20, 20), 0);
    EXPECT_EQ(alpha(*ring, 0.5, 0.5), 0);

    // Clockwise on screen: from three o'clock down to six.
    ImageContext quarter({40, 40}, false, 2);
    quarter.moveTo({20, 20});
    quarter.addArc({20, 20}, 20, 0, M_PI / 2, true);
    quarter.closePath();
    quarter.fillPath(Color::black());
    auto q = quarter.image();
    EXPECT_EQ(alpha(*q, 30, 30), 255);
    EXPECT_EQ(alpha(*q, 30, 10), 0);
    EXPECT_EQ(alpha(*q, 10, 30), 0);

    ImageContext clipped({20, 20}, false, 1);
    clipped.clipToOval({0, 0, 20, 20});
    clipped.fillRect({0, 0, 20, 20}, Color::whiteColor());
    auto c = clipped.image();
    EXPECT_EQ(alpha(*c, 10, 10), 255);
    EXPECT_EQ(alpha(*c, 0, 0), 0);

    // Copy replaces what is under the image, transparent parts included.
    ImageContext copy({20, 20}, false, 1);
    copy.fillRect({0, 0, 20, 20}, Color::whiteColor());
    copy.drawImage(*c, {0, 0, 20, 20}, BlendMode::Copy);
    auto out = copy.image();
    EXPECT_EQ(alpha(*out, 0, 0), 0);
    EXPECT_EQ(alpha(*out, 10, 10), 255);

    ImageContext opaque({4, 4}, true, 1);
    EXPECT_EQ(opaque.image()->surface().at(0, 0), 0xFF000000u);
}

TEST_F(DrawingTest, TextIsDrawnInItsBox) {
    ImageContext ctx({40, 20}, false, 2);
    ctx.drawText("29", {0, 0, 40, 20}, Font::system(16), Color::black(), TextAlignment::Center);
    auto image = ctx.image();
    int left = 0, right = 0, middle = 0;
    for (int y = 0; y < image->surface().height; ++y)
        for (int x = 0; x < image->surface().width; ++x) {
            if ((image->surface().at(x, y) >> 24) == 0) continue;
            if (x < 20) ++left;
            else if (x >= 60) ++right;
            else ++middle;
        }
    EXPECT_GT(middle, 20) << "centred glyphs";
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
}

TEST_F(DrawingTest, AdditiveKeyFramesStackOnTheModelAndSampleTheirOwnGrid) {
    auto v = View::create({0, 0, 10, 10});  // position (5, 5)
    auto tremble = std::make_shared<KeyframeAnimation>();
    tremble->keyPath = keys::kPosition;
    tremble->additive = true;
    tremble->values = {{0, 0}, {-1, -1}};
    tremble->duration = 1;
    tremble->frameInterval = 0.25;
    tremble->repeatCount = FLT_MAX;  // as good as endless: never scheduled to finish
    v->layer()->addAnimation(tremble, "tremble");
    clock().advance(300ms);  // sampled at 0.25
    EXPECT_EQ(v->layer()->presentation().position, (Point{4.75, 4.75}));
    EXPECT_EQ(v->layer()->presentationValue(keys::kPosition), (AnimValue{4.75, 4.75}));
    v->setCenter({50, 50});
    EXPECT_EQ(v->layer()->presentation().position, (Point{49.75, 49.75})) << "follows the model";

    auto rock = std::make_shared<KeyframeAnimation>();
    rock->keyPath = keys::kTransform;
    rock->valueFunction = KeyframeAnimation::ValueFunction::RotateZ;
    rock->additive = true;
    rock->values = {{0.5}, {0.5}};
    rock->duration = 1;
    v->setTransform3D(Transform3D::scale(2, 2));
    v->layer()->addAnimation(rock, "rock");
    AffineTransform t = v->layer()->presentation().transform.affine();
    EXPECT_NEAR(std::atan2(t.b, t.a), 0.5, 1e-9);
    EXPECT_NEAR(std::hypot(t.a, t.b), 2, 1e-9) << "the model's scale stays";
    advance(5s);
    EXPECT_EQ(v->layer()->animationKeys().size(), 1u) << "only the finite rock ended";
}

TEST_F(DrawingTest, LayersRecordTheirFrozenState) {
    auto l = Layer::create();
    EXPECT_FALSE(l->isFrozen());
    l->setFrozen(true);
    EXPECT_TRUE(l->isFrozen());
}

class Unpreventable : public PanGestureRecognizer {
public:
    bool canBePreventedByGestureRecognizer(const GestureRecognizer& g) const override {
        return !dynamic_cast<const LongPressGestureRecognizer*>(&g);
    }
};

TEST_F(DrawingTest, ARecogniserThatCannotBePreventedOutlivesTheWinner) {
    auto window = Window::create(Rect{0, 0, 100, 100});
    window->makeKeyAndVisible();
    auto press = makeGesture<LongPressGestureRecognizer>();
    press->minimumPressDuration = 0.1;
    press->allowableMovement = 100;
    auto pan = makeGesture<Unpreventable>();
    auto plain = makeGesture<PanGestureRecognizer>();
    window->addGestureRecognizer(press);
    window->addGestureRecognizer(pan);
    window->addGestureRecognizer(plain);
    window->sendTouch(1, TouchPhase::Began, {10, 10});
    advance(200ms);
    window->sendTouch(1, TouchPhase::Moved, {12, 12});
    ASSERT_TRUE(press->hasRecognized());
    EXPECT_EQ(plain->state(), GestureState::Failed);
    EXPECT_NE(pan->state(), GestureState::Failed);
    window->sendTouch(1, TouchPhase::Moved, {40, 40});
    EXPECT_EQ(pan->state(), GestureState::Began);
    window->sendTouch(1, TouchPhase::Ended, {40, 40});
    window->setHidden(true);

    EXPECT_TRUE(ScrollView::create({0, 0, 10, 10})->touchesShouldCancelInContentView(*View::create()));
}

TEST_F(DrawingTest, APhysicalSpringRunsForTheGivenDuration) {
    auto v = View::create({0, 0, 10, 10});
    std::vector<bool> done;
    animateWithSpringDuration(0.65, 0, 2, 450, 40, 0, 0, [&] { v->setCenter({105, 5}); },
                              [&](bool f) { done.push_back(f); });
    auto a = v->layer()->animation(keys::kPosition);
    ASSERT_TRUE(a);
    EXPECT_DOUBLE_EQ(a->duration, 0.65);
    advance(600ms);
    EXPECT_TRUE(done.empty());
    advance(100ms);
    EXPECT_EQ(done, std::vector<bool>{true});
    EXPECT_EQ(v->layer()->presentation().position, (Point{105, 5}));
}

}  // namespace
}  // namespace kestros::ui
