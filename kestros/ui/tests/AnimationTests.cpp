/*
 * Checks that a change made in an animation block sets the model value at once while the presented
 * value moves towards it as the clock is advanced. Tests start an animation, advance time by exact
 * steps, and compare the presented value with one worked out by hand. Completions are collected in
 * order in the fixture, where true means that the animation ran to its end and false that it was
 * cut short. The same scheme covers curves, delays, springs, keyframes, repeats and transitions,
 * as well as transactions, which hold back their completion until the animations made inside them
 * are done.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Settings.h"
#include "kestros/ui/Transaction.h"
#include "kestros/ui/SpringAnimationOptions.h"
#include "kestros/ui/View.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

class AnimationTest : public testing::DeviceTest {
protected:
    // Reads what is on screen at the current clock time; the view's own alpha() would give the end
    // value from the moment the block has run.
    double presentedAlpha(const View& v) { return v.layer()->presentation().opacity; }
    Rect presentedFrame(const View& v) { return v.layer()->presentation().frame(); }

    // Records completion calls.
    CompletionBlock record() {
        // The block keeps a pointer to the fixture, so it must not be called after the test is
        // over. Each call adds one entry, which lets a test catch a completion that comes twice as
        // well as one that is missing.
        return [this](bool f) { completions.push_back(f); };
    }
    std::vector<bool> completions;
};

TEST_F(AnimationTest, ModelChangesAtOncePresentationFollowsTheClock) {
    auto v = View::create({0, 0, 10, 10});
    v->setAlpha(0);
    View::animate(1.0, 0, AnimationOptions::kCurveLinear, [&] {
        v->setAlpha(1);
        v->setFrame({100, 0, 10, 10});
    }, record());
    EXPECT_EQ(v->alpha(), 1);
    EXPECT_EQ(v->frame(), Rect(100, 0, 10, 10));
    // No time has passed yet, so the screen still shows the start value although the model is
    // already at its end.
    EXPECT_EQ(presentedAlpha(*v), 0);
    // A quarter of one second on a linear curve gives alpha 0.25 and a quarter of the 100 points,
    // x = 25.
    advance(250ms);
    EXPECT_DOUBLE_EQ(presentedAlpha(*v), 0.25);
    EXPECT_DOUBLE_EQ(presentedFrame(*v).origin.x, 25);
    EXPECT_TRUE(completions.empty());
    advance(750ms);
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_FALSE(v->layer()->hasAnimations());
    EXPECT_EQ(presentedAlpha(*v), 1);
    // Time goes on past the end to show that a finished animation does not complete again.
    advance(1s);
    EXPECT_EQ(completions.size(), 1u);
}

TEST_F(AnimationTest, CurvesShapeProgress) {
    struct Case {
        uint32_t option;
        double atQuarter;  // presented alpha at 25 % of the time, animating 0 -> 1
    } cases[] = {
        {AnimationOptions::kCurveLinear, 0.25},
        {AnimationOptions::kCurveEaseIn, 0.093},
        {AnimationOptions::kCurveEaseOut, 0.378},
        {AnimationOptions::kCurveEaseInOut, 0.129},
    };
    for (const auto& c : cases) {
        // A new view for each curve keeps the animation of one case from being the starting point
        // of the next.
        auto v = View::create();
        v->setAlpha(0);
        View::animate(1.0, 0, c.option, [&] { v->setAlpha(1); });
        advance(250ms);
        EXPECT_NEAR(presentedAlpha(*v), c.atQuarter, 0.002) << c.option;
        advance(1s);
    }
}

TEST_F(AnimationTest, DelayHoldsTheStartValue) {
    auto v = View::create();
    v->setAlpha(0);
    // The delay comes before the duration and does not shorten it: at 0.4 s nothing has moved, at
    // 1.0 s the animation is (1.0 - 0.5) / 1.0 = half done, and it ends at 1.5 s.
    View::animate(1.0, 0.5, AnimationOptions::kCurveLinear, [&] { v->setAlpha(1); }, record());
    advance(400ms);
    EXPECT_EQ(presentedAlpha(*v), 0);
    advance(600ms);
    EXPECT_DOUBLE_EQ(presentedAlpha(*v), 0.5);
    advance(500ms);
    EXPECT_EQ(completions, std::vector<bool>{true});
}

TEST_F(AnimationTest, InterruptedAnimationCompletesOnceUnfinishedAndTheNewOneStartsFromScreen) {
    auto v = View::create({0, 0, 10, 10});
    // The view is 10 points wide, so a centre of 105 puts its left edge at 100, and at half time
    // the edge is at 50.
    View::animate(1.0, 0, AnimationOptions::kCurveLinear, [&] { v->setCenter({105, 5}); }, record());
    advance(500ms);
    EXPECT_DOUBLE_EQ(presentedFrame(*v).origin.x, 50);
    std::vector<bool> second;
    // The second animation replaces the first on the same property. It starts at the presented 50,
    // not at the model's 100, and takes its full second from there.
    View::animate(1.0, 0, AnimationOptions::kCurveLinear, [&] { v->setCenter({5, 5}); },
                  [&](bool f) { second.push_back(f); });
    EXPECT_DOUBLE_EQ(presentedFrame(*v).origin.x, 50);  // no jump
    // The cut-off animation's completion is looked for after the queue has run, so the test does
    // not depend on it being called inside the second animate.
    drain();
    EXPECT_EQ(completions, std::vector<bool>{false});
    advance(500ms);
    // Half of the way from 50 back to 0.
    EXPECT_DOUBLE_EQ(presentedFrame(*v).origin.x, 25);
    advance(500ms);
    EXPECT_EQ(second, std::vector<bool>{true});
    EXPECT_EQ(completions.size(), 1u);
}

TEST_F(AnimationTest, RemovingAnimationsReportsUnfinished) {
    auto v = View::create();
    View::animate(1.0, [&] { v->setAlpha(0.5); v->setCenter({3, 3}); }, record());
    // One animation for the opacity and one for the position; moving the centre leaves the size
    // alone, so that adds no third.
    EXPECT_EQ(v->layer()->animationKeys().size(), 2u);
    v->layer()->removeAllAnimations();
    // With its animations gone the layer presents its model value, so the view jumps to the end
    // and does not return to the start.
    EXPECT_EQ(presentedAlpha(*v), 0.5);
    advance(2s);
    // Two animations were removed, yet the block reports once, because the completion belongs to
    // the block and not to each property.
    EXPECT_EQ(completions, std::vector<bool>{false});
}

TEST_F(AnimationTest, BlockWithoutChangesStillCompletes) {
    auto v = View::create();
    View::animate(1.0, [&] { v->setAlpha(1); }, record());  // same value: nothing to animate
    EXPECT_TRUE(completions.empty());  // not from inside the call
    drain();
    EXPECT_EQ(completions, std::vector<bool>{true});
    // A duration of zero sets the value with no animation at all, and the completion still comes
    // later, through the queue, as for an unchanged value.
    View::animate(0, [&] { v->setAlpha(0.3); }, record());
    EXPECT_FALSE(v->layer()->hasAnimations());
    drain();
    EXPECT_EQ(completions, (std::vector<bool>{true, true}));
}

TEST_F(AnimationTest, DragCoefficientSlowsEveryAnimation) {
    // The factor stretches delay and duration alike: 0.5 s becomes 2 s and 1 s becomes 4 s. So
    // alpha is 0 at 2 s, 2 / 4 = 0.5 at 4 s, and the end is at 6 s.
    Settings::setAnimationDragCoefficient(4);
    auto v = View::create();
    v->setAlpha(0);
    View::animate(1.0, 0.5, AnimationOptions::kCurveLinear, [&] { v->setAlpha(1); }, record());
    advance(2s);  // the delay became 2 s
    EXPECT_EQ(presentedAlpha(*v), 0);
    advance(2s);
    EXPECT_DOUBLE_EQ(presentedAlpha(*v), 0.5);
    advance(2s);
    EXPECT_EQ(completions, std::vector<bool>{true});
    Settings::setAnimationDragCoefficient(0);  // nonsense counts as normal speed
    EXPECT_EQ(Settings::animationDragCoefficient(), 1);
}

TEST_F(AnimationTest, AccessibilitySettingsAreRecordedAndReported) {
    int changes = 0;
    Settings::setChangeHandler([&] { ++changes; });
    Settings::setReduceMotion(true);
    Settings::setReduceTransparency(true);
    EXPECT_TRUE(Settings::reduceMotion());
    EXPECT_TRUE(Settings::reduceTransparency());
    // One call for each of the two settings changed.
    EXPECT_EQ(changes, 2);
}

TEST_F(AnimationTest, OverdampedSpringOfTheIconFieldSettlesWithoutOvershoot) {
    // Mass 3, stiffness 500 and damping 500 give w0 = sqrt(500 / 3), about 12.9, and zeta = 500 /
    // (2 sqrt(1500)), about 6.5. Anything above 1 is overdamped: the spring creeps to its target
    // without passing it.
    Spring s(3, 500, 500, 0);
    // The slow root leaves an error of about e^-t, which falls to 0.005 at ln(200), about 5.3 s.
    // The bounds below are set around that.
    double settle = s.settlingDuration(0.005);
    // Slow root of the overdamped spring: r = -w0 (zeta - sqrt(zeta^2 - 1)), about -1.0 /s.
    EXPECT_GT(settle, 4.5);
    EXPECT_LT(settle, 6.5);
    EXPECT_LT(std::fabs(s.value(settle) - 1), 0.005);
    // A hundredth of a second earlier the spring must still be outside the threshold, so the
    // settling time is the moment of arrival and not just some later safe guess.
    EXPECT_GE(std::fabs(s.value(settle - 0.01) - 1), 0.005);
    double last = 0;
    for (double t = 0; t < settle; t += 0.05) {
        // The tiny allowance is for rounding; beyond it, a fall from one sample to the next would
        // mean that the spring had turned back.
        EXPECT_GE(s.value(t) + 1e-12, last);
        EXPECT_LE(s.value(t), 1);
        last = s.value(t);
    }

    auto v = View::create({0, 0, 10, 10});
    View::animateWithSpringParameters(3, 500, 500, 0, 0.005, 0, [&] { v->setCenter({105, 5}); }, record());
    auto anim = v->layer()->animation(keys::kPosition);
    ASSERT_NE(anim, nullptr);
    EXPECT_DOUBLE_EQ(anim->duration, settle);
    advance(1s);
    // The path is 100 points long, so the view's x is the spring's value times 100, which ties the
    // animation to the same curve as the bare spring.
    EXPECT_NEAR(presentedFrame(*v).origin.x, 100 * s.value(1.0), 1e-9);
    // One second has already passed, so this goes a second beyond the end, and cutting the time to
    // whole nanoseconds cannot leave it just short.
    advance(std::chrono::nanoseconds(int64_t(settle * 1e9)));
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_EQ(presentedFrame(*v).origin.x, 100);
}

TEST_F(AnimationTest, PhysicalSpringTakesRepeatAndAutoreverseOptions) {
    auto v = View::create({0, 0, 10, 10});
    animateWithSpringParametersAndOptions(1, 200, 20, 0, 0.001, 0, AnimationOptions::kAutoreverse,
                                          [&] { v->setCenter({105, 5}); });
    auto anim = v->layer()->animation(keys::kPosition);
    ASSERT_NE(anim, nullptr);
    EXPECT_TRUE(anim->autoreverses);
    // Asking for autoreverse alone must not switch on repeating.
    EXPECT_EQ(anim->repeatCount, 0);
    v->layer()->removeAllAnimations();
}

TEST_F(AnimationTest, DampingRatioSpringFitsItsDuration) {
    struct Case {
        double ratio;
        bool overshoots;
    } cases[] = {{0.3, true}, {1.0, false}};
    // Below a ratio of 1 a spring swings past its target, at 1 it just does not. With 0.3 the
    // first swing goes about 37 % too far, to about x = 137, so samples every 50 ms cannot miss
    // it.
    for (const auto& c : cases) {
        auto v = View::create({0, 0, 10, 10});
        View::animateWithSpring(1.0, 0, c.ratio, 0, 0, [&] { v->setCenter({105, 5}); }, record());
        double maxX = 0;
        for (int i = 0; i < 20; ++i) {
            advance(50ms);
            maxX = std::max(maxX, presentedFrame(*v).origin.x);
        }
        // The half point above 100 keeps rounding from counting as an overshoot.
        EXPECT_EQ(maxX > 100.5, c.overshoots) << c.ratio << " max " << maxX;
        // Twenty steps of 50 ms make up the whole duration, by which time even the bouncy spring
        // must rest exactly on the target.
        EXPECT_EQ(presentedFrame(*v).origin.x, 100);
    }
    EXPECT_EQ(completions, (std::vector<bool>{true, true}));
}

TEST_F(AnimationTest, KeyframesRunEachChangeInItsWindow) {
    auto v = View::create();
    v->setAlpha(0);
    // Keyframe times are fractions of the whole 2 s: the first runs from 0 to 0.5 s, the second
    // from 1 s to 2 s, and the value holds in the gap between them.
    View::animateKeyframes(2.0, 0, 0, [&] {
        View::addKeyframe(0, 0.25, [&] { v->setAlpha(1); });
        View::addKeyframe(0.5, 0.5, [&] { v->setAlpha(0.2); });
    }, record());
    EXPECT_DOUBLE_EQ(v->alpha(), 0.2);
    struct Step {
        std::chrono::milliseconds by;
        double alpha;
    } steps[] = {{250ms, 0.5}, {250ms, 1}, {500ms, 1}, {500ms, 0.6}, {500ms, 0.2}};
    // The steps add up to 0.25, 0.5, 1, 1.5 and 2 s. The second keyframe starts from the 1 that
    // the first one left, so halfway through it alpha is (1 + 0.2) / 2 = 0.6.
    for (const auto& s : steps) {
        advance(s.by);
        EXPECT_NEAR(presentedAlpha(*v), s.alpha, 1e-9);
    }
    EXPECT_EQ(completions, std::vector<bool>{true});
}

TEST_F(AnimationTest, RepeatingAutoreversingAnimationNeverFinishes) {
    auto v = View::create();
    v->setAlpha(0);
    View::animate(1.0, 0, AnimationOptions::kRepeat | AnimationOptions::kAutoreverse | AnimationOptions::kCurveLinear,
                  [&] { v->setAlpha(1); }, record());
    advance(1500ms);
    EXPECT_DOUBLE_EQ(presentedAlpha(*v), 0.5);  // on the way back
    advance(10s);
    EXPECT_TRUE(completions.empty());
    // Removal is what ends an endless animation, so its completion says false, however many rounds
    // it has made.
    v->layer()->removeAnimation(keys::kOpacity);
    drain();
    EXPECT_EQ(completions, std::vector<bool>{false});
}

TEST_F(AnimationTest, PerformWithoutAnimationInsideABlock) {
    auto v = View::create();
    // Flags rather than assertions inside the blocks: a block that never runs must fail too.
    bool inner = false, animatingAfterInner = false;
    View::animate(1.0, [&] {
        // The inner call switches animation off for its own block and then puts the outer state
        // back, which the flag read after it checks. The outer animation is left with nothing to
        // animate.
        View::performWithoutAnimation([&] {
            v->setAlpha(0.5);
            inner = true;
        });
        animatingAfterInner = View::isAnimating();
    });
    EXPECT_TRUE(inner);
    EXPECT_TRUE(animatingAfterInner);
    EXPECT_EQ(v->alpha(), 0.5);
    EXPECT_EQ(presentedAlpha(*v), 0.5);
    EXPECT_FALSE(v->layer()->hasAnimations());
    EXPECT_FALSE(View::isAnimating());
}

// The two blocks come at different times: the after-commit block runs within commit(), the
// completion only after the half-second animation made in the transaction.
TEST_F(AnimationTest, TransactionCompletionWaitsForItsAnimations) {
    auto standalone = Layer::create();
    std::vector<std::string> events;
    Transaction::begin();
    Transaction::setAnimationDuration(0.5);
    Transaction::setCompletionBlock([&] { events.push_back("completion"); });
    Transaction::addAfterCommitBlock([&] { events.push_back("after-commit"); });
    standalone->setOpacity(0);  // standalone layers animate implicitly
    Transaction::commit();
    EXPECT_EQ(events, std::vector<std::string>{"after-commit"});
    advance(250ms);
    EXPECT_NEAR(standalone->presentation().opacity, 0.5, 1e-9);  // ease in-out midpoint
    advance(250ms);
    EXPECT_EQ(events, (std::vector<std::string>{"after-commit", "completion"}));
}

TEST_F(AnimationTest, ImplicitTransactionCommitsOnTheNextTurn) {
    auto standalone = Layer::create();
    int observed = 0;
    Transaction::addCommitObserver([&] { ++observed; });
    bool after = false;
    Transaction::addAfterCommitBlock([&] { after = true; });
    standalone->setOpacity(0.5);  // outside an explicit transaction: no animation
    // The value is set but nothing has been committed yet, so the after-commit block has to wait
    // for the next turn.
    EXPECT_FALSE(standalone->hasAnimations());
    EXPECT_FALSE(after);
    drain();
    EXPECT_TRUE(after);
    EXPECT_EQ(observed, 1);
    Transaction::begin();
    // In an explicit transaction a standalone layer would animate this change by itself; with
    // actions disabled it must not.
    Transaction::setDisableActions(true);
    standalone->setOpacity(1);
    Transaction::setCompletionBlock([&] { ++observed; });
    Transaction::commit();
    EXPECT_FALSE(standalone->hasAnimations());
    drain();
    EXPECT_EQ(observed, 3);  // the commit observer, then the completion with no animations
}

TEST_F(AnimationTest, ViewAnimationsInsideATransactionCountForItsCompletion) {
    auto v = View::create();
    bool done = false;
    Transaction::begin();
    // The completion is set before the animation is made, so it has to count animations that join
    // the transaction later, and the view's own completion must still be called as well.
    Transaction::setCompletionBlock([&] { done = true; });
    View::animate(1.0, [&] { v->setAlpha(0); }, record());
    Transaction::commit();
    advance(900ms);
    EXPECT_FALSE(done);
    advance(100ms);
    EXPECT_TRUE(done);
    EXPECT_EQ(completions, std::vector<bool>{true});
}

TEST_F(AnimationTest, CrossDissolveReplacesAViewWhenItEnds) {
    auto parent = View::create({0, 0, 100, 100});
    auto from = View::create({0, 0, 10, 10}), to = View::create({0, 0, 10, 10}), top = View::create();
    parent->addSubview(from);
    parent->addSubview(top);
    // The options the shell's crossfade passes: cross-dissolve, animated content, ease in-out.
    View::transition(from, to, 0.3, 0x500080, record());
    ASSERT_EQ(parent->subviews().size(), 3u);
    EXPECT_EQ(parent->subviews()[1], to);  // in from's place, below what was above it
    advance(150ms);
    // Halfway through the 0.3 s the two views cross at 0.5. The fade is in the presentation alone:
    // the new view's model alpha is 1 throughout.
    EXPECT_NEAR(presentedAlpha(*from), 0.5, 1e-9);
    EXPECT_NEAR(presentedAlpha(*to), 0.5, 1e-9);
    EXPECT_EQ(to->alpha(), 1);
    advance(150ms);
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_EQ(from->superview(), nullptr);
    EXPECT_EQ(presentedAlpha(*to), 1);
}

TEST_F(AnimationTest, BackgroundColourAndCornerRadiusAnimate) {
    auto v = View::create();
    v->setBackgroundColor(Color::black());
    View::animate(1.0, 0, AnimationOptions::kCurveLinear, [&] {
        v->setBackgroundColor(Color::whiteColor());
        v->setCornerRadius(10);
    });
    advance(500ms);
    auto p = v->layer()->presentation();
    // The presented colour is optional, so it is checked before it is read.
    ASSERT_TRUE(p.backgroundColor.has_value());
    // Black to white runs from 0 to 1 in each component, so red is 0.5 at half time, and the
    // radius is halfway from 0 to 10.
    EXPECT_DOUBLE_EQ(p.backgroundColor->red, 0.5);
    EXPECT_DOUBLE_EQ(p.cornerRadius, 5);
}

}  // namespace
}  // namespace kestros::ui
