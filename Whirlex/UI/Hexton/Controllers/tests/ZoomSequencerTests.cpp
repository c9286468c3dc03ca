// The launcher zoom's sequencers and spring on the manual clock: the springs' curves, the crown
// following with its rubber band and resistance, and the order of the delegate's calls.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherZoomSequencer.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Animation.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;
using Standard = WLXLauncherStandardZoomSequencer;

// Tests drive a sequencer by hand and check what comes out: the fixture builds one wired to a
// recorder, the test begins it, may feed it crown turns, and then pumps the main run loop so that
// frames and timers fire. The recorder logs the delegate's calls in order and keeps zoom values
// and frame timestamps in parallel vectors, which lets a check compare a zoom with the spring
// formula at the time it was shown. The crown sequencer is shared by the standard sequencers, so
// its state would carry over between tests unless SetUp resets it.
class Recorder : public WLXLauncherZoomSequencerDelegate {
public:
    // A false flag is logged as "?", so a wrong argument breaks the checks on event names without
    // needing an assertion here.
    void zoomSequencerWillBegin(WLXLauncherZoomSequencer&, bool b) override { events.push_back(b ? "willBegin" : "?"); }
    void zoomSequencerUpdateZoom(WLXLauncherZoomSequencer& s, float z) override {
        events.push_back("update");
        zooms.push_back(z);
        // Exactly one stamp is pushed per zoom, so index i means the same frame in both vectors.
        // -1 marks an update that came without a display link, as from the non-animated sequencer.
        if (auto* st = dynamic_cast<Standard*>(&s); st && st->animator()->displayLink())
            stamps.push_back(st->animator()->displayLink()->timestamp());
        else
            stamps.push_back(-1);
    }
    void zoomSequencerDidComplete(WLXLauncherZoomSequencer&, bool b) override {
        events.push_back(b ? "didComplete" : "?");
        ++completed;
    }
    void zoomSequencerAddAuditHistory(WLXLauncherZoomSequencer&, const std::string& e) override { audit.push_back(e); }

    std::vector<std::string> events, audit;
    std::vector<float> zooms;
    std::vector<double> stamps;
    int completed = 0;
};

class ZoomSequencerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        recorder = std::make_shared<Recorder>();
        // The crown sequencer lives for the process: forget the last test's turns (every test's
        // manual clock starts at the same time).
        kestros::ui::CrownEvent rest;
        rest.timestamp = -1e9;
        Standard::createSequencer()->handleEvent(rest);
    }
    void TearDown() override {
        HDRSHLTransaction::reloadAuditHistoryFlag();
        DeviceTest::TearDown();
    }
    // Nothing moves between calls to this: frames, the spring's takeover and the resistance timer
    // need the main loop to run in the default mode.
    void run(kestros::time::Duration d) { kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, d); }
    // Returns the sequencer configured but not begun. It hands over whichever recorder is current,
    // so a test that swaps the recorder must do so before calling this.
    std::shared_ptr<Standard> standard(float start, float end, bool interactive, float delay = 0) {
        auto s = Standard::create();
        s->setDelegate(recorder);
        s->setStart(start);
        s->setEnd(end);
        s->setInteractive(interactive);
        s->setInitialSpringDelaySeconds(delay);
        return s;
    }
    // Turns the crown by revolutions (3 zoom levels per revolution unless resisting).
    void turn(Standard& s, double revolutions) {
        // At the normal rate 0.2 revolutions ask for 0.6 of a zoom level; under resistance the
        // rate is 0.375, and the same turn asks for 0.075.
        kestros::ui::CrownEvent e;
        e.delta = revolutions;
        e.velocity = 0;
        e.timestamp = kestros::ui::mediaTime();
        s.handleCrownInputEvent(e);
    }
    void enableAudit() {
        // The default has to be written before the reload, because the reload is what picks up the
        // new value.
        kestros::prefs::UserDefaults("com.quillon.Whirlex").setBool(true, "WLXTransactionAuditHistoryEnabled");
        HDRSHLTransaction::reloadAuditHistoryFlag();
    }
    std::shared_ptr<Recorder> recorder;
};

// The critically damped solution from rest at 0 toward 1: 1 - e^(-w t)(1 + w t), at whole frames
// after the frame on which the spring took over.
struct Golden {
    int frame;
    float value;
};

