/*
 * Feeds made-up hand records to an event factory under a simulated clock and checks the commands
 * that reach a fake element manager. Each test starts with a fresh factory for a 200 by 200 point
 * screen measuring 40 by 40 mm. The helpers wait, stamp a record with the current ticks and pass
 * it in, so the waits between calls are part of the gesture. Timers fall due inside advance(),
 * which is why many tests let a second pass before they look at the result. Events collect in the
 * fake manager in order of arrival; commands() leaves out tracking and idle events, while
 * commands(true) includes them.
 */
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/AXSettings.h"
#include "kestros/accessibility/AXUIElement.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Input/tests/SPTFakeElementManager.h"

namespace spokeltouch {
namespace {

using namespace std::chrono_literals;
using kestros::accessibility::AXEventRecord;
using kestros::accessibility::AXHandPath;

// A touch in fractions of the glass, with y growing downwards: {1, 0.25, 0.75} lands at screen
// point (50, 150).
struct Finger {
    uint32_t id;
    float x;
    float y;
};

// Owns the factory and the fake manager, and remembers whether a hand is down so that record() can
// choose the event type. The sound and speech callbacks write into members through this, so
// TearDown shuts the factory down while those members still exist.
class SPTEventFactoryTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        SPTEventFactoryEnvironment env;
        env.physicalWidthMm = 40;
        env.physicalHeightMm = 40;
        env.screenSize = {200, 200};
        factory = SPTEventFactory::create(env);
        factory->setSoundPlayer([this](const std::string& s) { sounds.push_back(s); });
        factory->setSpeechStopper([this](int32_t b) { stops.push_back(b); });
        manager = std::make_shared<FakeManager>();
        manager->allowEdges = false;  // these tests run without the system-control edges
        // One fake plays both managers, so its rotor switch and its event list sit in the same
        // object.
        factory->setElementManager(manager);
        factory->setRotorManager(manager);
    }
    void TearDown() override {
        // The resolver is static and outlives the factory; left in place, it would turn the flicks
        // of a later test round.
        SPTEventFactory::setRightToLeftResolver(nullptr);
        factory->shutdown();
        factory.reset();
        DeviceTest::TearDown();
    }

    // One hand record in normalized coordinates, after waiting ms. Hand event 1 for the first
    // fingers, 2 while they move, 6 (a lift, no paths) when none are left.
    void record(int ms, const std::vector<Finger>& fingers, uint32_t flags = 0) {
        // The wait comes before the time stamp, so ms is the gap between the previous record and
        // this one. Timers that fall due in the gap run before the new record is seen.
        if (ms > 0) advance(std::chrono::milliseconds(ms));
        // down_ still describes the previous record here and is updated on the next line. Swapping
        // the two would turn a first touch into type 2. An empty list gives 6 even when nothing
        // was down, which LiftWithoutDownIsIgnored relies on.
        uint32_t type = fingers.empty() ? 6u : (down_ ? 2u : 1u);
        down_ = !fingers.empty();
        std::vector<AXHandPath> paths;
        for (const Finger& f : fingers) {
            AXHandPath p;
            p.index = f.id;
            p.location = {f.x, f.y};
            // The double-tap test expects this same 0.25 back as the touch force.
            p.pressure = 0.25;
            paths.push_back(p);
        }
        AXEventRecord r = AXEventRecord::hand(type, paths, kestros::time::ticks());
        // Marks the locations as fractions already. Without it they are read as screen points and
        // divided by the screen size.
        r.normalized = true;
        r.additionalFlags = flags;
        factory->processGestureEvent(SPTGestureEvent::gestureEventWithEventRepresentation(r, {200, 200}));
    }
    void lift(int ms) { record(ms, {}); }
    // The touch lasts 60 ms and gapMs is counted from the previous lift, so two touch-downs are
    // gapMs + 60 apart: tap(0) then tap(100) puts 160 ms between them.
    void tap(int gapMs, float x = 0.5f, float y = 0.5f) {
        record(gapMs, {{1, x, y}});
        lift(60);
    }
    void multiTap(int gapMs, int fingers) {
        std::vector<Finger> f;
        // Fingers sit side by side 0.1 apart, starting at x 0.3: three fingers land at 0.3, 0.4
        // and 0.5, all at half height.
        for (int i = 0; i < fingers; ++i) f.push_back({static_cast<uint32_t>(i + 1), 0.3f + 0.1f * static_cast<float>(i), 0.5f});
        record(gapMs, f);
        lift(60);
    }
    // Touches down, moves in three equal steps 10 ms apart and lifts 10 ms later, so the whole
    // flick takes 40 ms. From 0.3 to 0.55 the steps land at about 0.383, 0.467 and 0.55.
    void flick(float fromX, float fromY, float toX, float toY) {
        record(0, {{1, fromX, fromY}});
        for (int i = 1; i <= 3; ++i) {
            float k = static_cast<float>(i) / 3.0f;
            record(10, {{1, fromX + (toX - fromX) * k, fromY + (toY - fromY) * k}});
        }
        lift(10);
    }
    // Two fingers 0.2 apart about the centre, turned by angle (radians, clockwise positive).
    void twist(int ms, float angle) {
        // The radius is half the distance between the fingers. Centre and spacing stay fixed as
        // the angle changes, so the records hold a pure turn with no scroll or pinch in it.
        float r = 0.1f;
        record(ms, {{1, 0.5f - r * std::cos(angle), 0.5f - r * std::sin(angle)},
                    {2, 0.5f + r * std::cos(angle), 0.5f + r * std::sin(angle)}});
    }
    size_t count(const char* command) const {
        size_t n = 0;
        // Asks for the full list, so that tracking and idle events can be counted too.
        for (const auto& c : manager->commands(true)) n += (c == command);
        return n;
    }

