// The setup-to-clock sequencer on the manual clock: its two curves, the 2.6 s timeline with the
// first 7/39 from -1 to 0 and the rest along the ease-out into the clock, and the screen-off snap.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "HandrosSystemShell/Workspace/HDRSHLTransaction.h"
#include "Whirlex/UI/Hexton/Controllers/WLXGuidelToClockZoomSequencer.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using namespace std::chrono_literals;

// Drives the setup-to-clock sequencer and checks the zoom it gives out, from -1 through 0 to 1.
// Recorder takes both of the sequencer's delegate roles, so calls from the two sides land in one
// events list and their order can be compared. The fixture pairs a fresh recorder with a fresh
// sequencer. A test then either calls begin and lets the main run loop move the clock, or hands a
// progress value straight to _animationTick. That progress spans the whole timeline, while the
// reports to the animation delegate carry the phase as a mode: 0 before the seam, 1 from it on.
class Recorder : public WLXLauncherZoomSequencerDelegate, public WLXGuidelToClockZoomSequencerAnimationDelegate {
public:
    void zoomSequencerWillBegin(WLXLauncherZoomSequencer&, bool b) override { events.push_back(b ? "willBegin" : "wontBegin"); }
    void zoomSequencerUpdateZoom(WLXLauncherZoomSequencer&, float z) override { zooms.push_back(z); }
    void zoomSequencerDidComplete(WLXLauncherZoomSequencer&, bool) override { events.push_back("didComplete"); }
    void zoomSequencerAddAuditHistory(WLXLauncherZoomSequencer&, const std::string& e) override { audit.push_back(e); }
    void sequencerWillBegin(WLXGuidelToClockZoomSequencer&) override { events.push_back("animationWillBegin"); }
    void sequencerDidChangeProgress(WLXGuidelToClockZoomSequencer&, float p, unsigned mode) override {
        progress.push_back({p, mode});
    }
    void sequencerDidCompleteAnimationForMode(WLXGuidelToClockZoomSequencer&, unsigned mode) override {
        events.push_back("completed mode " + std::to_string(mode));
    }
    struct Progress {
        float p;
        unsigned mode;
    };
    std::vector<std::string> events, audit;
    std::vector<float> zooms;
    std::vector<Progress> progress;
};

class GuidelSequencerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        recorder = std::make_shared<Recorder>();
        sequencer = std::make_shared<WLXGuidelToClockZoomSequencer>();
        sequencer->setDelegate(recorder);
        sequencer->setAnimationDelegate(recorder);
    }
    void TearDown() override {
        sequencer.reset();
        // The audit flag is shared between transactions, so a test that switched it on would
        // affect the next one. The preference has to go before the reload, or the reload would
        // pick up the old value again.
        kestros::prefs::UserDefaults("com.quillon.Whirlex").removeObject("WLXTransactionAuditHistoryEnabled");
        HDRSHLTransaction::reloadAuditHistoryFlag();
        DeviceTest::TearDown();
    }
    void run(kestros::time::Duration d) { kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, d); }
    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<WLXGuidelToClockZoomSequencer> sequencer;
};

TEST(GuidelCurves, SamplesAndInterpolation) {
    const auto& scale = WLXGuidelFieldScaleCurve();
    ASSERT_EQ(scale.size(), 29u);
    const auto& clock = WLXGuidelFieldToClockCurve();
    ASSERT_EQ(clock.size(), 128u);
    // A curve of n samples has n - 1 steps, so x = 21.5/28 falls between samples 21 and 22 of the
    // field curve: (21/36 + 23/36) / 2 = 22/36. The ease-out formula of the clock curve would give
    // about 1.0006 at step 127, yet the curve has to end at 1 for the zoom to land on the clock.
    struct Case {
        const std::vector<float>* curve;
        float x;
        float expected;
    } cases[] = {
        {&scale, 0, 0},
        {&scale, 21.0f / 28, 21.0f / 36},        // the even growth ends at 21/36
        {&scale, 21.5f / 28, 22.0f / 36},        // halfway to 23/36
        {&scale, 1, 1},
        {&scale, -0.5f, 0},                      // before the start stays at the first sample
        {&clock, 0, 0},
        {&clock, 1.0f / 127, 1.938546f * 0.0057f},  // 0.01105: the first step of the ease-out
        {&clock, 126.0f / 127, float(1.938546 * (1 - std::pow(0.9943, 126)))},
        {&clock, 1, 1},
    };
    for (const auto& c : cases) EXPECT_NEAR(WLXSampledCurveValue(*c.curve, c.x), c.expected, 1e-5) << c.x;
}

