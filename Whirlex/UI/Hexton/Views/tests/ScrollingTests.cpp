// The field's scrolling engines on the manual clock: drag velocity, the release target and its
// adjustment, the deceleration with its pull-back, and the spring point animator.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "Whirlex/UI/Hexton/Views/WLXUIInertialUpdater.h"
#include "Whirlex/UI/Hexton/Views/WLXUIPointAnimator.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

namespace ui = kestros::ui;
using namespace std::chrono_literals;

// Stands in for the field and logs what the updater reports. Tests read the motion from deltas
// (single steps) and totals (the running sum after each step), and the raw release target from
// asked.
class Recorder : public WLXUIInertialUpdaterDelegate {
public:
    void inertialUpdaterScrolledWithDelta(WLXUIInertialUpdater&, ui::Point d) override {
        deltas.push_back(d);
        // The sum covers drag deltas as well as deceleration steps, so a test that measures only
        // the deceleration clears it after endDragging.
        total = total + d;
        totals.push_back(total);
    }
    ui::Point inertialUpdaterWillDecelerateWithTarget(WLXUIInertialUpdater&, ui::Point t) override {
        // The target is stored before it is answered, so asked holds the updater's own proposal
        // even when client replaces it. With client empty the proposal goes back unchanged.
        asked = t;
        return client.value_or(t);
    }
    void inertialUpdaterFinishedScrolling(WLXUIInertialUpdater&) override { ++finished; }

    std::optional<ui::Point> client;
    std::optional<ui::Point> asked;
    std::vector<ui::Point> deltas, totals;
    ui::Point total;
    int finished = 0;
};

// Nothing moves by itself in these tests: run() turns the main run loop for a span of the manual
// clock, and the deceleration steps arrive during that call.
class InertialScrollingTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        fresh();
    }
    // A new updater and delegate, for each case of a table.
    void fresh() {
        // The recorder is replaced as well, which resets finished, client and the totals. A table
        // row must therefore set client after this call.
        updater = WLXUIInertialUpdater::create();
        recorder = std::make_shared<Recorder>();
        updater->setDelegate(recorder);
    }
    void TearDown() override {
        updater.reset();
        DeviceTest::TearDown();
    }
    void run(kestros::time::Duration d) { kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, d); }
    // A drag whose release velocity smooths to 525 pt/s in x: 600 then 500.
    void flingTo87() {
        // The first delta counts as 1/60 s, so 10 x 60 = 600. The second is measured over the 16
        // ms: 8 / 0.016 = 500. The expected 525 is a quarter of 600 plus three quarters of 500.
        updater->addDragDelta({10, 0});
        clock().advance(16ms);
        updater->addDragDelta({8, 0});
    }

    std::shared_ptr<WLXUIInertialUpdater> updater;
    std::shared_ptr<Recorder> recorder;
};

// velocity() is compared with the latest delta alone, without smoothing: the last row expects 1 /
// 0.002 = 500 although the row before gave 2 / 0.02 = 100.
TEST_F(InertialScrollingTest, DragVelocityUsesASixtiethForDeltasUnderAMillisecondApart) {
    struct Step {
        kestros::time::Duration before;
        ui::Point delta;
        ui::Point velocity;
    };
    const Step steps[] = {
        {0ms, {10, 0}, {600, 0}},                         // the first delta of a drag: dt 0
        {500us, {4, -2}, {240, -120}},                    // under 1 ms: still 1/60 s
        {20ms, {2, 0}, {100, 0}},                         // a real 20 ms
        {2ms, {1, 1}, {500, 500}},                        // 2 ms apart: measured
    };
    // The rows form one continuous drag on one updater, so their order matters: each wait is the
    // time since the previous row's delta.
    for (const auto& s : steps) {
        clock().advance(s.before);
        updater->addDragDelta(s.delta);
        EXPECT_NEAR(updater->velocity().x, s.velocity.x, 1e-3);
        EXPECT_NEAR(updater->velocity().y, s.velocity.y, 1e-3);
    }
    // Drag deltas reach the field one to one.
    ASSERT_EQ(recorder->deltas.size(), 4u);
    EXPECT_EQ(recorder->deltas[1], (ui::Point{4, -2}));
    EXPECT_TRUE(updater->isDragging());
    EXPECT_FALSE(updater->isDecelerating());
}