// Looks frames up by timestamp, not by index, so extra updates before the takeover don't shift the
// table. Frame 6 is the sample stamped springStart + 0.1 s; a frame that was never delivered fails
// instead of being skipped.
void expectGoldenCurve(const Recorder& r, double springStart, const std::vector<Golden>& table) {
    for (const auto& g : table) {
        bool seen = false;
        for (size_t i = 0; i < r.zooms.size(); ++i) {
            if (std::fabs(r.stamps[i] - (springStart + g.frame / 60.0)) < 1e-6) {
                EXPECT_NEAR(r.zooms[i], g.value, 2e-5) << "frame " << g.frame;
                seen = true;
            }
        }
        EXPECT_TRUE(seen) << "no frame " << g.frame;
    }
}

TEST_F(ZoomSequencerTest, NonInteractiveZoomUpRisesOnTheStiffFirstSpringWithoutOvershootAndSnapsToOne) {
    auto s = standard(0, 1, false);
    s->begin();
    EXPECT_TRUE(s->isRunning());
    ASSERT_NE(s->currentSpring(), nullptr);
    EXPECT_EQ(s->currentSpring()->target, 1.0f);
    EXPECT_FLOAT_EQ(s->animator()->naturalFrequency(), 12.909944f);
    EXPECT_TRUE(s->animator()->criticallyDamped());
    run(2s);
    ASSERT_EQ(recorder->completed, 1);
    ASSERT_GE(recorder->zooms.size(), 10u);
    // Without a delay the spring starts on the first delivered frame, so that stamp is frame 0 and
    // still shows 0.
    expectGoldenCurve(*recorder, recorder->stamps.front(),
                      {{0, 0.0f}, {1, 0.020081f}, {2, 0.069865f}, {5, 0.292111f}, {6, 0.369983f},
                       {12, 0.729118f}, {18, 0.898660f}, {30, 0.988276f}});
    for (size_t i = 1; i < recorder->zooms.size(); ++i) {
        EXPECT_GE(recorder->zooms[i], recorder->zooms[i - 1]);
        EXPECT_LE(recorder->zooms[i], 1.0f);
    }
    // The last frame snapped: its spring value was within 0.0005 of 1.
    EXPECT_EQ(recorder->zooms.back(), 1.0f);
    const double x = recorder->stamps.back() - recorder->stamps.front(), w = 12.909944;
    // This is the distance the formula leaves at the final frame, so a snap that came too early
    // fails. With w = 12.909944 it is about 0.00055 at frame 46 and 0.00045 at frame 47, so 47 is
    // the earliest frame that passes.
    EXPECT_LT(std::exp(-w * x) * (1 + w * x), 0.0005);
    EXPECT_GE(1.0f - recorder->zooms[recorder->zooms.size() - 2], 0.0f);
    EXPECT_EQ(recorder->events.front(), "willBegin");
    EXPECT_EQ(recorder->events.back(), "didComplete");
    EXPECT_FALSE(s->isRunning());
    // The display link must be gone after completion, or frames would go on arriving for a
    // finished zoom.
    EXPECT_EQ(s->animator()->displayLink(), nullptr);
    EXPECT_EQ(s->zoom(), 1.0f);
}

TEST_F(ZoomSequencerTest, AnInitialDelayHoldsTheStartThenUsesTheSofterFirstSpring) {
    auto s = standard(0, 1, false, 0.4f);
    s->begin();
    EXPECT_FLOAT_EQ(s->animator()->naturalFrequency(), 8.0f);
    const double begun = kestros::ui::mediaTime();
    run(3s);
    ASSERT_EQ(recorder->completed, 1);
    // The spring takes over on the last frame that still shows the start, 0.4 s after the begin.
    size_t first = 0;
    while (first + 1 < recorder->zooms.size() && recorder->zooms[first + 1] == 0.0f) ++first;
    // The loop above looks one sample ahead, so first is the last zero sample and not the first
    // one that moved. Takeover can only fall on a frame, hence the tolerance of one frame.
    EXPECT_NEAR(recorder->stamps[first] - begun, 0.4, 1.0 / 60 + 1e-6);
    expectGoldenCurve(*recorder, recorder->stamps[first],
                      {{0, 0.0f}, {1, 0.008137f}, {3, 0.061552f}, {6, 0.191208f}, {12, 0.475069f}, {24, 0.828799f}});
}