    std::shared_ptr<SPTEventFactory> factory;
    std::shared_ptr<FakeManager> manager;
    std::vector<std::string> sounds;
    std::vector<int32_t> stops;
    // True while the last record had fingers in it.
    bool down_ = false;
};

TEST_F(SPTEventFactoryTest, RightFlickMovesToTheNextElement) {
    flick(0.3f, 0.5f, 0.55f, 0.5f);
    ASSERT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandNextElement});
    auto e = manager->last(SPTEventCommandNextElement);
    EXPECT_TRUE(e->isTouchEvent());
    EXPECT_EQ(e->fingerCount(), 1u);
    auto mid = e->valueForIndex<SPTPoint>(kSPTEventInfoKeyTouchPoint);
    // Stops the test here if the point is missing, since the next lines dereference it.
    ASSERT_TRUE(mid.has_value());
    EXPECT_NEAR(mid->x, 85.0f, 0.5f);  // midpoint of 60 and 110 screen points
    EXPECT_NEAR(mid->y, 100.0f, 0.5f);
    EXPECT_EQ(factory->direction(), 2);
}

TEST_F(SPTEventFactoryTest, FlicksFollowARightToLeftElement) {
    // Answers true whatever it is given. No current element has been set, so this also shows that
    // the resolver is consulted without one.
    SPTEventFactory::setRightToLeftResolver([](const std::shared_ptr<SPTElement>&) { return true; });
    flick(0.3f, 0.5f, 0.55f, 0.5f);
    flick(0.6f, 0.5f, 0.35f, 0.5f);
    EXPECT_EQ(manager->commands(),
              (std::vector<std::string>{SPTEventCommandPreviousElement, SPTEventCommandNextElement}));
}

// The running program's manager tells the factory how to read the current element's layout: a
// right-to-left element (attribute 3026) turns the horizontal flicks round, a left-to-right one
// and no element at all leave them as they are.
TEST_F(SPTEventFactoryTest, TheManagerMakesFlicksFollowTheCurrentElementsLayout) {
    namespace ax = kestros::accessibility;
    // Must equal the pid in the JSON below, because an element is looked up by pid and id
    // together.
    constexpr int32_t kPid = 7432;
    auto app = ax::AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.kestros.layouts", "pid": 7432, "elements": [)"
        R"({"id": 1, "label": "Shalom", "attributes": {"3026": true}},)"
        R"({"id": 2, "label": "Hello", "attributes": {"3026": false}}]})");
    // The result is dereferenced from here on, so a fixture that fails to parse has to end the
    // test.
    ASSERT_TRUE(app.ok());
    (*app)->registerInProcess();
    // Created for its effect on how the factory reads layouts. The commands still go to the fake
    // manager.
    auto elementManager = SPTElementManager::create();
    struct Case {
        const char* name;
        uint64_t id;  // 0: no current element
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"right-to-left", 1, {SPTEventCommandPreviousElement}},
        {"left-to-right", 2, {SPTEventCommandNextElement}},
        {"no element", 0, {SPTEventCommandNextElement}},
    };
    for (const auto& c : cases) {
        factory->currentElementDidUpdate(
            c.id ? SPTElement::elementWithUIElement(ax::AXUIElement::create(ax::AXElementRef{kPid, c.id})) : nullptr);
        // Drops what the element change and the previous case left behind, so that the comparison
        // sees one flick.
        manager->events.clear();
        flick(0.3f, 0.5f, 0.55f, 0.5f);
        EXPECT_EQ(manager->commands(), c.expected) << c.name;
    }
    // The factory lets go of the element and the manager is destroyed before the application
    // behind them is unregistered.
    factory->currentElementDidUpdate(nullptr);
    elementManager.reset();
    (*app)->unregisterInProcess();
}

