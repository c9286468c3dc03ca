/*
 * Feeds hand-made finger records to a gesture recognizer under the test clock and checks what it
 * makes of them. Each record waits, stamps an event with the present time, fills in the fingers
 * then touching and hands it over; an empty finger list stands for the lift. Results are read two
 * ways: from the recognizer's getters after a record, and from the delegate callbacks, which the
 * recorder counts or stores. The end of a tap sequence is reported as time passes, not by a
 * record, so tests that expect it advance the clock after the last lift.
 */
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/SRGestureRecognizer.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace kestros::accessibility {
namespace {

using namespace std::chrono_literals;

// One tap callback as seen at that moment. A count of 0 with down false is how a tap that turned
// into a movement is closed.
struct TapReport {
    uint32_t count;
    bool down;
    uint32_t fingers;
};

class Recorder : public SRGestureRecognizerDelegate {
public:
    void gestureTrackingCallbackWithFactory(SRGestureRecognizer&) override { ++tracking; }
    // The getters are read inside the callback because later records change them; each entry keeps
    // the values that held when it was reported.
    void gestureTappingCallbackWithFactory(SRGestureRecognizer& r) override {
        taps.push_back({r.tapCount(), r.tapIsDown(), r.fingerCount()});
    }
    void gestureSplitTappingCallbackWithFactory(SRGestureRecognizer&) override { ++splitTaps; }
    int tracking = 0;
    int splitTaps = 0;
    std::vector<TapReport> taps;
};

class SRGestureRecognizerTest : public testing::DeviceTest {
protected:
    // The base set-up comes first, and the recorder must exist before the recognizer is created
    // with it. The fixture keeps its own reference so that tests can read the reports.
    void SetUp() override {
        DeviceTest::SetUp();
        recorder = std::make_shared<Recorder>();
        recognizer = SRGestureRecognizer::create(40, 40, recorder);
    }
    void TearDown() override {
        // Released before the base tear-down, in the reverse of the order of creation.
        recognizer.reset();
        DeviceTest::TearDown();
    }

    // One record with the given fingers (id, x, y), after waiting ms.
    void record(int ms, std::vector<SRGestureFinger> fingers) {
        // The wait comes before the event is stamped, so the stamp includes it, and a tap sequence
        // that runs out during the wait is closed before the new record arrives. With 0 the record
        // carries the current time.
        if (ms > 0) advance(std::chrono::milliseconds(ms));
        SRGestureEvent e(1);
        e.setTime(time::absoluteTime());
        for (const auto& f : fingers) e.addFingerWithIdentifier(f.identifier, f.location, 0.5f);
        recognizer->handleGestureEvent(e);
        states.push_back(recognizer->gestureState());
    }
    // The tests place fingers between 0 and 1 on both axes, with y growing downwards: going from y
    // 0.3 to 0.45 is a slide down.
    static SRGestureFinger at(uint32_t id, float x, float y) {
        SRGestureFinger f;
        f.identifier = id;
        f.location = {x, y};
        return f;
    }
    // The gap is the time before the touch; the finger then stays down for 60 ms. Two taps with a
    // gap of 100 therefore start 160 ms apart.
    void tap(int gapMs, float x = 0.5f, float y = 0.5f) {
        record(gapMs, {at(1, x, y)});
        record(60, {});
    }

    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<SRGestureRecognizer> recognizer;
    std::vector<int32_t> states;
};

TEST_F(SRGestureRecognizerTest, QuickLeftFlickEndsInFlickStateWithDirectionLeft) {
    record(0, {at(1, 0.7f, 0.5f)});
    // The finger covers 0.25 in 30 ms and is lifted 10 ms later. As y stays at 0.5, the slope is
    // well under the 0.1 checked below.
    for (float x : {0.65f, 0.55f, 0.45f}) record(10, {at(1, x, 0.5f)});
    record(10, {});
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStateQuickFlick);
    EXPECT_EQ(recognizer->direction(), kSRGestureDirectionLeft);
    EXPECT_LT(recognizer->directionalSlope(), 0.1f);
    EXPECT_EQ(recorder->tracking, 0);  // a flick does not explore
    EXPECT_TRUE(recorder->taps.empty());
}

TEST_F(SRGestureRecognizerTest, FlickAfterTrackingEndsInTrackingFlickState) {
    record(0, {at(1, 0.7f, 0.5f)});
    record(350, {at(1, 0.7f, 0.5f)});  // resting: a tracking finger
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStateTracking);
    EXPECT_EQ(recorder->tracking, 1);
    // The same movement as in the plain flick; the rest of 350 ms before it is what makes the end
    // state differ.
    for (float x : {0.65f, 0.55f, 0.45f}) record(10, {at(1, x, 0.5f)});
    record(10, {});
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStateTrackingFlick);
    EXPECT_EQ(recognizer->direction(), kSRGestureDirectionLeft);
}