TEST_F(ZoomSequencerTest, AnInteractiveZoomReleasedSpringsToTheNearestRestLevel) {
    struct Case {
        double revolutions;
        float released;
        float rest;
    };
    // At 3 levels per revolution the turns reach 0.6, 0.4 and -0.6, which round to the rest levels
    // 1, 0 and -1.
    for (const Case& c : std::vector<Case>{{0.2, 0.6f, 1.0f}, {0.4 / 3, 0.4f, 0.0f}, {-0.2, -0.6f, -1.0f}}) {
        recorder = std::make_shared<Recorder>();
        auto s = standard(0, 0, true);
        s->begin();
        turn(*s, c.revolutions);
        // Checked before the loop runs: the crown event sets the target at once, and only the
        // shown value lags behind it.
        EXPECT_NEAR(s->animator()->interactiveTargetValue(), c.released, 1e-5);
        run(3s);
        EXPECT_EQ(recorder->completed, 1) << c.released;
        EXPECT_EQ(s->zoom(), c.rest) << c.released;
        // The end was set to 0, so this shows that the release rewrites it to the chosen rest
        // level.
        EXPECT_EQ(s->end(), c.rest) << c.released;
        // The crown was followed to the released level before the spring took over.
        bool reached = false;
        for (float z : recorder->zooms) reached |= std::fabs(z - c.released) < 1e-5;
        EXPECT_TRUE(reached) << c.released;
    }
}

TEST_F(ZoomSequencerTest, TheRubberBandBelowMinusOneNeverPassesMinusTwo) {
    struct Case {
        double offset;
        double zoom;
    };
    // Down to -1 offset and zoom are equal. Below that, with d the distance past -1, zoom is -1 -
    // (1 - 1/(0.55 d + 1)): offset -3 has d = 2 and gives about -1.524. The fraction never reaches
    // 0, so -2 is a limit that is only approached.
    for (const Case& c : std::vector<Case>{{1, 1}, {0.3, 0.3}, {-1, -1}, {-1.0000001, -1.0000001},
                                           {-2, -1 - (1 - 1 / 1.55)}, {-3, -1 - (1 - 1 / 2.1)},
                                           {-200, -1 - (1 - 1 / (0.55 * 199 + 1))}}) {
        EXPECT_NEAR(Standard::zoomForCrownOffset(c.offset), c.zoom, 1e-6) << c.offset;
        // The inverse grows very steep near -2, so the tolerance scales with the offset: at -200
        // it allows 0.002, which is only about 9e-8 in zoom.
        EXPECT_NEAR(Standard::crownOffsetForZoom(Standard::zoomForCrownOffset(c.offset)), c.offset,
                    std::fabs(c.offset) * 1e-5)
            << c.offset;
    }
    auto s = standard(-1, -1, true);
    s->begin();
    // Together the turns ask for 240 levels downward, more than the crown's range, which ends at
    // -200. The 20 ms pauses let frames through but stay below the shortest idle delay expected in
    // these tests, 0.04 s.
    for (int i = 0; i < 40; ++i) {
        turn(*s, -2);
        run(20ms);
    }
    run(3s);
    ASSERT_FALSE(recorder->zooms.empty());
    for (float z : recorder->zooms) EXPECT_GT(z, -2.0f);
    EXPECT_EQ(s->zoom(), -1.0f);
}