TEST_F(SPTEventFactoryTest, LeftFlickMovesToThePreviousElementAndVerticalFlicksTurnTheRotorSearch) {
    flick(0.6f, 0.5f, 0.35f, 0.5f);
    // y grows downwards, so going from 0.6 to 0.35 is an upward flick.
    flick(0.5f, 0.6f, 0.5f, 0.35f);
    flick(0.5f, 0.35f, 0.5f, 0.6f);
    EXPECT_EQ(manager->commands(), (std::vector<std::string>{SPTEventCommandPreviousElement, SPTEventCommandSearchRotorUp,
                                                             SPTEventCommandSearchRotorDown}));
}

TEST_F(SPTEventFactoryTest, SteepHorizontalFlickCountsAsVertical) {
    // Slope 0.8: more across than up, but too steep for a horizontal flick.
    flick(0.6f, 0.6f, 0.35f, 0.4f);
    // The vertical part picks the command: the flick above went left and up and gives Up, this one
    // goes right and down (0.25 across, 0.2 down) and gives Down.
    flick(0.3f, 0.4f, 0.55f, 0.6f);
    EXPECT_EQ(manager->commands(), (std::vector<std::string>{SPTEventCommandSearchRotorUp, SPTEventCommandSearchRotorDown}));
}

TEST_F(SPTEventFactoryTest, LiftWithoutDownIsIgnored) {
    // The fixture has sent no touch yet, so this is a bare type 6 record; the recognizer has to
    // stay in state 0.
    lift(10);
    EXPECT_TRUE(manager->events.empty());
    EXPECT_EQ(factory->recognizer().gestureState(), 0);
}

TEST_F(SPTEventFactoryTest, QuickTwistTurnsTheRotorExactlyOnce) {
    twist(0, 0);
    twist(20, 0.17f);
    // The extra 0.01 radians is still movement, but it must not add a second command to the one
    // for the turn.
    twist(20, 0.18f);
    lift(20);
    EXPECT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandSearchRotorRight});
    EXPECT_FALSE(sounds.empty());
    EXPECT_EQ(sounds.front(), "Sounds/RotorRight.aiff");
}

TEST_F(SPTEventFactoryTest, QuickTwistToTheLeftTurnsLeft) {
    twist(0, 0);
    // A negative angle turns anticlockwise. There is a single move before the lift, and that is
    // enough for a command.
    twist(20, -0.17f);
    lift(20);
    EXPECT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandSearchRotorLeft});
}

TEST_F(SPTEventFactoryTest, SlowTwistThatCrossesNoStepTurnsNothing) {
    // Past 0.2 s a step is 0.11: a turn held below it crosses none.
    twist(0, 0);
    twist(20, 0.1f);
    // This record comes 320 ms after the touch-down, when the smaller step of 0.11 applies; 0.105
    // is still short of one step.
    twist(300, 0.105f);
    twist(100, 0.105f);
    lift(20);
    EXPECT_TRUE(manager->commands().empty());
}

TEST_F(SPTEventFactoryTest, RotationJumpingTwoStepsMakesOneCommand) {
    twist(0, 0);
    twist(20, 0.16f);  // zone 0
    twist(20, 0.45f);  // zone 2 within the first 0.2 s
    // A command stands for a record that changed zone, not for each zone passed: going from 0 to 2
    // skips zone 1 and counts once.
    EXPECT_EQ(count(SPTEventCommandSearchRotorRight), 1u);
    twist(20, 0.65f);  // zone 3
    EXPECT_EQ(count(SPTEventCommandSearchRotorRight), 2u);
    lift(20);
    // The lift must not add a command to the two already made for the turn.
    EXPECT_EQ(count(SPTEventCommandSearchRotorRight), 2u);
}

TEST_F(SPTEventFactoryTest, RotationIsIgnoredWhileTheRotorIsOff) {
    manager->rotor = false;
    twist(0, 0);
    // Half a radian is more than the 0.45 that turned the rotor in the test above, so the switch
    // alone explains the silence.
    twist(20, 0.5f);
    lift(20);
    EXPECT_TRUE(manager->commands().empty());
}

TEST_F(SPTEventFactoryTest, DoubleTapActivatesAndTripleTapDoubleTaps) {
    tap(0);
    tap(100);
    // Lets the time for a further tap run out, so that the number of taps is settled.
    advance(1s);
    // The command names run one behind the taps: two taps make SimpleTap, and three make
    // DoubleTap.
    EXPECT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandSimpleTap});
    auto e = manager->last(SPTEventCommandSimpleTap);
    EXPECT_TRUE(e->valueForIndex<SPTPoint>(kSPTEventInfoKeyTouchPoint).has_value());
    EXPECT_EQ(e->valueForIndex<double>(kSPTEventInfoKeyTouchForce), 0.25);
    manager->events.clear();
    tap(0);
    tap(100);
    tap(100);
    advance(1s);
    EXPECT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandDoubleTap});
}