TEST_F(SRGestureRecognizerTest, SlowMovementIsTrackingNotAFlick) {
    record(0, {at(1, 0.3f, 0.5f)});
    // Ten steps of 0.01, each 50 ms apart, make 0.2 per second, against roughly 8 per second in
    // the flick tests. The lift then leaves no gesture state behind.
    for (int i = 1; i <= 10; ++i) record(50, {at(1, 0.3f + 0.01f * static_cast<float>(i), 0.5f)});
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStateTracking);
    record(50, {});
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStateNone);
}

TEST_F(SRGestureRecognizerTest, TwoFingerTurnReportsRotationWithSignedAngle) {
    // Puts the fingers at opposite ends of a line through (0.5, 0.5), each 0.1 from the middle.
    // Their centre and spacing stay the same at every angle, so the turn can't be taken for a
    // slide or a pinch.
    auto pair = [&](int ms, float angle) {
        float r = 0.1f;
        record(ms, {at(1, 0.5f - r * std::cos(angle), 0.5f - r * std::sin(angle)),
                    at(2, 0.5f + r * std::cos(angle), 0.5f + r * std::sin(angle))});
    };
    pair(0, 0);
    // A turn of 0.05 radians is too small to settle which gesture this is, so the state stays at
    // the undecided beginning.
    pair(20, 0.05f);
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStateMultiBegan);
    pair(20, 0.3f);
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStateRotating);
    EXPECT_NEAR(recognizer->distance(), 0.3f, 1e-3);  // clockwise on screen: to the right
    pair(20, -0.2f);
    // The angle counts from the first record, not from the previous one: going from 0.3 to -0.2
    // gives -0.2, not -0.5.
    EXPECT_NEAR(recognizer->distance(), -0.2f, 1e-3);
    // Lifting one of the two fingers is enough to end the rotation; the lift of the other then
    // returns the state to none.
    record(20, {at(1, 0.4f, 0.5f)});
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStateRotationEnded);
    record(20, {});
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStateNone);
}

TEST_F(SRGestureRecognizerTest, SpreadingFingersPinch) {
    record(0, {at(1, 0.45f, 0.5f), at(2, 0.55f, 0.5f)});
    record(20, {at(1, 0.34f, 0.5f), at(2, 0.66f, 0.5f)});
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStatePinching);
    // For a pinch the distance is the present spacing, 0.66 - 0.34 = 0.32, not the growth of 0.22
    // since the start.
    EXPECT_NEAR(recognizer->distance(), 0.32f, 1e-3);
    record(20, {});
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStatePinchEnded);
}