TEST_F(ZoomSequencerTest, CrossingZeroAfterADetentSlowsTheCrownOnceForThreeQuarterSeconds) {
    auto s = standard(0, 0, true);
    s->begin();
    turn(*s, -0.2);  // to -0.6: the down spring arms the resistance, no crossing yet
    EXPECT_TRUE(s->startResistanceAfterCrossingLauncherDetent());
    EXPECT_EQ(s->resistanceTimer(), nullptr);
    EXPECT_DOUBLE_EQ(s->crownSequencer()->offsetPerRevolution(), 3.0);
    // Long enough for the shown zoom to reach -0.6, short enough that the spring has not yet
    // pulled it to -1. The next turn needs a zoom below 0 to cross from.
    run(100ms);
    ASSERT_NEAR(s->zoom(), -0.6f, 1e-5);

    turn(*s, 0.4);  // to 0.6, across 0: an eighth of it, and the crown at an eighth of its rate
    EXPECT_NEAR(s->animator()->interactiveTargetValue(), 0.075f, 1e-5);
    // The crown's own offset is cut down along with the target; otherwise the next turn would
    // count from 0.6 and make the zoom jump.
    EXPECT_NEAR(s->crownSequencer()->offset(), 0.075, 1e-5);
    EXPECT_DOUBLE_EQ(s->crownSequencer()->offsetPerRevolution(), 0.375);
    ASSERT_NE(s->resistanceTimer(), nullptr);
    run(100ms);
    // The shown zoom must be above 0 here, or the turn back would not be a second crossing.
    ASSERT_GT(s->zoom(), 0.0f);

    turn(*s, -0.4);  // back across 0 inside the 0.75 s: no second slowing
    // The turn back is scaled by the slowed rate only: -0.4 * 0.375 = -0.15. A second slowing
    // would have cut it by eight again.
    EXPECT_NEAR(s->animator()->interactiveTargetValue(), 0.075f - 0.15f, 1e-5);
    EXPECT_DOUBLE_EQ(s->crownSequencer()->offsetPerRevolution(), 0.375);

    // This ends 0.6 s after the first crossing, inside the 0.75 s, and the next run ends at 0.8 s.
    // Had the second crossing, at 0.1 s, restarted the timer, the crown would still be slow then.
    run(500ms);
    EXPECT_DOUBLE_EQ(s->crownSequencer()->offsetPerRevolution(), 0.375);
    run(200ms);
    EXPECT_DOUBLE_EQ(s->crownSequencer()->offsetPerRevolution(), 3.0);
    EXPECT_EQ(s->resistanceTimer(), nullptr);
    EXPECT_FALSE(s->startResistanceAfterCrossingLauncherDetent());
}

TEST_F(ZoomSequencerTest, AFastCrownIsFollowedAtAFixedStepUntilTheIdleDelayPasses) {
    // A slow turn leaves the spring 0.175 s, time enough to follow the jump to 0.9; a fast one
    // 0.04 s, after which the spring takes over from where the value got to.
    for (double velocity : {0.0, 30.0}) {
        recorder = std::make_shared<Recorder>();
        auto s = standard(0, 0, true);
        s->begin();
        kestros::ui::CrownEvent e;
        e.delta = 0.3;  // a jump to 0.9
        e.velocity = velocity;
        e.timestamp = kestros::ui::mediaTime();
        s->handleCrownInputEvent(e);
        const float v = s->animator()->currentVelocity();
        // The delay depends on the animator's own velocity, not directly on the event's, so the
        // expectation is worked out from the value it reports.
        const float expectedDelay = v > 0.2f ? 0.04f : v < 0.1f ? 0.175f : 0.09f;
        EXPECT_FLOAT_EQ(s->animator()->deltaTimeToActivateSpring(), expectedDelay) << velocity;
        const double turned = kestros::ui::mediaTime();
        run(3s);
        ASSERT_GE(recorder->zooms.size(), 3u);
        float last = 0;
        size_t i = 0;
        // Following frames move 0.13 each until the remainder is smaller: six steps reach 0.78 and
        // the seventh adds 0.12. The 1e-9 keeps a frame that falls on the deadline out of the
        // loop, as it belongs to the spring.
        for (; i < recorder->zooms.size() && recorder->stamps[i] < turned + expectedDelay - 1e-9; ++i) {
            EXPECT_NEAR(recorder->zooms[i] - last, std::min(0.13f, 0.9f - last), 1e-5) << velocity << " " << i;
            last = recorder->zooms[i];
        }
        ASSERT_LT(i, recorder->zooms.size());
        // The spring must start from the value reached so far; a jump straight to the crown's
        // target would exceed one step in the fast case.
        EXPECT_LT(std::fabs(recorder->zooms[i] - last), 0.13f) << velocity;
        if (velocity == 0) {
            EXPECT_EQ(s->zoom(), 1.0f);
        }
        EXPECT_EQ(recorder->completed, 1) << velocity;
    }
}

TEST_F(ZoomSequencerTest, AuditEntriesTellSpringChangesAndTheEnd) {
    enableAudit();
    auto s = standard(0, 0, true);
    s->begin();
    turn(*s, 0.2);
    run(3s);
    // Exactly two entries: the frames that follow the crown and those of the spring add none of
    // their own.
    ASSERT_EQ(recorder->audit.size(), 2u);
    EXPECT_EQ(recorder->audit[0], "spring target changed 0.000000 -> 1.000000 at zoom:0.600000");
    EXPECT_EQ(recorder->audit[1], "animation complete 1(1) == 1");
}