TEST_F(SPTEventFactoryTest, SingleTapTouchesTheElementThenIdles) {
    tap(0, 0.25f, 0.75f);
    ASSERT_GE(manager->events.size(), 2u);
    EXPECT_EQ(manager->events[0]->command(), SPTEventCommandTracking);
    // The touch point is in screen points: 0.25 and 0.75 of 200 give 50 and 150.
    EXPECT_EQ(manager->events[0]->touchPoint(), (SPTPoint{50, 150}));
    EXPECT_EQ(manager->events[1]->command(), SPTEventCommandIdle);
    // Tracking and idle did arrive, as checked above, but commands() leaves them out.
    EXPECT_TRUE(manager->commands().empty());
}

// Every row taps at the same places with 100 ms between taps, so the number of taps and fingers
// decides the command. The last row, four taps with four fingers, has no command and must stay
// silent.
TEST_F(SPTEventFactoryTest, MultiFingerTapTable) {
    struct Case {
        int taps;
        int fingers;
        std::vector<std::string> commands;
    } cases[] = {
        {1, 2, {SPTEventCommandToggleSpeaking}},
        {2, 3, {SPTEventCommandToggleMute}},
        {2, 4, {SPTEventCommandStartHelp}},
        {3, 2, {kSPTEventCommandToggleCrownNaviation}},
        {3, 3, {SPTEventCommandToggleScreenCurtain}},
        {4, 3, {SPTEventCommandCopySpeechToClipboard}},
        {4, 4, {}},
    };
    for (const Case& c : cases) {
        manager->events.clear();
        for (int i = 0; i < c.taps; ++i) multiTap(i == 0 ? 0 : 100, c.fingers);
        // Besides settling this row's count, the second keeps its last tap from joining the first
        // tap of the next row.
        advance(1s);
        EXPECT_EQ(manager->commands(), c.commands) << c.taps << " taps, " << c.fingers << " fingers";
    }
}

TEST_F(SPTEventFactoryTest, TwoFingerDoubleTapTogglesAndItsHoldStopsSpeech) {
    multiTap(0, 2);
    record(100, {{1, 0.3f, 0.5f}, {2, 0.4f, 0.5f}});
    // The second touch-down alone turns this mode on, before it is known whether the fingers will
    // slide, hold or lift.
    EXPECT_TRUE(factory->twoFingerTapAndSlide());
    advance(60ms);  // held past 0.05 s
    EXPECT_EQ(stops, std::vector<int32_t>{0});
    EXPECT_EQ(sounds, std::vector<std::string>{"Sounds/BrailleChordMemorize.aiff"});
    lift(10);
    advance(1s);
    // Stopping speech during the hold does not use up the gesture: the lift still yields the
    // toggle.
    EXPECT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandStartStopToggle});
}

TEST_F(SPTEventFactoryTest, ThreeFingerTapAnnouncesScrollStatusOnceOnLiftOrWhenHeld) {
    multiTap(0, 3);
    // The announcement is due by now, and the extra time would show up a second one from the
    // timer.
    advance(1s);
    EXPECT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandScrollStatus});
    manager->events.clear();
    record(0, {{1, 0.3f, 0.5f}, {2, 0.4f, 0.5f}, {3, 0.5f, 0.5f}});
    advance(600ms);  // held: announced by the timer
    EXPECT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandScrollStatus});
}

// The rows of fingers lie at 40 and 160 points on a 200-point screen, one on either side of the
// middle at 100.
TEST_F(SPTEventFactoryTest, FourFingerTapGoesToTheFirstOrLastElementByHalf) {
    record(0, {{1, 0.3f, 0.2f}, {2, 0.4f, 0.2f}, {3, 0.5f, 0.2f}, {4, 0.6f, 0.2f}});
    lift(60);
    advance(1s);
    record(0, {{1, 0.3f, 0.8f}, {2, 0.4f, 0.8f}, {3, 0.5f, 0.8f}, {4, 0.6f, 0.8f}});
    lift(60);
    advance(1s);
    EXPECT_EQ(manager->commands(), (std::vector<std::string>{SPTEventCommandFirstElement, SPTEventCommandLastElement}));
}