TEST_F(SRGestureRecognizerTest, TwoFingerSlideDownIsVerticalAndNegative) {
    record(0, {at(1, 0.4f, 0.3f), at(2, 0.6f, 0.3f)});
    record(20, {at(1, 0.4f, 0.45f), at(2, 0.6f, 0.45f)});
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStateSliding);
    EXPECT_EQ(recognizer->direction(), kSRGestureDirectionVertical);
    // Both fingers went from y 0.3 to 0.45, and downward travel counts as negative.
    EXPECT_NEAR(recognizer->distance(), -0.15f, 1e-3);
    record(20, {});
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStateMultiEnded);
    // The finger count is still that of the slide, although no finger touches any more.
    EXPECT_EQ(recognizer->fingerCount(), 2u);
}

TEST_F(SRGestureRecognizerTest, TwoQuickTapsMakeTapCountTwo) {
    tap(0);
    ASSERT_EQ(recorder->taps.size(), 1u);  // the first tap reports its down at its lift
    EXPECT_EQ(recorder->taps[0].count, 1u);
    tap(100);
    ASSERT_EQ(recorder->taps.size(), 2u);
    EXPECT_EQ(recorder->taps[1].count, 2u);
    EXPECT_TRUE(recorder->taps[1].down);
    // 60 ms of touch plus the 100 ms gap: the interval runs between like points of the two taps,
    // not from lift to touch.
    EXPECT_NEAR(recognizer->tapInterval(), 0.16, 1e-6);
    advance(1s);
    ASSERT_EQ(recorder->taps.size(), 3u);  // the sequence ends once no third tap comes
    EXPECT_EQ(recorder->taps[2].count, 2u);
    EXPECT_FALSE(recorder->taps[2].down);
    EXPECT_EQ(recorder->taps[2].fingers, 1u);
}

TEST_F(SRGestureRecognizerTest, SlowTapSpeedWaitsLongerForTheNextTap) {
    recognizer->setTapSpeed(-1);
    EXPECT_DOUBLE_EQ(recognizer->multiTapGap(), recognizer->thresholds().multiTapGapSlowest);
    tap(0);
    tap(500);
    // Ends the first sequence before the speed changes, so that the taps below start a new one.
    advance(1s);
    ASSERT_FALSE(recorder->taps.empty());
    EXPECT_EQ(recorder->taps.back().count, 2u);
    recognizer->setTapSpeed(1);
    tap(0);
    tap(500);  // too late at the fastest speed: two single taps
    advance(1s);
    // Had the two taps been joined, the last report would carry 2.
    EXPECT_EQ(recorder->taps.back().count, 1u);
}

TEST_F(SRGestureRecognizerTest, ThreeFingerTapReportsDownAtOnceAndUpAfterTheGap) {
    record(0, {at(1, 0.4f, 0.5f), at(2, 0.5f, 0.5f), at(3, 0.6f, 0.5f)});
    // With three fingers the down is reported at the touch, whereas a one-finger tap reports it at
    // the lift.
    ASSERT_EQ(recorder->taps.size(), 1u);
    EXPECT_TRUE(recorder->taps[0].down);
    EXPECT_EQ(recorder->taps[0].fingers, 3u);
    record(60, {});
    advance(1s);
    ASSERT_EQ(recorder->taps.size(), 2u);
    EXPECT_FALSE(recorder->taps[1].down);
    EXPECT_EQ(recorder->taps[1].count, 1u);
}

TEST_F(SRGestureRecognizerTest, SecondFingerTapBesideTrackingFingerIsSplitTap) {
    record(0, {at(1, 0.3f, 0.3f)});
    // The rest makes the first finger a tracking one; without it the second finger would not be
    // tapping beside a tracking finger.
    record(350, {at(1, 0.3f, 0.3f)});
    record(20, {at(1, 0.3f, 0.3f), at(2, 0.7f, 0.7f)});
    record(80, {at(1, 0.3f, 0.3f)});
    EXPECT_EQ(recorder->splitTaps, 1);
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStateTracking);
}

TEST_F(SRGestureRecognizerTest, ResetForgetsAnOpenSequence) {
    tap(0);
    recognizer->reset();
    advance(1s);
    // The one report is the tap's down, made before the reset. The up that would have followed
    // after the gap must not come.
    EXPECT_EQ(recorder->taps.size(), 1u);
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStateNone);
}