TEST_F(ZoomSequencerTest, CompletingWithASnapJumpsToTheSpringTargetOnceAndIgnoresTheCrownAfterwards) {
    auto s = standard(0, 1, false);
    s->begin();
    // Stops the spring partway, so the 1 seen next can only come from the snap.
    run(50ms);
    s->completeWithSnap();
    EXPECT_EQ(recorder->zooms.back(), 1.0f);
    EXPECT_EQ(recorder->completed, 1);
    const size_t updates = recorder->zooms.size();
    s->completeWithSnap();
    turn(*s, -0.5);
    run(500ms);
    EXPECT_EQ(recorder->zooms.size(), updates);
    EXPECT_EQ(recorder->completed, 1);

    // A sequencer let go while running completes on its way out.
    auto other = std::make_shared<Recorder>();
    {
        // Built by hand because the fixture's helper would attach the shared recorder. The loop
        // never runs in this scope, so the final 0 comes from the destruction and not from a
        // frame.
        auto t = Standard::create();
        t->setDelegate(other);
        t->setStart(1);
        t->setEnd(0);
        t->begin();
    }
    EXPECT_EQ(other->completed, 1);
    EXPECT_EQ(other->zooms.back(), 0.0f);
}

TEST_F(ZoomSequencerTest, TheCrownSequencerIsSharedAndServesTheNewestSequencer) {
    auto a = standard(0, 0, true);
    auto b = standard(0, 0, true);
    EXPECT_EQ(a->crownSequencer(), b->crownSequencer());
    EXPECT_DOUBLE_EQ(a->crownSequencer()->start(), -200);
    EXPECT_DOUBLE_EQ(a->crownSequencer()->end(), 1);
    // The order matters: b begins last, so it is the one the shared crown serves when it is
    // turned.
    a->begin();
    b->begin();
    turn(*b, 0.1);
    EXPECT_NEAR(b->animator()->interactiveTargetValue(), 0.3f, 1e-5);
}

TEST_F(ZoomSequencerTest, TheNonAnimatedSequencerReportsOnlyTheEnd) {
    WLXNonAnimatedZoomSequencer s;
    s.setDelegate(recorder);
    s.setStart(0);
    s.setEnd(1);
    EXPECT_EQ(s.zoom(), 0.0f);
    // Start, update and completion all happen inside this call, so no run of the loop is needed
    // before checking.
    s.begin();
    EXPECT_EQ(s.zoom(), 1.0f);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"willBegin", "update", "didComplete"}));
    EXPECT_EQ(recorder->zooms, std::vector<float>{1.0f});
}

TEST_F(ZoomSequencerTest, TheSpringDerivesTheDampedFrequencyAndRefusesADampingRatioAboveOne) {
    auto a = WLXIconFieldZoomAnimator::create();
    // A last argument of 0 asks for the damped frequency to be derived: 10 * sqrt(1 - 0.6 * 0.6) =
    // 8. A nonzero one, such as the 5 below, is used as given.
    a->setSpringTargetValue(1, 10, 0.6f, 0);
    EXPECT_FALSE(a->criticallyDamped());
    EXPECT_FLOAT_EQ(a->dampedFrequency(), 8.0f);
    a->setSpringTargetValue(1, 10, 0.6f, 5);
    EXPECT_FLOAT_EQ(a->dampedFrequency(), 5.0f);
    a->setSpringTargetValue(1, 10, 1.0f + 5e-8f, 0);
    EXPECT_TRUE(a->criticallyDamped());
    EXPECT_EQ(a->dampingRatio(), 1.0f);
    for (float bad : {1.5f, -0.1f}) {
        try {
            a->setSpringTargetValue(1, 10, bad, 0);
            ADD_FAILURE() << bad;
        } catch (const std::exception& e) {
            // Only the failed condition's text is matched, so wording around it may change, but
            // the condition itself is pinned.
            EXPECT_NE(std::string(e.what()).find("fgreaterequal(dampingRatio, 0.0) && flessequal(dampingRatio, 1.0)"),
                      std::string::npos);
        }
    }
    // Already resting on its target: a turn gets a moment before the spring pulls back.
    auto b = WLXIconFieldZoomAnimator::create();
    b->setSpringTargetValue(0, 13.5f, 1, 0);
    b->setSpringCurrentValue(0, 0);
    b->setupAnimator();
    EXPECT_FLOAT_EQ(b->deltaTimeToActivateSpring(), 0.09f);
}

}  // namespace
}  // namespace whirlex