TEST_F(SPTEventFactoryTest, TwoFingerFlicksScrollByPage) {
    record(0, {{1, 0.4f, 0.3f}, {2, 0.6f, 0.3f}});
    // Pages move against the fingers: moving down by 0.2 scrolls up a page, and the leftward move
    // further on scrolls right.
    record(20, {{1, 0.4f, 0.5f}, {2, 0.6f, 0.5f}});
    lift(20);
    record(300, {{1, 0.4f, 0.5f}, {2, 0.6f, 0.5f}});
    record(20, {{1, 0.2f, 0.5f}, {2, 0.4f, 0.5f}});
    lift(20);
    EXPECT_EQ(manager->commands(), (std::vector<std::string>{SPTEventCommandScrollUpPage, SPTEventCommandScrollRightPage}));
}

TEST_F(SPTEventFactoryTest, TwoFingerScrubEscapesUnlessItDrifts) {
    auto scrub = [&](float drift) {
        // Centre of the two fingers: right, back across to the left, then right again, 0.2 per
        // record. The fingers keep 0.2 between them, so the motion holds no pinch.
        float xs[] = {0.4f, 0.6f, 0.4f, 0.2f, 0.4f, 0.6f};
        for (int i = 0; i < 6; ++i) {
            // drift is the whole vertical travel, spread over five steps: 0.7 adds 0.14 per record
            // and takes y from 0.2 to 0.9.
            float y = 0.2f + drift * static_cast<float>(i) / 5.0f;
            record(i == 0 ? 300 : 30, {{1, xs[i] - 0.1f, y}, {2, xs[i] + 0.1f, y}});
        }
        lift(20);
    };
    scrub(0);
    EXPECT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandEscape});
    manager->events.clear();
    scrub(0.7f);
    // The message is built only on failure, when the list has an entry, so front() is not called
    // on an empty one.
    EXPECT_TRUE(manager->commands().empty()) << manager->commands().front();
}

TEST_F(SPTEventFactoryTest, VolumeSlideReportsAtMostOneChangePerFifthOfASecond) {
    multiTap(0, 2);
    record(100, {{1, 0.4f, 0.5f}, {2, 0.6f, 0.5f}});
    record(20, {{1, 0.4f, 0.35f}, {2, 0.6f, 0.35f}});   // slide up 0.15
    record(20, {{1, 0.4f, 0.33f}, {2, 0.6f, 0.33f}});   // 0.17, within the same 0.2 s
    // Carries the clock past the 0.2 s window, so the change held back inside it is reported.
    advance(250ms);
    auto up = manager->last(SPTEventCommandIncreaseVolume);
    ASSERT_NE(up, nullptr);
    // The command is marked as internal, not as a touch, although fingers cause it.
    EXPECT_EQ(up->origin(), kSPTEventOriginInternal);
    // The report carries the latest position rather than the first: 0.5 - 0.33 = 0.17, with the
    // earlier 0.15 absorbed into it.
    EXPECT_NEAR(*up->valueForIndex<double>(kSPTEventInfoKeyVolumeChange), 0.17, 1e-3);
    EXPECT_EQ(count(SPTEventCommandIncreaseVolume), 1u);
    record(20, {{1, 0.4f, 0.31f}, {2, 0.6f, 0.31f}});  // 0.02 from the last report: ignored
    advance(250ms);
    EXPECT_EQ(count(SPTEventCommandIncreaseVolume), 1u);
    record(20, {{1, 0.4f, 0.55f}, {2, 0.6f, 0.55f}});  // back down
    advance(250ms);
    EXPECT_NE(manager->last(SPTEventCommandDecreaseVolume), nullptr);
    lift(20);
    advance(1s);
    // Having slid, the second touch no longer counts as the end of a double tap, so the lift must
    // not toggle speech.
    EXPECT_EQ(count(SPTEventCommandStartStopToggle), 0u);
    EXPECT_FALSE(factory->twoFingerTapAndSlide());
}

TEST_F(SPTEventFactoryTest, TrackingIsPacedAndMarksTheFirstEventOfTheGesture) {
    record(0, {{1, 0.3f, 0.3f}});
    // Each move is 0.005, one screen point, and comes every 50 ms; pacing therefore has to drop
    // records in between.
    for (int i = 1; i <= 20; ++i) record(50, {{1, 0.3f + 0.005f * static_cast<float>(i), 0.3f}});
    lift(50);
    std::vector<std::shared_ptr<SPTEvent>> tracking;
    for (const auto& e : manager->events)
        if (e->command() == SPTEventCommandTracking) tracking.push_back(e);
    // 1 s of movement: tracking events, never two within 0.15 s (not even where tracking starts).
    ASSERT_GE(tracking.size(), 3u);
    for (size_t i = 1; i < tracking.size(); ++i) EXPECT_GT(tracking[i]->time() - tracking[i - 1]->time(), 0.15) << i;
    EXPECT_EQ(tracking[0]->valueForIndex<bool>(kSPTEventInfoKeyFirstTrackingEvent), true);
    // The value is an optional, and an empty one does not equal false. Later events must carry the
    // key with false in it, not merely lack it.
    for (size_t i = 1; i < tracking.size(); ++i) EXPECT_EQ(tracking[i]->valueForIndex<bool>(kSPTEventInfoKeyFirstTrackingEvent), false);
    EXPECT_TRUE(tracking[0]->valueForIndex<std::shared_ptr<SPTGestureEvent>>(kSPTEventInfoKeyGestureEvent).has_value());
    EXPECT_EQ(manager->events.back()->command(), SPTEventCommandIdle);
    EXPECT_EQ(factory->fingerCount(), 0);
}