// The delegate is offered the same raw target of 87 in each row; what differs is the target() left
// after its answer. An answer between the release and 87, such as 60, leaves 87 in place, while
// -30 or 120 replaces it.
TEST_F(InertialScrollingTest, ReleaseTargetsAndTheirAdjustment) {
    struct Case {
        const char* name;
        std::optional<ui::Point> client;
        ui::Point raw;        // after adjustment
        bool finishesAtOnce;
    };
    // The smoothed release velocity is 525 pt/s: 525 x 0.16566667 = 86.975, 87 on the pixel grid.
    const Case cases[] = {
        {"client short of the raw target keeps the overshoot", ui::Point{60, 0}, {87, 0}, false},
        {"client behind the fling replaces the raw target", ui::Point{-30, 0}, {-30, 0}, false},
        {"client beyond the raw target replaces it", ui::Point{120, 0}, {120, 0}, false},
        {"the delegate's target as given", std::nullopt, {87, 0}, false},
        {"client within half a point of the release in y", ui::Point{87, 0.4}, {87, 0.4}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        recorder->client = c.client;
        flingTo87();
        updater->endDragging();
        // Stops the test here if the delegate was not asked, since the next line dereferences the
        // optional.
        ASSERT_TRUE(recorder->asked);
        EXPECT_EQ(*recorder->asked, (ui::Point{87, 0}));
        EXPECT_NEAR(updater->target().x, c.raw.x, 1e-4);
        EXPECT_NEAR(updater->target().y, c.raw.y, 1e-4);
        EXPECT_EQ(updater->isDecelerating(), !c.finishesAtOnce);
        EXPECT_EQ(recorder->finished, c.finishesAtOnce ? 1 : 0);
    }
}

TEST_F(InertialScrollingTest, AReleaseAtRestSettlesOnAFarClientTargetOrFinishesAtOnce) {
    struct Case {
        ui::Point client;
        bool decelerates;
    };
    // The limit is half a point and is exclusive: 0.4 off on both axes finishes at once, while
    // exactly 0.5 on one axis already decelerates.
    for (const Case& c : {Case{{0.4f, -0.4f}, false}, Case{{3, 0}, true}, Case{{0, -0.5}, true}}) {
        fresh();
        recorder->client = c.client;
        // A zero delta starts a drag with zero velocity, so the raw target is the release point
        // itself and only the client's answer can cause motion.
        updater->addDragDelta({0, 0});
        updater->endDragging();
        EXPECT_EQ(*recorder->asked, (ui::Point{0, 0}));
        EXPECT_EQ(updater->isDecelerating(), c.decelerates);
        EXPECT_EQ(recorder->finished, c.decelerates ? 0 : 1);
        run(2s);
        // One report in both cases: the release that finished at once does not report again, and
        // the decelerating ones report when they arrive.
        EXPECT_EQ(recorder->finished, 1);
        if (c.decelerates) {
            // The last step lands on the pixel grid: within half a pixel of the client target.
            EXPECT_NEAR(recorder->total.x, c.client.x, 0.25);
            EXPECT_NEAR(recorder->total.y, c.client.y, 0.25);
        }
    }
}

// Offsets reached after n deceleration steps at 60 frames a second (single precision).
TEST_F(InertialScrollingTest, DecelerationOvershootsAndIsPulledBackOntoTheClientTarget) {
    recorder->client = ui::Point{60, 0};
    flingTo87();
    updater->endDragging();
    // The log still holds the drag's 10 + 8 = 18 points. Clearing it makes each later total an
    // offset from the release point, which is what the golden values are.
    recorder->deltas.clear();
    recorder->totals.clear();
    recorder->total = {};
    // Long enough for one frame at 60 frames a second, about 16.7 ms. That frame has no earlier
    // one to measure from, so no delta is expected yet.
    run(17ms);
    EXPECT_TRUE(recorder->deltas.empty()) << "the first frame only starts the clock";
    run(3s);

    struct Golden {
        size_t step;
        double offset;
    };
    const Golden golden[] = {{1, 8.303}, {2, 15.813}, {5, 34.311}, {10, 55.091}, {20, 61.585}};
    ASSERT_EQ(recorder->totals.size(), 27u) << "26 steps and the last pixel";
    // Steps are counted from 1 and totals from 0, hence the index g.step - 1.
    for (const auto& g : golden) EXPECT_NEAR(recorder->totals[g.step - 1].x, g.offset, 2e-3) << "step " << g.step;
    // One 16.7 ms step keeps about 0.904 of the way to the raw target.
    EXPECT_NEAR(1 - recorder->totals[0].x / 87, 0.9046, 1e-3);
    // The totals rise past 60 and come back, so the largest one shows how far the overshoot went
    // before the pull-back won.
    double peak = 0;
    for (auto& t : recorder->totals) peak = std::max(peak, t.x);
    EXPECT_NEAR(peak, 62.802, 2e-3) << "past the client target before the pull-back";
    // The step before leaves the offset at about 60.4706; the closing -0.5 brings it to the
    // 59.9706 checked below.
    EXPECT_EQ(recorder->deltas.back(), (ui::Point{-0.5, 0})) << "finalised to the pixel";
    EXPECT_NEAR(recorder->total.x, 60, 0.25) << "within half a pixel";
    EXPECT_NEAR(recorder->total.x, 59.9706, 1e-3);
    EXPECT_EQ(recorder->finished, 1);
    EXPECT_FALSE(updater->isDecelerating());
}

// Repeats the fling to 87 with a client target of 60 along the other three directions. Projecting
// each offset on the unit direction makes the expected numbers the same as for a fling to the
// right.
TEST_F(InertialScrollingTest, TheOvershootIsPulledBackAlikeInEveryDirection) {
    struct Case {
        double x, y;  // the unit direction of the fling
    } cases[] = {{-1, 0}, {0, 1}, {0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        fresh();
        recorder->client = ui::Point{60 * c.x, 60 * c.y};
        updater->addDragDelta({10 * c.x, 10 * c.y});
        clock().advance(16ms);
        updater->addDragDelta({8 * c.x, 8 * c.y});
        updater->endDragging();
        recorder->totals.clear();
        recorder->total = {};
        run(3s);
        double peak = 0;
        // For the direction {0, -1} an offset of y = -62.8 projects to +62.8, so one maximum
        // serves for negative directions too.
        for (auto& t : recorder->totals) peak = std::max(peak, t.x * c.x + t.y * c.y);
        EXPECT_NEAR(peak, 62.802, 2e-3) << "past the client target before the pull-back";
        EXPECT_NEAR(recorder->total.x * c.x + recorder->total.y * c.y, 59.9706, 1e-3);
        EXPECT_EQ(recorder->finished, 1);
    }
}

// With client unset the delegate returns the proposed target, so there is no pull-back and the
// motion approaches 87 from one side, in more steps than the pulled-back fling needs.
TEST_F(InertialScrollingTest, DecelerationWithoutAdjustmentEndsExactlyOnTheTarget) {
    flingTo87();
    updater->endDragging();
    recorder->total = {};
    recorder->totals.clear();
    run(3s);
    ASSERT_EQ(recorder->totals.size(), 53u);
    // Index 19 is step 20. The offset is 75.297 here, against 61.585 at the same step when the
    // client asks for 60.
    EXPECT_NEAR(recorder->totals[19].x, 75.297, 2e-3);
    EXPECT_EQ(recorder->deltas.back(), (ui::Point{0.5, 0})) << "the last pixel";
    EXPECT_NEAR(recorder->total.x, 87, 0.25);
    EXPECT_EQ(recorder->finished, 1);
}

TEST_F(InertialScrollingTest, EndUpdatingStopsOnlyARunningDeceleration) {
    updater->endUpdating();
    EXPECT_EQ(recorder->finished, 0) << "nothing runs, nothing is reported";

    flingTo87();
    updater->endDragging();
    run(100ms);
    // Remembered before the stop, so that the second run below can show that no further delta
    // arrives.
    size_t moved = recorder->deltas.size();
    EXPECT_GT(moved, 0u);
    updater->endUpdating();
    EXPECT_EQ(recorder->finished, 1);
    EXPECT_FALSE(updater->isDecelerating());
    // NaN is how the updater shows that it has no target, so the test needs isnan: comparing NaN
    // for equality would fail.
    EXPECT_TRUE(std::isnan(updater->target().x));
    run(1s);
    EXPECT_EQ(recorder->deltas.size(), moved);
    // A second call finds nothing running and must not add another report.
    updater->endUpdating();
    EXPECT_EQ(recorder->finished, 1);
}

TEST_F(InertialScrollingTest, ANewDragDuringDecelerationStopsItWithoutReportingFinished) {
    flingTo87();
    updater->endDragging();
    run(100ms);
    ASSERT_TRUE(updater->isDecelerating());
    // The drag takes over from the running deceleration. finished stays 0 because the scrolling
    // goes on under the finger.
    updater->addDragDelta({-3, 0});
    EXPECT_FALSE(updater->isDecelerating());
    EXPECT_TRUE(updater->isDragging());
    // Taken after the drag's own delta was logged, so only a leftover deceleration step could
    // change the count during the run.
    size_t n = recorder->deltas.size();
    run(1s);
    EXPECT_EQ(recorder->deltas.size(), n);
    EXPECT_EQ(recorder->finished, 0);
    EXPECT_TRUE(std::isnan(updater->clientTarget().x)) << "a new drag forgets the old target";
}

TEST_F(InertialScrollingTest, AGoneDelegateIsNotCalled) {
    flingTo87();
    // Drops the fixture's reference between the drag and the release, so both the question about
    // the target and the later steps have no delegate to reach. The deceleration must still come
    // to its end.
    recorder.reset();
    updater->endDragging();
    run(3s);
    EXPECT_FALSE(updater->isDecelerating());
}

class PointAnimatorTest : public kestros::testing::DeviceTest {
protected:
    void run(kestros::time::Duration d) { kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, d); }
};

// The spring is over-damped because 500 exceeds 2 x sqrt(3 x 500), about 77.5, so it creeps
// towards the end without passing it.
TEST_F(PointAnimatorTest, FollowsTheOverDampedSpringAndEndsExactlyOnTheEndPoint) {
    std::vector<std::pair<double, ui::Point>> applied;
    int completions = 0;
    // Read before the animator starts. The manual clock stands still until run(), so the recorded
    // times count from the animation's start.
    double start = ui::mediaTime();
    auto a = WLXUIPointAnimator::animateFromPoint({0, 100}, {200, -100},
                                                 [&](ui::Point p) { applied.push_back({ui::mediaTime() - start, p}); },
                                                 [&] { ++completions; });
    // Mass 3, stiffness 500, damping 500: within 0.005 of the end after 5.273 s.
    EXPECT_NEAR(a->springDuration(), 5.273, 1e-3);
    EXPECT_TRUE(a->animating());
    // The normalised curve at fractions of its duration.
    struct Golden {
        double seconds, progress;
    };
    for (const Golden& g : {Golden{0.1, 0.090187}, Golden{0.5, 0.391614}, Golden{1.0, 0.632114}})
        EXPECT_NEAR(a->springProgress(g.seconds / a->springDuration()), g.progress, 1e-5);

    run(6s);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(a->animating());
    // 5.273 s at 60 frames a second is about 316 frames.
    ASSERT_GT(applied.size(), 300u);
    EXPECT_EQ(applied.back().second, (ui::Point{200, -100})) << "time up: exactly the end point";
    // Each frame is begin + (end - begin) x progress.
    for (const auto& [t, p] : applied) {
        // The frame after the duration applies the end point itself rather than a point on the
        // curve, so it is left out of the comparison.
        if (t > a->springDuration()) continue;
        double f = a->springProgress(t / a->springDuration());
        EXPECT_NEAR(p.x, 200 * f, 1e-3);
        EXPECT_NEAR(p.y, 100 - 200 * f, 1e-3);
    }
    size_t n = applied.size();
    run(1s);
    EXPECT_EQ(applied.size(), n) << "a spent animator is not restarted";
}

TEST_F(PointAnimatorTest, CancellingStillCallsTheCompletionOnce) {
    int completions = 0, frames = 0;
    std::weak_ptr<WLXUIPointAnimator> weak;
    {
        auto a = WLXUIPointAnimator::animateFromPoint({0, 0}, {10, 10}, [&](ui::Point) { ++frames; },
                                                     [&] { ++completions; });
        // The only strong reference held by the test ends with this block; the weak one lets it
        // watch the animator's lifetime without extending it.
        weak = a;
    }
    run(100ms);
    EXPECT_GT(frames, 0) << "the link keeps an animator nobody holds";
    ASSERT_FALSE(weak.expired());
    weak.lock()->cancel();
    // Checked without running the loop: the completion is called inside cancel().
    EXPECT_EQ(completions, 1);
    int seen = frames;
    run(1s);
    EXPECT_EQ(frames, seen);
    EXPECT_TRUE(weak.expired()) << "released once cancelled";
}

}  // namespace
}  // namespace whirlex
