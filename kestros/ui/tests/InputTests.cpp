/*
 * Drives gestures, the crown and buttons with synthetic events and checks what the recognisers,
 * sequencers and responders report. Touches, crown turns and button presses mostly enter through
 * the fixture's window, which hands them to recognisers on the target view or to the responder
 * chain; the sequencer tests feed their events in directly. Time moves by explicit advance()
 * calls, so intervals such as the 300 ms double-press wait are checked to the millisecond. Small
 * recording classes log their calls in order, and the tests compare those logs whole, so an extra
 * callback fails a test just as a lost one does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Input.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {
namespace {

using namespace std::chrono_literals;

// Touch points in the tests are window coordinates: the target covers 20 to 120 on both axes, so
// points such as {50, 70} land on it.
class InputTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        window = Window::create();
        window->makeKeyAndVisible();
        target = View::create({20, 20, 100, 100});
        window->addSubview(target);
    }
    WindowPtr window;
    ViewPtr target;
};

// ---- Pinch ----

TEST_F(InputTest, PinchBeginsPastItsHysteresisAndReportsScaleAndVelocity) {
    auto pinch = makeGesture<PinchGestureRecognizer>();
    std::vector<std::pair<int, double>> seen;
    // States are logged as integers: 1 is Began, 2 a change while the pinch runs, 3 Ended. The
    // scale is read inside the callback, so it must be up to date before targets are called.
    pinch->addTarget([&](GestureRecognizer&) { seen.push_back({int(pinch->state()), pinch->scale()}); });
    target->addGestureRecognizer(pinch);
    window->sendTouch(1, TouchPhase::Began, {50, 70});
    window->sendTouch(2, TouchPhase::Began, {90, 70});  // 40 apart
    advance(10ms);
    // The distance grew by 5 here and by 10 at the next move, so the hysteresis lies above 5 and
    // is at most 10.
    window->sendTouch(2, TouchPhase::Moved, {95, 70});  // 45: within the hysteresis
    EXPECT_EQ(pinch->state(), GestureState::Possible);
    advance(10ms);
    window->sendTouch(2, TouchPhase::Moved, {100, 70});  // 50: begins, measured from here
    EXPECT_EQ(pinch->state(), GestureState::Began);
    EXPECT_EQ(pinch->scale(), 1);
    advance(10ms);
    // The scale divides by the 50 points at which the pinch began, not by the 40 at touch down;
    // against 40 it would read 1.875.
    window->sendTouch(2, TouchPhase::Moved, {125, 70});  // 75 / 50
    EXPECT_DOUBLE_EQ(pinch->scale(), 1.5);
    EXPECT_NEAR(pinch->velocity(), 50, 1e-6);  // 0.5 in 10 ms
    // Setting the scale makes the present distance, 75, stand for 3. Closing to 50 then gives 3 *
    // 50 / 75 = 2, where the old base would have given 1.
    pinch->setScale(3);
    advance(10ms);
    window->sendTouch(2, TouchPhase::Moved, {100, 70});  // 50 / 75 of 3
    EXPECT_DOUBLE_EQ(pinch->scale(), 2);
    // One lifted finger ends the pinch, but the state stays Ended until the other finger lifts
    // too; then the recogniser resets.
    window->sendTouch(1, TouchPhase::Ended, {50, 70});
    EXPECT_EQ(pinch->state(), GestureState::Ended);
    window->sendTouch(2, TouchPhase::Ended, {100, 70});
    EXPECT_EQ(pinch->state(), GestureState::Possible);
    // Four entries and no more: neither setScale nor the reset to Possible calls the target.
    EXPECT_EQ(seen, (std::vector<std::pair<int, double>>{{1, 1}, {2, 1.5}, {2, 2}, {3, 2}}));
}

TEST_F(InputTest, PinchFailsWithOneFingerOrThree) {
    auto pinch = makeGesture<PinchGestureRecognizer>();
    std::vector<int> states;
    pinch->addTarget([&](GestureRecognizer& g) { states.push_back(int(g.state())); });
    target->addGestureRecognizer(pinch);
    window->sendTouch(1, TouchPhase::Began, {50, 70});
    window->sendTouch(1, TouchPhase::Moved, {90, 70});
    window->sendTouch(1, TouchPhase::Ended, {90, 70});
    EXPECT_EQ(pinch->state(), GestureState::Possible);  // failed, and reset for the next sequence
    // The fingers land at x = 50, 60 and 70. The third one makes the pinch fail, and it stays
    // failed while the fingers are down.
    for (uint64_t id = 1; id <= 3; ++id) window->sendTouch(id, TouchPhase::Began, {40 + 10 * double(id), 70});
    EXPECT_EQ(pinch->state(), GestureState::Failed);
    for (uint64_t id = 1; id <= 3; ++id) window->sendTouch(id, TouchPhase::Ended, {40 + 10 * double(id), 70});
    // Failing is silent: no target is called in either sequence.
    EXPECT_TRUE(states.empty());
}

// ---- Custom recognisers ----

// Recognised when a touch lifts without having moved; fails on any movement.
class HoldStillRecognizer : public GestureRecognizer {
public:
    // The hooks in the order they arrived, so tests can also see which ones were left out.
    std::vector<std::string> calls;

protected:
    void touchesBegan(const std::vector<Touch>&) override { calls.push_back("began"); }
    void touchesMoved(const std::vector<Touch>&) override {
        calls.push_back("moved");
        // Failing here ends this recogniser's part in the sequence: later touches are withheld and
        // the next hook to arrive is reset.
        setState(GestureState::Failed);
    }
    void touchesEnded(const std::vector<Touch>&) override {
        calls.push_back("ended");
        setState(kGestureRecognized);
    }
    void touchesCancelled(const std::vector<Touch>& t) override {
        calls.push_back("cancelled");
        // The one hook that hands on to the base class: it sets no state itself and leaves the
        // outcome of a cancel to the base.
        GestureRecognizer::touchesCancelled(t);
    }
    void reset() override { calls.push_back("reset"); }
};

TEST_F(InputTest, CustomRecognisersGetTheHooksAndGateOthersThroughFailureRequirements) {
    auto still = makeGesture<HoldStillRecognizer>();
    auto tap = makeGesture<TapGestureRecognizer>();
    // Holds the tap back until the other recogniser has failed; if that one recognises instead,
    // the tap fails.
    tap->requireGestureRecognizerToFail(still);
    int stillFired = 0, tapFired = 0;
    still->addTarget([&](GestureRecognizer&) { ++stillFired; });
    // Adds one for the recognised state and zero for others, so a call in a different state would
    // not count as a tap.
    tap->addTarget([&](GestureRecognizer& g) { tapFired += g.state() == kGestureRecognized; });
    target->addGestureRecognizer(still);
    target->addGestureRecognizer(tap);

    window->tap({50, 50});  // still recognises, so the tap that waited for it fails
    EXPECT_EQ(stillFired, 1);
    EXPECT_EQ(tapFired, 0);
    EXPECT_EQ(still->calls, (std::vector<std::string>{"began", "ended", "reset"}));
    // The log is emptied so that the second sequence can be compared by itself.
    still->calls.clear();

    window->sendTouch(1, TouchPhase::Began, {50, 50});
    window->sendTouch(1, TouchPhase::Moved, {53, 50});  // a tap allows 10 points, still none
    window->sendTouch(1, TouchPhase::Ended, {53, 50});
    EXPECT_EQ(stillFired, 1);
    EXPECT_EQ(tapFired, 1);
    // No "ended" although the finger lifted: the recogniser had already failed on the move, and
    // that failure let the tap through.
    EXPECT_EQ(still->calls, (std::vector<std::string>{"began", "moved", "reset"}));
}

// ---- Crown ----

TEST_F(InputTest, CrownSequencerMovesItsOffsetPerRevolutionWithinItsRange) {
    // The expected offset is initial + delta * perRevolution, held between start and end. A
    // quarter turn at 3 per revolution gives 0.75; a whole turn would give 3 and stops at 1; five
    // turns down would give -15 and stop at -2.
    struct Case {
        const char* what;
        double start, end, perRevolution, initial, delta, expected;
    };
    const Case cases[] = {
        {"a quarter turn", -200, 1, 3, 0, 0.25, 0.75},
        {"stops at the end", -200, 1, 3, 0, 1, 1},
        {"turning down", -200, 1, 3, 0, -2, -6},
        {"stops at the start", -2, 1, 3, 0, -5, -2},
        {"resistance: an eighth per revolution", -200, 1, 0.375, 0, 1, 0.375},
    };
    for (const auto& c : cases) {
        CrownInputSequencer s(c.start, c.end, c.perRevolution);
        s.setOffset(c.initial);
        s.handleEvent({c.delta, 0, mediaTime()});
        EXPECT_DOUBLE_EQ(s.offset(), c.expected) << c.what;
    }
    // The range binds offsets set from code as well as those reached by turning: 50 becomes the
    // end, 1.
    CrownInputSequencer s(-200, 1, 3);
    s.setOffset(50);
    EXPECT_EQ(s.offset(), 1);
}

// Reads the offset from the sequencer during the callback, so the new value must be stored before
// the delegate is told.
class OffsetDelegate : public CrownInputSequencerDelegate {
public:
    void crownInputSequencerOffsetDidChange(CrownInputSequencer& s) override { offsets.push_back(s.offset()); }
    std::vector<double> offsets;
};

TEST_F(InputTest, CrownSequencerSmoothsVelocityAndForgetsItAtRest) {
    auto delegate = std::make_shared<OffsetDelegate>();
    // The last argument turns smoothing off for the second sequencer. Both get the same events, so
    // their velocities can be compared directly.
    CrownInputSequencer smooth(-200, 1, 2), raw(-200, 1, 2, false);
    smooth.setDelegate(delegate);
    for (auto* s : {&smooth, &raw}) s->setOffset(-10);
    auto feed = [&](double delta, double velocity) {
        CrownEvent e{delta, velocity, mediaTime()};
        smooth.handleEvent(e);
        raw.handleEvent(e);
    };
    // The event's velocity is in revolutions; the sequencer's is in offset units, so 1 becomes 2
    // at 2 units per revolution. With no earlier velocity to blend in, smoothing leaves it alone.
    feed(0.1, 1);  // first after a rest: taken as it is
    EXPECT_DOUBLE_EQ(smooth.velocity(), 2);
    advance(20ms);
    feed(0.1, 5);
    EXPECT_DOUBLE_EQ(raw.velocity(), 10);
    // The new value weighs 0.3 and the previous smoothed one 0.7: 3 + 1.4 = 4.4.
    EXPECT_DOUBLE_EQ(smooth.velocity(), 0.3 * 10 + 0.7 * 2);
    // No event announces the rest. The velocity reads zero because 100 ms passed without one.
    advance(100ms);
    EXPECT_EQ(smooth.velocity(), 0);
    EXPECT_EQ(raw.velocity(), 0);
    // The delegate was already set when the offset became -10, yet it heard just the two turns:
    // setOffset does not notify it. Each turn adds 0.1 * 2, hence -9.8 and -9.6.
    ASSERT_EQ(delegate->offsets.size(), 2u);
    EXPECT_NEAR(delegate->offsets[0], -9.8, 1e-12);
    EXPECT_NEAR(delegate->offsets[1], -9.6, 1e-12);
}

// A continuous sequencer (the map's crown zoom) has no bounds, reports each exact step and tells
// when the crown leaves rest and, once no step came for the idle interval, returns to it; a
// bounded one reports clamped steps and never leaves rest.
class RestDelegate : public CrownInputSequencerDelegate {
public:
    void crownInputSequencerOffsetDidChangeByDelta(CrownInputSequencer&, double delta) override {
        calls.push_back("delta");
        deltas.push_back(delta);
    }
    // Asks the sequencer for its state, so isIdle() must already have changed when this is called.
    void crownInputSequencerIdleDidChange(CrownInputSequencer& s) override {
        calls.push_back(s.isIdle() ? "idle" : "busy");
    }
    std::vector<std::string> calls;
    std::vector<double> deltas;
};

TEST_F(InputTest, AContinuousCrownSequencerReportsStepsAndRest) {
    auto delegate = std::make_shared<RestDelegate>();
    // Start and end are equal, so a sequencer that still clamped would stay at 0 and the final
    // offset check would fail.
    CrownInputSequencer s(0, 0, 9);
    s.setContinuous(true);
    s.setDelegate(delegate);
    s.handleEvent({0.1, 1, mediaTime()});
    advance(50ms);
    s.handleEvent({-0.05, 1, mediaTime()});
    // A delta that is not a number is dropped: it adds no call and leaves the offset finite.
    s.handleEvent({std::nan(""), 1, mediaTime()});
    // The idle interval is 100 ms from the last step. The first step's interval runs out halfway
    // through this wait, but the step at 50 ms has put the rest off until 150 ms.
    advance(99ms);
    EXPECT_FALSE(s.isIdle()) << "the second step renewed the rest check";
    advance(1ms);
    EXPECT_TRUE(s.isIdle());
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"busy", "delta", "delta", "idle"}));
    ASSERT_EQ(delegate->deltas.size(), 2u);
    // 0.1 and -0.05 of a revolution at 9 per revolution give 0.9 and -0.45, which leave the offset
    // at 0.45.
    EXPECT_DOUBLE_EQ(delegate->deltas[0], 0.9);
    EXPECT_DOUBLE_EQ(delegate->deltas[1], -0.45);
    EXPECT_DOUBLE_EQ(s.offset(), 0.45) << "not clamped to its empty range";

    auto bounded = std::make_shared<RestDelegate>();
    CrownInputSequencer b(0, 1, 2);
    b.setDelegate(bounded);
    // Each step asks for 0.4 * 2 = 0.8. The first fits; the second has 0.2 left before the end at
    // 1, and the delegate is told 0.2.
    b.handleEvent({0.4, 1, mediaTime()});
    b.handleEvent({0.4, 1, mediaTime()});
    advance(200ms);
    ASSERT_EQ(bounded->deltas.size(), 2u);
    EXPECT_DOUBLE_EQ(bounded->deltas[1], 0.2) << "the step as far as the end";
    EXPECT_EQ(std::count(bounded->calls.begin(), bounded->calls.end(), "delta"), 2);
    EXPECT_TRUE(b.isIdle());
}

TEST_F(InputTest, AContinuousCrownSequencersPendingRestCheckOutlivesItHarmlessly) {
    auto delegate = std::make_shared<RestDelegate>();
    {
        CrownInputSequencer s(0, 0, 9);
        s.setContinuous(true);
        s.setDelegate(delegate);
        // Leaves a rest check due in 100 ms, and the sequencer is destroyed before the clock gets
        // there.
        s.handleEvent({0.1, 1, mediaTime()});
    }
    advance(200ms);
    // The delegate outlives the sequencer, so a late "idle" would show up here. The check must
    // notice that its sequencer is gone and do nothing.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"busy", "delta"}));
}

// A sequencer kept for the life of a process can outlive the clock it last heard (a test's clock
// starts again): events from that clock's later times tell nothing of this one's.
TEST_F(InputTest, CrownSequencerForgetsVelocityHeardAtALaterTimeOfTheClock) {
    CrownInputSequencer s(-200, 1, 2);
    const double now = mediaTime();
    // The event is stamped five seconds ahead of the clock, so its velocity does not count at the
    // present time.
    s.handleEvent({0.1, 5, now + 5});
    EXPECT_EQ(s.velocity(), 0);
    // Blending with the velocity heard before would give 0.3 * 2 + 0.7 * 10 = 7.6; a result of 2
    // shows that it was dropped.
    s.handleEvent({0.1, 1, now});
    EXPECT_DOUBLE_EQ(s.velocity(), 2) << "taken as it is, as after a rest";
}

// Can be first responder, and logs an event even when it declines it, so a test can tell an event
// passed on from one that did not arrive.
class CrownView : public View {
public:
    explicit CrownView(const Rect& f) : View(f) {}
    bool canBecomeFirstResponder() const override { return true; }
    bool crownRotated(const CrownEvent& e) override {
        events.push_back(e);
        return handles;
    }
    std::vector<CrownEvent> events;
    bool handles = true;
};

// Accepts each crown and button event it gets, so these stop here and the window's send reports
// them as handled.
class CrownController : public ViewController {
public:
    bool crownRotated(const CrownEvent& e) override {
        ++crowns;
        return true;
    }
    bool buttonEvent(const ButtonEvent& e) override {
        buttons.push_back(e);
        return true;
    }
    int crowns = 0;
    std::vector<ButtonEvent> buttons;
};

TEST_F(InputTest, CrownRotationGoesToTheFirstResponderAndUpItsChain) {
    auto vc = makeViewController<CrownController>();
    window->setRootViewController(vc);
    EXPECT_TRUE(window->sendCrownRotation(0.1));  // no first responder: the root controller
    EXPECT_EQ(vc->crowns, 1);

    auto inner = makeView<CrownView>(Rect{0, 0, 50, 50});
    vc->view()->addSubview(inner);
    ASSERT_TRUE(inner->becomeFirstResponder());
    // The first responder takes the event before the controller, whose count stays at 1 while the
    // view handles it.
    EXPECT_TRUE(window->sendCrownRotation(0.05));
    advance(20ms);
    EXPECT_TRUE(window->sendCrownRotation(0.05));
    ASSERT_EQ(inner->events.size(), 2u);
    EXPECT_EQ(inner->events[0].velocity, 0);  // first after a rest
    // The window works out the velocity from the turn and the time since the last one: 0.05
    // revolutions in 20 ms is 2.5 per second.
    EXPECT_NEAR(inner->events[1].velocity, 2.5, 1e-9);
    EXPECT_EQ(vc->crowns, 1);
    inner->handles = false;  // passes it on to its superview's controller
    EXPECT_TRUE(window->sendCrownRotation(0.05));
    EXPECT_EQ(vc->crowns, 2);
    window->setRootViewController(nullptr);
    // With the root controller gone nobody takes the event, and the send returns false.
    EXPECT_FALSE(window->sendCrownRotation(0.05));
}

TEST_F(InputTest, TheApplicationsGateDropsCrownEventsBeforeAnyResponder) {
    auto vc = makeViewController<CrownController>();
    window->setRootViewController(vc);
    bool open = false;
    // The gate is set on the class, not on one window, and this one refers to a local variable. It
    // has to be cleared before the test returns, or later tests would call it with a dead
    // reference.
    Window::setCrownEventGate([&] { return open; });
    EXPECT_FALSE(window->sendCrownRotation(0.1));
    EXPECT_EQ(vc->crowns, 0);
    open = true;
    EXPECT_TRUE(window->sendCrownRotation(0.1));
    EXPECT_EQ(vc->crowns, 1);
    // A null gate lets events through again.
    Window::setCrownEventGate(nullptr);
    EXPECT_TRUE(window->sendCrownRotation(0.1));
    EXPECT_EQ(vc->crowns, 2);
    window->setRootViewController(nullptr);
}

// ---- Buttons ----

TEST_F(InputTest, ButtonPressesAreDetectedOnTheClock) {
    auto vc = makeViewController<CrownController>();
    window->setRootViewController(vc);
    // Empties the log as it reads it, so each check sees what came since the previous one. The
    // numbers are 0 for down, 1 for up, 2 for a single, 3 for a double and 4 for a long press.
    auto types = [&] {
        std::vector<int> out;
        for (const auto& b : vc->buttons) out.push_back(int(b.type));
        vc->buttons.clear();
        return out;
    };
    // Single press: reported once the double-press interval passed.
    window->sendButton(Button::kCrown, true);
    advance(100ms);
    window->sendButton(Button::kCrown, false);
    // The wait for a second press runs 300 ms from the release: nothing at 299, the single press
    // one millisecond later.
    advance(299ms);
    EXPECT_EQ(types(), (std::vector<int>{0, 1}));
    advance(1ms);
    ASSERT_EQ(vc->buttons.size(), 1u);
    // Press times are in nanoseconds, so the 100 ms hold is 100'000'000. They must be read before
    // types() clears the log.
    EXPECT_EQ(vc->buttons[0].lastUpTime - vc->buttons[0].firstDownTime, 100'000'000u);
    EXPECT_EQ(types(), (std::vector<int>{2}));

    // Double press: the second release reports it, and no single press follows.
    window->sendButton(Button::kCrown, true);
    window->sendButton(Button::kCrown, false);
    // 200 ms is inside the 300 ms wait, so the next press joins the first instead of starting a
    // new one.
    advance(200ms);
    window->sendButton(Button::kCrown, true);
    advance(50ms);
    window->sendButton(Button::kCrown, false);
    advance(1s);
    EXPECT_EQ(types(), (std::vector<int>{0, 1, 0, 1, 3}));

    // Long press: reported while held; the release is no press.
    window->sendButton(Button::kSide, true);
    // A press becomes long at 500 ms: nothing new at 499, then the report while the button is
    // still down.
    advance(499ms);
    EXPECT_EQ(types(), (std::vector<int>{0}));
    advance(1ms);
    EXPECT_EQ(vc->buttons.back().button, Button::kSide);
    window->sendButton(Button::kSide, false);
    advance(1s);
    // The release still sends its plain up event, 1, but no single press, 2, follows within the
    // next second.
    EXPECT_EQ(types(), (std::vector<int>{4, 1}));
}

}  // namespace
}  // namespace kestros::ui