TEST_F(SPTEventFactoryTest, PinchSelectsByTwentyPointSteps) {
    record(0, {{1, 0.45f, 0.5f}, {2, 0.55f, 0.5f}});
    record(20, {{1, 0.34f, 0.5f}, {2, 0.66f, 0.5f}});   // pinch begins: 64 pt apart
    record(20, {{1, 0.28f, 0.5f}, {2, 0.72f, 0.5f}});   // 88 pt: one step out
    record(20, {{1, 0.33f, 0.5f}, {2, 0.67f, 0.5f}});   // 68 pt: back in
    lift(20);
    // Measured from the 64 points where the pinch began: 88 is 24 more, one whole step of 20; 68
    // is 4 more, no whole step, so the step is taken back.
    EXPECT_EQ(manager->commands(), (std::vector<std::string>{SPTEventCommandSelectRight, SPTEventCommandSelectLeft}));
}

// Follows nearly the same path as the rightward flick that moves to the next element. The flag on
// the records, lift included, is what suppresses the command.
TEST_F(SPTEventFactoryTest, FlickThatFellThroughToTheDeviceMakesNoCommand) {
    const uint32_t fell = kestros::accessibility::kAXEventFlagDidFallThruToDevice;
    record(0, {{1, 0.3f, 0.5f}}, fell);
    for (float x : {0.38f, 0.46f, 0.55f}) record(10, {{1, x, 0.5f}}, fell);
    record(10, {}, fell);
    EXPECT_TRUE(manager->commands().empty());
}

TEST_F(SPTEventFactoryTest, FourFingerTapHalvesFollowTheOrientation) {
    factory->setOrientation(1);  // upside down: the top of the glass is the bottom of the screen
    record(0, {{1, 0.3f, 0.2f}, {2, 0.4f, 0.2f}, {3, 0.5f, 0.2f}, {4, 0.6f, 0.2f}});
    lift(60);
    advance(1s);
    EXPECT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandLastElement});
}

TEST_F(SPTEventFactoryTest, TravelSumsWhileFingersAreDownAndClearsOnLift) {
    record(0, {{1, 0.3f, 0.3f}});
    record(400, {{1, 0.3f, 0.3f}});
    record(50, {{1, 0.4f, 0.3f}});
    record(50, {{1, 0.5f, 0.3f}});
    // Travel adds up the moves in fractions of the glass: 0.1 + 0.1 = 0.2. The 400 ms spent in
    // place adds nothing.
    EXPECT_NEAR(factory->travelDistance(), 0.2f, 1e-3);
    lift(50);
    EXPECT_EQ(factory->travelDistance(), 0.0f);
}

// Maps the interval linearly onto 1 to -1, the shortest giving the fastest speed. 1.125 lies
// halfway between 0.25 and 2.0 and gives 0.
TEST_F(SPTEventFactoryTest, TapSpeedSpansTheDoubleTapInterval) {
    EXPECT_FLOAT_EQ(SPTTapSpeedForDoubleTapInterval(0.25, 0.25, 2.0), 1.0f);
    EXPECT_FLOAT_EQ(SPTTapSpeedForDoubleTapInterval(2.0, 0.25, 2.0), -1.0f);
    EXPECT_FLOAT_EQ(SPTTapSpeedForDoubleTapInterval(1.125, 0.25, 2.0), 0.0f);
}

TEST_F(SPTEventFactoryTest, HeldDoubleTapArmsThePassThroughHoldOnlyWhenSlowEnough) {
    tap(0);
    record(140, {{1, 0.5f, 0.5f}});  // second touch-down 0.2 s after the first
    EXPECT_TRUE(factory->tapHoldPending());
    lift(40);
    // Finishes the held pair, whose events are then cleared, so the last check sees the quick pair
    // alone.
    advance(1s);
    manager->events.clear();
    record(0, {{1, 0.5f, 0.5f}});
    lift(40);
    record(40, {{1, 0.5f, 0.5f}});  // 0.08 s between the touch-downs: too quick to be a hold
    EXPECT_FALSE(factory->tapHoldPending());
    lift(40);
    advance(1s);
    // Too quick for a hold is still a double tap, so the ordinary command follows.
    EXPECT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandSimpleTap});
}