TEST_F(SRGestureRecognizerTest, SlideLiftedFingerByFingerEndsAtTheLastLift) {
    record(0, {at(1, 0.3f, 0.3f), at(2, 0.4f, 0.3f), at(3, 0.5f, 0.3f)});
    record(20, {at(1, 0.3f, 0.5f), at(2, 0.4f, 0.5f), at(3, 0.5f, 0.5f)});
    ASSERT_EQ(recognizer->gestureState(), kSRGestureStateSliding);
    const float travel = recognizer->distance();
    EXPECT_LT(travel, 0);  // downward
    record(10, {at(1, 0.3f, 0.5f), at(2, 0.4f, 0.5f)});
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStateWaitingForLift);
    record(10, {at(1, 0.3f, 0.7f)});  // the last finger wanders on: the slide's travel is kept
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStateWaitingForLift);
    record(10, {});
    EXPECT_EQ(recognizer->gestureState(), kSRGestureStateMultiEnded);
    EXPECT_EQ(recognizer->direction(), kSRGestureDirectionVertical);
    EXPECT_EQ(recognizer->fingerCount(), 3u);
    // The travel is that of the three-finger slide: the last finger's further move from y 0.5 to
    // 0.7 adds nothing.
    EXPECT_FLOAT_EQ(recognizer->distance(), travel);
}

TEST_F(SRGestureRecognizerTest, HeldMultiFingerTapIsReportedUpAtItsLift) {
    record(0, {at(1, 0.3f, 0.5f), at(2, 0.4f, 0.5f), at(3, 0.5f, 0.5f)});
    ASSERT_EQ(recorder->taps.size(), 1u);
    record(400, {at(1, 0.3f, 0.5f), at(2, 0.4f, 0.5f), at(3, 0.5f, 0.5f)});
    record(10, {});
    // After a hold of 400 ms the up comes with the lift itself; after the 60 ms tap it came once
    // the gap had passed.
    ASSERT_EQ(recorder->taps.size(), 2u);
    EXPECT_EQ(recorder->taps[1].count, 1u);
    EXPECT_FALSE(recorder->taps[1].down);
    EXPECT_EQ(recorder->taps[1].fingers, 3u);
    // No sequence is open: nothing more is reported, and the next tap is a first one.
    advance(1s);
    EXPECT_EQ(recorder->taps.size(), 2u);
    record(0, {at(1, 0.3f, 0.5f), at(2, 0.4f, 0.5f), at(3, 0.5f, 0.5f)});
    ASSERT_EQ(recorder->taps.size(), 3u);
    EXPECT_EQ(recorder->taps[2].count, 1u);
    EXPECT_TRUE(recorder->taps[2].down);
}

TEST_F(SRGestureRecognizerTest, MovingMultiFingerTapIsClosedWithNoTaps) {
    record(0, {at(1, 0.3f, 0.3f), at(2, 0.4f, 0.3f), at(3, 0.5f, 0.3f)});
    ASSERT_EQ(recorder->taps.size(), 1u);
    record(20, {at(1, 0.3f, 0.5f), at(2, 0.4f, 0.5f), at(3, 0.5f, 0.5f)});
    // The down was already reported at the touch, so once the fingers move by 0.2 the delegate
    // needs a closing report, and it carries no taps.
    ASSERT_EQ(recorder->taps.size(), 2u);
    EXPECT_EQ(recorder->taps[1].count, 0u);
    EXPECT_FALSE(recorder->taps[1].down);
    EXPECT_EQ(recorder->taps[1].fingers, 3u);
    record(20, {at(1, 0.3f, 0.6f), at(2, 0.4f, 0.6f), at(3, 0.5f, 0.6f)});
    record(10, {});
    advance(1s);
    EXPECT_EQ(recorder->taps.size(), 2u);  // closed once
}

}  // namespace
}  // namespace kestros::accessibility