TEST_F(GuidelSequencerTest, TheTransitionTakesTwoPointSixSecondsInTwoPhases) {
    kestros::prefs::UserDefaults("com.quillon.Whirlex").setBool(true, "WLXTransactionAuditHistoryEnabled");
    HDRSHLTransaction::reloadAuditHistoryFlag();
    EXPECT_FLOAT_EQ(sequencer->zoom(), -1);
    sequencer->begin();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"willBegin", "animationWillBegin"}));
    EXPECT_FALSE(sequencer->isAnimating()) << "the start waits for the run loop";
    run(200ms);
    ASSERT_TRUE(sequencer->isAnimating());
    // 200 ms of 2600 is a progress of about 0.077, some 43% of the first 7/39, which puts the zoom
    // near -0.57.
    EXPECT_LT(sequencer->zoom(), 0);
    EXPECT_GT(sequencer->zoom(), -1);
    EXPECT_FALSE(sequencer->firstAnimationComplete());
    run(300ms);  // past 0.4667 s
    EXPECT_TRUE(sequencer->firstAnimationComplete());
    EXPECT_GE(sequencer->zoom(), 0);
    EXPECT_EQ(recorder->audit, std::vector<std::string>{"Completed first half of animation."});
    EXPECT_FALSE(sequencer->complete());
    run(2000ms);  // 2.5 s in
    EXPECT_FALSE(sequencer->complete());
    EXPECT_LT(sequencer->zoom(), 1);
    // 2.7 s in all, 100 ms beyond the end of the timeline.
    run(200ms);
    EXPECT_TRUE(sequencer->complete());
    EXPECT_FLOAT_EQ(sequencer->zoom(), 1);
    EXPECT_EQ(recorder->events.back(), "completed mode 1");
    // The zoom never goes back, and the modes come in order.
    for (size_t i = 1; i < recorder->zooms.size(); ++i) EXPECT_GE(recorder->zooms[i], recorder->zooms[i - 1]);
    unsigned mode = 0;
    for (auto& p : recorder->progress) {
        EXPECT_GE(p.mode, mode);
        mode = p.mode;
    }
}

TEST_F(GuidelSequencerTest, TheFirstHalfIsAuditedOnlyWhenTheHistoryIsOn) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "history on" : "history off");
        // A new recorder and sequencer keep the audit entries and the finished first half of one
        // pass out of the next.
        SetUp();
        kestros::prefs::UserDefaults("com.quillon.Whirlex").setBool(on, "WLXTransactionAuditHistoryEnabled");
        HDRSHLTransaction::reloadAuditHistoryFlag();
        // 0.5 lies beyond the seam at 7/39 (about 0.179), so one tick is enough to finish the
        // first half, without begin.
        sequencer->_animationTick(0.5f);
        EXPECT_TRUE(sequencer->firstAnimationComplete());
        EXPECT_EQ(recorder->audit, on ? std::vector<std::string>{"Completed first half of animation."}
                                      : std::vector<std::string>{});
        TearDown();
    }
}

TEST_F(GuidelSequencerTest, ProgressAtTheSeamBelongsToTheClockPhase) {
    // The first phase maps progress 0 to 7/39 onto zoom -1 to 0: 3.5/39 is half of it, giving -1 +
    // 0.5 = -0.5. At 7/39 itself the zoom is 0 and the mode is already 1.
    struct Case {
        float p;
        float zoom;
        unsigned lastMode;
        bool firstDone;
    } cases[] = {
        {0, -1, 0, false},
        {3.5f / 39, -0.5f, 0, false},
        {7.0f / 39, 0, 1, true},
        {1, 1, 1, true},
    };
    for (const auto& c : cases) {
        SetUp();
        sequencer->_animationTick(c.p);
        EXPECT_NEAR(sequencer->zoom(), c.zoom, 1e-5) << c.p;
        // The last report of the tick counts, so a tick that closes mode 0 before it reports mode
        // 1 passes too.
        EXPECT_EQ(recorder->progress.back().mode, c.lastMode) << c.p;
        EXPECT_EQ(sequencer->firstAnimationComplete(), c.firstDone) << c.p;
        TearDown();
    }
}

TEST_F(GuidelSequencerTest, TheScreenGoingOffJumpsToTheClock) {
    sequencer->begin();
    run(100ms);
    ASSERT_TRUE(sequencer->isAnimating());
    // The snap has to stop the running animation as well as set the zoom: a leftover tick would
    // add to zooms during the 3 s below.
    sequencer->completeWithSnap();
    EXPECT_FALSE(sequencer->isAnimating());
    EXPECT_TRUE(sequencer->complete());
    EXPECT_FLOAT_EQ(sequencer->zoom(), 1);
    EXPECT_EQ(recorder->events.back(), "completed mode 1");
    auto zooms = recorder->zooms.size();
    run(3s);
    EXPECT_EQ(recorder->zooms.size(), zooms) << "nothing runs after the snap";
}

TEST_F(GuidelSequencerTest, ASnapBeforeTheStartEndsAtTheClockAndLeavesNothingToRun) {
    sequencer->begin();
    // The run loop has not run since begin, so the animation's start is still pending. The snap is
    // expected to go through both phases itself: zoom 0 closes mode 0, zoom 1 brings didComplete,
    // and mode 1 is reported complete after that.
    sequencer->completeWithSnap();
    EXPECT_TRUE(sequencer->complete());
    EXPECT_EQ(recorder->zooms, (std::vector<float>{0, 1}));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"willBegin", "animationWillBegin", "completed mode 0",
                                                          "didComplete", "completed mode 1"}));
    sequencer->completeWithSnap();
    run(3s);
    EXPECT_FALSE(sequencer->isAnimating());
    EXPECT_EQ(recorder->zooms, (std::vector<float>{0, 1})) << "the late start runs nothing, a second snap ends nothing";
}

TEST_F(GuidelSequencerTest, DoubleSpeedHalvesTheDuration) {
    sequencer->setSpeed(2);
    sequencer->begin();
    // 2.6 s at speed 2 is 1.3 s, which leaves 50 ms to spare.
    run(1350ms);
    EXPECT_TRUE(sequencer->complete());
}

}  // namespace
}  // namespace whirlex