// With equal bounds the range is zero, and a plain division would yield 0/0; the neutral speed 0
// is expected instead.
TEST_F(SPTEventFactoryTest, EqualDoubleTapBoundsDoNotDivideByZero) {
    float speed = SPTTapSpeedForDoubleTapInterval(0.5, 0.5, 0.5);
    EXPECT_TRUE(std::isfinite(speed));
    EXPECT_FLOAT_EQ(speed, 0.0f);
}

TEST_F(SPTEventFactoryTest, FollowsTheDoubleTapIntervalSetting) {
    EXPECT_FLOAT_EQ(factory->recognizer().tapSpeed(), 1.0f);
    // The factory is not told directly: it has to pick the change up from the shared settings. At
    // 2.0 s the speed falls from its top to its bottom value.
    kestros::accessibility::AXSettings::shared().setDoubleTapInterval(2.0);
    drain();
    EXPECT_FLOAT_EQ(factory->recognizer().tapSpeed(), -1.0f);
}

TEST_F(SPTEventFactoryTest, SettingTheElementManagerMakesTheFactoryItsUpdateDelegate) {
    // Both sides are compared as pointers to the interface, since a base class part may lie at
    // another address than the whole object.
    EXPECT_EQ(manager->delegate.lock().get(), static_cast<SPTElementUpdateProtocol*>(factory.get()));
    EXPECT_EQ(factory->currentElement(), nullptr);
}

// Puts the commands on one line for failure messages.
std::string joined(const std::vector<std::string>& commands) {
    std::string s;
    for (const auto& c : commands) s += c + " ";
    return s;
}

TEST_F(SPTEventFactoryTest, HeldThreeFingerTapLeavesLaterTapsAnnouncing) {
    record(0, {{1, 0.3f, 0.5f}, {2, 0.4f, 0.5f}, {3, 0.5f, 0.5f}});
    advance(600ms);
    // The timer has already announced at this point, so the lift must not announce again.
    lift(10);
    advance(1s);
    EXPECT_EQ(count(SPTEventCommandScrollStatus), 1u);
    // Whatever marked the held tap as announced has to be cleared by its lift, or this new tap
    // would stay silent.
    multiTap(0, 3);
    advance(1s);
    EXPECT_EQ(count(SPTEventCommandScrollStatus), 2u) << joined(manager->commands());
}

TEST_F(SPTEventFactoryTest, ThreeFingerTapHeldUnderHalfASecondAnnouncesOnLiftOnly) {
    record(0, {{1, 0.3f, 0.5f}, {2, 0.4f, 0.5f}, {3, 0.5f, 0.5f}});
    lift(400);
    EXPECT_EQ(count(SPTEventCommandScrollStatus), 1u);  // at the lift, not after it
    // Runs past the half second counted from the touch-down; a timer left running after the lift
    // would add a second announcement here.
    advance(1s);
    EXPECT_EQ(count(SPTEventCommandScrollStatus), 1u);
    multiTap(0, 3);
    advance(1s);
    EXPECT_EQ(count(SPTEventCommandScrollStatus), 2u) << joined(manager->commands());
}

TEST_F(SPTEventFactoryTest, ThreeFingerScrollAnnouncesNoScrollStatus) {
    record(0, {{1, 0.3f, 0.3f}, {2, 0.4f, 0.3f}, {3, 0.5f, 0.3f}});
    record(20, {{1, 0.3f, 0.5f}, {2, 0.4f, 0.5f}, {3, 0.5f, 0.5f}});
    lift(10);
    // Long enough for the hold timer to have fired, had the scroll not ruled it out.
    advance(1s);
    EXPECT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandScrollUpPage}) << joined(manager->commands());
}

TEST_F(SPTEventFactoryTest, ThreeFingerScrollLiftedFingerByFingerScrolls) {
    record(0, {{1, 0.3f, 0.3f}, {2, 0.4f, 0.3f}, {3, 0.5f, 0.3f}});
    record(20, {{1, 0.3f, 0.5f}, {2, 0.4f, 0.5f}, {3, 0.5f, 0.5f}});
    // A record with fewer fingers is still type 2, because some remain down. The two left over
    // must not turn this into another gesture.
    record(10, {{1, 0.3f, 0.5f}, {2, 0.4f, 0.5f}});
    record(10, {{1, 0.3f, 0.5f}});
    lift(10);
    EXPECT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandScrollUpPage}) << joined(manager->commands());
}

