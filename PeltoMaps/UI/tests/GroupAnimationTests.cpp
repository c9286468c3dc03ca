/*
 * Runs group animations on a test clock that moves only by advance, and checks the order of their
 * steps, their timing and their lifetime. Most order checks use addNoted, whose blocks write to a
 * shared trace; timing checks read the opacity that the layer presents at that moment. Unanimated
 * groups are checked straight after the run call, animated ones after time has been advanced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PeltoMaps/UI/GroupAnimation.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Layer.h"
#include "kestros/ui/View.h"

namespace peltomaps {
namespace {

using namespace std::chrono_literals;
using kestros::ui::View;

class GroupAnimationTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        view = View::create({0, 0, 10, 10});
        view->setAlpha(0);
    }
    // Reads the presentation layer because it shows the value in mid-animation; strictly between 0
    // and 1 means the animation is under way.
    double presentedAlpha() const { return view->layer()->presentation().opacity; }
    // A preparation, an animation and a completion that note their step.
    void addNoted(GroupAnimation& group, const std::string& name) {
        // The name is captured by value because the blocks run after this function has returned.
        // The completion also notes its flag, as in "complete a yes".
        group.addPreparation([this, name] { trace.push_back("prepare " + name); },
                             [this, name] { trace.push_back("animate " + name); },
                             [this, name](bool f) { trace.push_back("complete " + name + (f ? " yes" : " no")); });
    }

    kestros::ui::ViewPtr view;
    std::vector<std::string> trace;
};

// Steps run by phase, not by block: both preparations, then both animations, then both
// completions. The plain and the spring group must agree on this.
TEST_F(GroupAnimationTest, AnUnanimatedGroupRunsEveryStepBeforeReturning) {
    for (auto group : {GroupAnimation::animationForAnimatedFlag(false),
                       std::shared_ptr<GroupAnimation>(SpringGroupAnimation::animationForAnimatedFlag(false))}) {
        trace.clear();
        addNoted(*group, "a");
        group->addAnimations([this] { view->setAlpha(1); }, nullptr);
        addNoted(*group, "b");
        // Neither the 1.0 nor the 0.5 may cause a wait: the checks follow without advancing the
        // clock.
        group->runWithDuration(1.0, 0.5, 0);
        EXPECT_EQ(trace, (std::vector<std::string>{"prepare a", "prepare b", "animate a", "animate b", "complete a yes",
                                                   "complete b yes"}));
        EXPECT_EQ(presentedAlpha(), 1);
        EXPECT_FALSE(view->layer()->hasAnimations());
        view->setAlpha(0);
    }
}

TEST_F(GroupAnimationTest, RunWithDefaultOptionsAnimatesForAQuarterSecond) {
    EXPECT_EQ(GroupAnimation::defaultAnimationDuration(), 0.25);
    bool finished = false;
    auto running = GroupAnimation::animation();
    EXPECT_TRUE(running->isAnimated());
    running->addAnimations([this] { view->setAlpha(1); }, [&](bool f) { finished = f; });
    running->runWithDefaultOptions();
    // The running animation keeps the group until its completions ran.
    std::weak_ptr<GroupAnimation> weak = running;
    // With the test's own reference gone, only the running animation can keep the group alive,
    // which the weak pointer shows without prolonging its life.
    running.reset();
    EXPECT_TRUE(weak.lock() != nullptr);
    EXPECT_TRUE(weak.lock()->didAnimate());
    EXPECT_FALSE(weak.lock()->didComplete());
    advance(125ms);
    EXPECT_GT(presentedAlpha(), 0);
    EXPECT_LT(presentedAlpha(), 1);
    // 125 + 124 = 249 ms, one short of the quarter second; the next millisecond completes it.
    advance(124ms);
    EXPECT_FALSE(finished);
    advance(1ms);
    EXPECT_TRUE(finished);
    EXPECT_EQ(presentedAlpha(), 1);
    EXPECT_TRUE(weak.expired());
}

// The preparation changes one view and the animation another, so each view shows which phase
// animated. In the enclosing case the preparation would otherwise join the outer animation, which
// is why preventsAnimationDuringPreparation must be true there.
TEST_F(GroupAnimationTest, PreparationsStayOutsideTheAnimation) {
    auto other = View::create();
    other->setAlpha(0);
    struct Case {
        const char* name;
        bool enclosing;  // run inside an enclosing view animation
        bool implicit;   // made from the implicit animation state
    } cases[] = {{"own animation", false, false}, {"enclosing animation", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        other->setAlpha(0);
        view->setAlpha(0);
        auto run = [&] {
            auto group = c.implicit ? GroupAnimation::animationForImplicitAnimationState() : GroupAnimation::animation();
            EXPECT_TRUE(group->isAnimated());
            EXPECT_EQ(group->preventsAnimationDuringPreparation(), c.implicit);
            group->addPreparation([&] { other->setAlpha(1); }, [&] { view->setAlpha(1); }, nullptr);
            group->runWithDuration(1.0, 0, 0);
        };
        if (c.enclosing) View::animate(1.0, run);
        else run();
        EXPECT_EQ(other->layer()->presentation().opacity, 1);
        EXPECT_FALSE(other->layer()->hasAnimations());
        EXPECT_TRUE(view->layer()->hasAnimations());
        // Lets the one-second animation finish, so that the next case starts without animations on
        // the view.
        advance(1s);
    }
}

TEST_F(GroupAnimationTest, OutsideAnAnimationTheImplicitStateDoesNotAnimate) {
    struct Case {
        const char* name;
        std::function<void(const std::function<void()>&)> around;
        bool animated;
    } cases[] = {
        {"no block", [](const auto& f) { f(); }, false},
        {"animation block", [](const auto& f) { View::animate(0.5, f); }, true},
        {"animations disabled", [](const auto& f) { View::animate(0.5, [&] { View::performWithoutAnimation(f); }); },
         false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so a case whose block never runs fails
        // instead of passing by chance.
        bool animated = !c.animated;
        c.around([&] { animated = SpringGroupAnimation::animationForImplicitAnimationState()->isAnimated(); });
        EXPECT_EQ(animated, c.animated) << c.name;
    }
    advance(1s);
}

TEST_F(GroupAnimationTest, AnEmptyGroupStillRunsItsStepsAndReportsCompletion) {
    auto group = GroupAnimation::animation();
    // True before any run, as no preparation is waiting; the next test shows it false once one has
    // been added.
    EXPECT_TRUE(group->hasPrepared());
    group->runWithDefaultOptions();
    drain();
    advance(250ms);
    EXPECT_TRUE(group->didPrepare());
    EXPECT_TRUE(group->didAnimate());
    EXPECT_TRUE(group->didComplete());
}

// Three runs of one group: the first takes "first", the second takes "second", and the third takes
// "late", which was added while the second run was completing.
TEST_F(GroupAnimationTest, ASecondRunRunsOnlyTheBlocksAddedSince) {
    auto group = GroupAnimation::animationForAnimatedFlag(false);
    addNoted(*group, "first");
    EXPECT_FALSE(group->hasPrepared());
    group->runWithDefaultOptions();
    // A block added by a completion waits for the next run.
    group->addAnimations(nullptr, [&](bool) { addNoted(*group, "late"); });
    addNoted(*group, "second");
    trace.clear();
    group->runWithDefaultOptions();
    EXPECT_EQ(trace, (std::vector<std::string>{"prepare second", "animate second", "complete second yes"}));
    trace.clear();
    group->runWithDefaultOptions();
    EXPECT_EQ(trace, (std::vector<std::string>{"prepare late", "animate late", "complete late yes"}));
}

TEST_F(GroupAnimationTest, TheSpringStartsAtOnceAndRunsForTheDuration) {
    auto group = SpringGroupAnimation::animation();
    bool finished = false;
    group->addAnimations([this] { view->setAlpha(1); }, [&](bool f) { finished = f; });
    // The delay of 3.0 has no effect on a spring: the alpha has moved after 100 ms, and the end
    // comes at 100 + 399 + 1 = 500 ms, the duration alone.
    group->runWithDuration(0.5, 3.0, 0);
    advance(100ms);
    EXPECT_GT(presentedAlpha(), 0);  // no delay
    advance(399ms);
    EXPECT_FALSE(finished);
    advance(1ms);
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace peltomaps