TEST_F(SPTEventFactoryTest, FourFingerSwipeLiftedFingerByFingerSwitchesApps) {
    record(0, {{1, 0.2f, 0.5f}, {2, 0.3f, 0.5f}, {3, 0.4f, 0.5f}, {4, 0.5f, 0.5f}});
    record(20, {{1, 0.4f, 0.5f}, {2, 0.5f, 0.5f}, {3, 0.6f, 0.5f}, {4, 0.7f, 0.5f}});
    record(10, {{1, 0.4f, 0.5f}, {2, 0.5f, 0.5f}, {3, 0.6f, 0.5f}});
    // The three remaining fingers leave at once, and the swipe still counts as one of four
    // fingers.
    lift(10);
    EXPECT_EQ(manager->commands(), std::vector<std::string>{SPTEventAppSwitchNext}) << joined(manager->commands());
}

TEST_F(SPTEventFactoryTest, VolumeSlideLiftedFingerByFingerDoesNotScroll) {
    multiTap(0, 2);
    record(100, {{1, 0.4f, 0.5f}, {2, 0.6f, 0.5f}});
    record(20, {{1, 0.4f, 0.35f}, {2, 0.6f, 0.35f}});
    // Gets the volume change reported before the fingers start to leave.
    advance(250ms);
    record(10, {{1, 0.4f, 0.35f}});
    lift(10);
    advance(1s);
    EXPECT_EQ(count(SPTEventCommandIncreaseVolume), 1u) << joined(manager->commands());
    // The upward slide of 0.15 must not be read again as a page flick once one finger has gone.
    EXPECT_EQ(count(SPTEventCommandScrollDownPage) + count(SPTEventCommandScrollUpPage), 0u) << joined(manager->commands());
}

TEST_F(SPTEventFactoryTest, TrackingStartsWithOneEvent) {
    record(0, {{1, 0.3f, 0.3f}});
    record(50, {{1, 0.36f, 0.3f}});
    record(50, {{1, 0.42f, 0.3f}});
    record(50, {{1, 0.48f, 0.3f}});
    // The records span 150 ms, which does not exceed the 0.15 s pacing, so there is room for a
    // single event.
    EXPECT_EQ(count(SPTEventCommandTracking), 1u);
    ASSERT_NE(manager->last(SPTEventCommandTracking), nullptr);
    EXPECT_EQ(manager->last(SPTEventCommandTracking)->valueForIndex<bool>(kSPTEventInfoKeyFirstTrackingEvent), true);
}

TEST_F(SPTEventFactoryTest, TwoFingerFlickLiftedTogetherIdles) {
    record(0, {{1, 0.4f, 0.3f}, {2, 0.6f, 0.3f}});
    record(20, {{1, 0.4f, 0.5f}, {2, 0.6f, 0.5f}});
    lift(20);
    advance(1s);
    // The extra second would reveal a repeated idle event, and the next check wants idle to be the
    // last word.
    EXPECT_EQ(count(SPTEventCommandIdle), 1u) << joined(manager->commands(true));
    EXPECT_EQ(manager->events.back()->command(), SPTEventCommandIdle);
}

// The one-finger counterpart of the test above: the flick's own command and a single idle event.
TEST_F(SPTEventFactoryTest, QuickFlickIdles) {
    flick(0.3f, 0.5f, 0.55f, 0.5f);
    advance(1s);
    EXPECT_EQ(count(SPTEventCommandIdle), 1u) << joined(manager->commands(true));
    EXPECT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandNextElement});
}

TEST_F(SPTEventFactoryTest, FarOffGlassPinchStaysWithinTheScreen) {
    // Locations far outside the screen (screen points) are held to the glass, so the pinch's
    // zones stay whole numbers.
    auto hand = [&](uint32_t type, double x1, double x2) {
        std::vector<AXHandPath> paths(2);
        paths[0].index = 1;
        paths[0].location = {x1, 100};
        paths[1].index = 2;
        paths[1].location = {x2, 100};
        if (type == 6) paths.clear();
        factory->processGestureEvent(SPTGestureEvent::gestureEventWithEventRepresentation(
            AXEventRecord::hand(type, paths, kestros::time::ticks()), {200, 200}));
    };
    hand(1, 90, 110);
    advance(20ms);
    hand(2, 60, 140);
    advance(20ms);
    // Held to the glass, the fingers stand at 0 and 200: 200 points apart against 80 in the record
    // before. That is 120 points, six steps of 20, in one jump.
    hand(2, -1e300, 1e300);
    advance(20ms);
    hand(6, 0, 0);
    // The far record reads as the width of the screen: one step command for the jump.
    EXPECT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandSelectRight});
}

}  // namespace
}  // namespace spokeltouch
