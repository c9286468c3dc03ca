// Touch exploration and the finger lift: what a dragged finger hears.

#include "SpokelTouch/ElementManager/tests/SPTMovementTestSupport.h"
#include "SpokelTouch/ElementManager/tests/SPTQuietEventFactory.h"

#include <future>
#include <optional>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "kestros/accessibility/AXEventServer.h"
#include "kestros/accessibility/AXUIElement.h"

namespace spokeltouch {
namespace {

using testing::SPTMovementTest;

// Two buttons with empty space between them, a spacer and a keyboard key.
constexpr const char* kFixture = R"({
  "bundleIdentifier": "com.kestros.touchtest", "name": "Touch Test", "frame": [0, 0, 320, 480],
  "elements": [
    {"label": "Alpha", "traits": ["button"], "frame": [10, 10, 100, 40]},
    {"label": "Bravo", "traits": ["button"], "frame": [10, 100, 100, 40]},
    {"label": "Gap", "traits": ["spacer"], "frame": [10, 200, 100, 40]},
    {"label": "Q", "traits": ["keyboardKey"], "frame": [10, 300, 24, 40]},
    {"label": "Wide", "traits": ["keyboardKey"], "frame": [100, 300, 60, 40]}
  ]})";

// Touch tests share the movement fixture's helpers: start serves an application, track sends the
// finger to a point, later lets milliseconds pass, and command sends an event without a point.
// Speech and sounds are counted from the start of a test, so each expected count is a running
// total and not the effect of the last touch alone.
class SPTTouchTest : public SPTMovementTest {};

// Alpha covers y 10 to 50 and Bravo y 100 to 140, so y 70 lies in the gap. Each arrival on an
// element plays the border sound, which makes two, while the second touch inside Alpha and the
// second inside Bravo add neither speech nor sound.
TEST_F(SPTTouchTest, DraggingAcrossSpeaksEachElementOnceWithTheEmptySpaceSoundBetween) {
    start(kFixture);
    track(20, 20);
    later(10);
    track(40, 30);  // still on Alpha: nothing more
    later(10);
    track(20, 70);  // empty space: the stay starts
    later(30);
    // Time alone is not enough in these tests: the sound is expected at a further tracking event,
    // once the stay on empty space has lasted long enough.
    track(25, 75);  // 30 ms on empty space: the sound
    later(10);
    track(20, 110);
    later(10);
    track(30, 120);
    EXPECT_EQ(countSpoken("Alpha"), 1u);
    EXPECT_EQ(countSpoken("Bravo"), 1u);
    EXPECT_EQ(countSound("Sounds/ElementBorder.aiff"), 2u);
    EXPECT_EQ(countSound("Sounds/EmptySpace.aiff"), 1u);
    ASSERT_NE(manager_->currentElement(), nullptr);
    EXPECT_EQ(manager_->currentElement()->label(), "Bravo");
}

// Alpha is heard twice because the stay on empty space came between the two touches. Without it,
// moving within the same element stays silent, as the dragging test shows.
TEST_F(SPTTouchTest, ReturningAfterEmptySpaceRepeatsTheElement) {
    start(kFixture);
    track(20, 20);
    later(10);
    track(20, 70);
    later(30);
    track(20, 72);
    later(10);
    track(20, 20);
    EXPECT_EQ(countSpoken("Alpha"), 2u);
    EXPECT_EQ(countSound("Sounds/EmptySpace.aiff"), 1u);
}

// The stay is measured from the first event on empty space, not from the latest one. At the second
// event 20 ms have passed, too few; at the third it is 30 ms, although only 10 ms separate it from
// the second.
TEST_F(SPTTouchTest, EmptySpaceSoundWaitsForTwentyFiveMilliseconds) {
    start(kFixture);
    track(20, 70);
    later(20);
    track(20, 72);
    EXPECT_EQ(countSound("Sounds/EmptySpace.aiff"), 0u);
    later(10);
    track(20, 74);
    EXPECT_EQ(countSound("Sounds/EmptySpace.aiff"), 1u);
}

// The point (20, 210) is inside the spacer's frame, so the hit test could find an element there.
// It must be neither spoken nor made current, and the timing of the empty space sound runs as it
// does over a bare gap.
TEST_F(SPTTouchTest, ASpacerCountsAsEmptySpace) {
    start(kFixture);
    track(20, 210);
    later(30);
    track(22, 212);
    EXPECT_EQ(countSpoken("Gap"), 0u);
    EXPECT_EQ(countSound("Sounds/EmptySpace.aiff"), 1u);
    EXPECT_EQ(manager_->currentElement(), nullptr);
}

// The two touches are at the same point with no empty space between them, so the lift alone has to
// be what allows Alpha to be spoken again.
TEST_F(SPTTouchTest, TouchingAgainAfterALiftRepeatsTheElement) {
    start(kFixture);
    track(20, 20);
    command(SPTEventCommandIdle);
    track(20, 20);
    EXPECT_EQ(countSpoken("Alpha"), 2u);
}

TEST_F(SPTTouchTest, FingerStrayingFromAKeyByLessThanItsPenumbraKeepsTheKey) {
    start(kFixture);
    track(20, 320);  // on Q: centre (22, 320), penumbra 20
    ASSERT_NE(manager_->currentElement(), nullptr);
    EXPECT_EQ(manager_->currentElement()->label(), "Q");
    // Q ends at x 34, so this point is outside its frame. From the centre it is 16 across and 2
    // down, about 16.1 points, which is below the penumbra of 20; the next point, at about 17.1,
    // is too.
    track(38, 322);  // off the key by 4 points, 16 from its centre: still on Q
    later(30);
    track(39, 322);
    EXPECT_EQ(countSound("Sounds/EmptySpace.aiff"), 0u);
    EXPECT_EQ(countSpoken("Q"), 1u);
    // At 28 points the finger has left the penumbra, and the stay on empty space starts with this
    // event. The 30 ms spent beside the key earlier do not count towards it, since no sound had
    // been played.
    track(50, 320);  // 28 from the centre: empty space
    later(30);
    track(51, 320);
    EXPECT_EQ(countSound("Sounds/EmptySpace.aiff"), 1u);
}

// Q is 24 wide and 24 * 5 / 6 is 20. The wide key is 60, which would give 50, so the cap of 33
// applies; it takes effect from a width of 39.6 upwards.
TEST_F(SPTTouchTest, KeyboardKeyPenumbraIsFiveSixthsOfTheWidthCappedAtThirtyThree) {
    start(kFixture);
    auto narrow = SPTElement::initWithPosition(SPTPoint{20, 320});
    auto wide = SPTElement::initWithPosition(SPTPoint{120, 320});
    ASSERT_NE(narrow, nullptr);
    ASSERT_NE(wide, nullptr);
    EXPECT_FLOAT_EQ(SPTMovementTestAccess::penumbra(*manager_, narrow), 20.0f);
    EXPECT_FLOAT_EQ(SPTMovementTestAccess::penumbra(*manager_, wide), 33.0f);
}

TEST_F(SPTTouchTest, ALiftClosesTheAlternativeCharacterState) {
    start(kFixture);
    // The state is set up directly on the manager's thread, without opening the alternatives
    // through touches. The idle mark is set to false first, so finding it true later shows that
    // the lift set it.
    SPTMovementTestAccess::onThread(*manager_, [m = manager_.get()] {
        SPTMovementTestAccess::keyboardAlternativesVisible(*m) = true;
        SPTMovementTestAccess::shouldTriggerAlternativeKeyActivation(*m) = true;
        SPTMovementTestAccess::lastEventWasIdle(*m) = false;
    });
    command(SPTEventCommandIdle);
    // Each local starts with the opposite of the value expected, so a check cannot pass merely
    // because the block below never wrote to it.
    bool visible = true, trigger = true, idle = false;
    SPTMovementTestAccess::onThread(*manager_, [&, m = manager_.get()] {
        visible = SPTMovementTestAccess::keyboardAlternativesVisible(*m);
        trigger = SPTMovementTestAccess::shouldTriggerAlternativeKeyActivation(*m);
        idle = SPTMovementTestAccess::lastEventWasIdle(*m);
    });
    EXPECT_FALSE(visible);
    EXPECT_FALSE(trigger);
    EXPECT_TRUE(idle);
}

// The first reset runs with the guard on and must leave the index at 3. The second starts from
// that same 3 with the guard off, so the guard is the only thing that differs between them.
TEST_F(SPTTouchTest, UnitResetKeepsTheCustomRotorIndexOnlyWhenAskedTo) {
    start(kFixture);
    int32_t kept = 0, reset = 0;
    SPTMovementTestAccess::onThread(*manager_, [&, m = manager_.get()] {
        SPTMovementTestAccess::customRotorItemIndex(*m) = 3;
        SPTMovementTestAccess::preventCustomRotorItemIndexReset(*m) = true;
        SPTMovementTestAccess::resetElementUnitIndexes(*m);
        kept = SPTMovementTestAccess::customRotorItemIndex(*m);
        SPTMovementTestAccess::preventCustomRotorItemIndexReset(*m) = false;
        SPTMovementTestAccess::resetElementUnitIndexes(*m);
        reset = SPTMovementTestAccess::customRotorItemIndex(*m);
    });
    EXPECT_EQ(kept, 3);
    // Without the guard the index goes to the largest 32-bit signed value, not to 0 or -1, while
    // the element's unit index is reset to -1. Code that compares either index has to use the
    // matching value.
    EXPECT_EQ(reset, 0x7FFFFFFF);
    EXPECT_EQ(manager_->elementUnitIndex(), -1);
}

// Repeats the points of the straying test, (38, 322) and (39, 322), with a lift before them. There
// the key was kept and no sound was played; here the same points must count as empty space.
TEST_F(SPTTouchTest, ALiftEndsTheKeyPenumbraSoATouchBesideTheKeyIsEmptySpace) {
    start(kFixture);
    track(20, 320);  // on Q: centre (22, 320), penumbra 20
    ASSERT_NE(manager_->currentElement(), nullptr);
    EXPECT_EQ(manager_->currentElement()->label(), "Q");
    command(SPTEventCommandIdle);
    bool penumbra = true;
    SPTMovementTestAccess::onThread(*manager_, [&, m = manager_.get()] {
        // The flag is read on the manager's thread, where the manager changes it, and the local
        // starts as true so that the expected false must come from the manager.
        penumbra = SPTMovementTestAccess::usePenumbraForKeyboardKeys(*m);
    });
    EXPECT_FALSE(penumbra);
    // A new touch 16 points from the key's centre, off the key: within the penumbra, but the
    // lift ended it, so the finger is on empty space.
    track(38, 322);
    later(30);
    track(39, 322);
    EXPECT_EQ(countSound("Sounds/EmptySpace.aiff"), 1u);
    // The single announcement is the one from the first touch: coming down beside the key neither
    // repeats Q nor makes the finger count as being on it.
    EXPECT_EQ(countSpoken("Q"), 1u);
}

TEST_F(SPTTouchTest, TheApplicationNameLosesEveryKindOfSpaceAroundIt) {
    start(kFixture);
    // The raw string leaves the escapes alone, so the JSON reader turns them into characters:
    // no-break space and em space in front, ideographic space, tab and narrow no-break space
    // behind. Trimming only ASCII spaces would leave most of them in the name.
    auto second = kestros::accessibility::AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.kestros.touchtest.notes", "name": "\u00a0\u2003Notes\u3000\t\u202f",
            "pid": 4243, "frame": [0, 0, 320, 480], "elements": [{"label": "N", "frame": [0, 0, 10, 10]}]})");
    ASSERT_TRUE(second.ok()) << second.error().description();
    (*second)->registerInProcess();
    auto first = SPTElement::elementWithUIElement(kestros::accessibility::AXUIElement::application(app_->pid()));
    auto notes = SPTElement::elementWithUIElement(kestros::accessibility::AXUIElement::application(4243));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(notes, nullptr);
    std::string name;
    SPTMovementTestAccess::onThread(*manager_, [&, m = manager_.get()] {
        // Both applications are made current before the name is asked for, and the name returned
        // is that of the second argument, the notes application.
        SPTMovementTestAccess::setCurrentApplications(*m, {first, notes});
        name = SPTMovementTestAccess::communityName(*m, first, notes);
    });
    (*second)->unregisterInProcess();
    EXPECT_EQ(name, "Notes");
}

// The element's frame starts at (10, 10) within a context whose origin is (50, 60), so on the
// screen it starts at (60, 70). Only the position is shifted; the size stays 100 by 40.
TEST_F(SPTTouchTest, ADirectTouchElementsCursorIsItsFrameOnTheScreen) {
    start(R"({"bundleIdentifier": "com.kestros.touchtest", "frame": [0, 0, 320, 480],
              "contexts": [{"id": 7, "origin": [50, 60]}],
              "elements": [{"label": "Pad", "traits": ["allowsDirectInteraction"], "frame": [10, 10, 100, 40],
                            "context": 7}]})");
    auto* display = SPTDisplayManager::displayManager();
    ASSERT_NE(display, nullptr);
    auto pad = SPTElement::initWithPosition(SPTPoint{20, 20});
    ASSERT_NE(pad, nullptr);
    // The element must belong to context 7, or the origin given in the fixture would have no
    // bearing on its frame.
    ASSERT_EQ(pad->windowContextId(), 7u);
    manager_->setDirectInteractionElement(pad);
    // The manager is waited for first because it is the one that passes the element on to the
    // display. Waiting in the other order could find the display idle before it had been given the
    // new cursor.
    manager_->waitUntilIdle();
    display->waitUntilIdle();
    const SPTRect cursor = display->currentCursorFrame();
    EXPECT_FLOAT_EQ(cursor.x, 60);
    EXPECT_FLOAT_EQ(cursor.y, 70);
    EXPECT_FLOAT_EQ(cursor.width, 100);
    EXPECT_FLOAT_EQ(cursor.height, 40);
    ASSERT_NE(manager_->currentElement(), nullptr);
    EXPECT_EQ(manager_->currentElement()->label(), "Pad");
}

// ---- two applications side by side, web gaps, text areas ------------------------------------------

constexpr const char* kLeftApplication = R"({
  "bundleIdentifier": "com.kestros.touchtest.left", "name": "Lakeside", "pid": 5101, "frame": [0, 0, 160, 480],
  "elements": [{"label": "Alpha", "traits": ["button"], "frame": [10, 10, 100, 40]}]})";
// The right application begins at x 160, where the left one ends, so a move from (20, 20) to (180,
// 20) crosses the border and lands on Bravo, which starts at x 170. The pid must stay in step with
// the one startBoth uses.
constexpr const char* kRightApplication = R"({
  "bundleIdentifier": "com.kestros.touchtest.right", "name": "Hillcrest", "pid": 5102, "frame": [160, 0, 160, 480],
  "elements": [{"label": "Bravo", "traits": ["button"], "frame": [170, 10, 100, 40]}]})";

// Adds a second application beside the one the base fixture starts, and keeps hold of it so that
// it can be unregistered after the test.
class SPTTwoApplicationTouchTest : public SPTTouchTest {
protected:
    // The left application is started by the base helper and the right one is registered by hand.
    // Both are then set as the current applications on the manager's thread, so that the manager
    // knows them before the first touch arrives.
    void startBoth() {
        start(kLeftApplication);
        auto right = kestros::accessibility::AXFixtureApplication::fromJSON(kRightApplication);
        ASSERT_TRUE(right.ok()) << right.error().description();
        right_ = *right;
        right_->registerInProcess();
        auto left = SPTElement::elementWithUIElement(kestros::accessibility::AXUIElement::application(5101));
        auto rightApp = SPTElement::elementWithUIElement(kestros::accessibility::AXUIElement::application(5102));
        ASSERT_NE(left, nullptr);
        ASSERT_NE(rightApp, nullptr);
        SPTMovementTestAccess::onThread(*manager_, [m = manager_.get(), left, rightApp] {
            SPTMovementTestAccess::setCurrentApplications(*m, {left, rightApp});
        });
    }
    void TearDown() override {
        // Pending work is finished before the right application is unregistered, so no waiting
        // event is handled while its application is going away. The base teardown runs last
        // because it ends what the waiting here still needs.
        if (manager_) manager_->waitUntilIdle();
        if (right_) right_->unregisterInProcess();
        right_.reset();
        SPTTouchTest::TearDown();
    }
    // A tracking event as the event factory makes it: the first-of-gesture mark is always there.
    std::shared_ptr<SPTEvent> gestureTracking(float x, float y, bool first) {
        auto event = trackingAt(x, y);
        // A false mark is stored too, not left out, so the manager can tell a continuing gesture
        // from a new one by the value itself.
        event->setObject(first, kSPTEventInfoKeyFirstTrackingEvent);
        return event;
    }
    kestros::accessibility::AXFixtureApplicationPtr right_;
};

// Both events belong to one gesture, since the second is marked as not the first and no lift comes
// between. The finger is on Bravo, yet only "Hillcrest" is spoken and Bravo does not become
// current.
TEST_F(SPTTwoApplicationTouchTest, AFingerSlidingIntoTheOtherApplicationHearsOnlyItsName) {
    startBoth();
    send(gestureTracking(20, 20, true));   // Alpha, in the left application
    send(gestureTracking(180, 20, false));  // Bravo, across the border within the same gesture
    EXPECT_EQ(countSpoken("Alpha"), 1u);
    EXPECT_EQ(countSpoken("Hillcrest"), 1u);
    EXPECT_EQ(countSpoken("Bravo"), 0u);
    ASSERT_NE(manager_->currentElement(), nullptr);
    EXPECT_NE(manager_->currentElement()->label(), "Bravo");
}

// The counterpart of the sliding test: the same two points, but with a lift and a new first event,
// so the element is spoken and the application's name leads the same request.
TEST_F(SPTTwoApplicationTouchTest, ANewGestureInTheOtherApplicationSpeaksItsElementWithTheName) {
    startBoth();
    send(gestureTracking(20, 20, true));
    command(SPTEventCommandIdle);
    send(gestureTracking(180, 20, true));
    const auto spoken = spokenRequests();
    ASSERT_FALSE(spoken.empty());
    // The application's name comes before the element.
    EXPECT_NE(spoken.back().find("Hillcrest"), std::string::npos) << spoken.back();
    EXPECT_LT(spoken.back().find("Hillcrest"), spoken.back().find("Bravo")) << spoken.back();
}

// The second touch is marked as not the first of its gesture, so that mark cannot be what clears
// the old application. Bravo is spoken only if the lift itself has cleared it.
TEST_F(SPTTwoApplicationTouchTest, TheLiftForgetsTheApplicationTheGestureStartedIn) {
    startBoth();
    send(gestureTracking(20, 20, true));
    command(SPTEventCommandIdle);
    // The next gesture's first event never arrived: the left application no longer protects.
    send(gestureTracking(180, 20, false));
    EXPECT_EQ(countSpoken("Bravo"), 1u);
}

TEST_F(SPTTwoApplicationTouchTest, CoalescedTrackingKeepsTheStartOfTheGesture) {
    startBoth();
    // Hold the manager's thread so both events wait: only the newer is handled.
    std::promise<void> release;
    // A shared future can be copied along with the lambda that waits on it, which a plain future
    // cannot.
    std::shared_future<void> released = release.get_future().share();
    // The thread must be blocked before the two events are sent, otherwise the first could be
    // handled on its own and nothing would be merged.
    manager_->elementManagerThread()->perform([released] { released.wait(); });
    manager_->handleEvent(gestureTracking(20, 20, true));
    // The event that survives is marked false and the one it replaces carried the true mark. The
    // start of the gesture has to be kept from the replaced event, or the crossing below would
    // speak Bravo.
    manager_->handleEvent(gestureTracking(22, 22, false));
    // The release has to come before the wait for idle, since the manager's thread cannot become
    // idle while it is held.
    release.set_value();
    manager_->waitUntilIdle();
    EXPECT_EQ(countSpoken("Alpha"), 1u);
    // The gesture began in the left application: crossing over speaks only the name.
    send(gestureTracking(180, 20, false));
    EXPECT_EQ(countSpoken("Bravo"), 0u);
    EXPECT_EQ(countSpoken("Hillcrest"), 1u);
}

TEST_F(SPTTouchTest, TheGapsOfAWebElementKeepItCurrentOtherGapsAreEmptySpace) {
    struct Case {
        const char* traits;
        size_t emptySpaceSounds;
        const char* currentAfter;  // nullptr: none
    };
    // The rows differ only in the webContent trait. With it the finger over the spacer at x 70
    // leaves "Words" current in silence; without it the same 30 ms stay plays the empty space
    // sound once.
    const Case cases[] = {{R"(["webContent", "staticText"])", 0, "Words"}, {R"(["staticText"])", 1, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.traits);
        // A spacer lies between the words: under the finger it counts as nothing.
        start(std::string(R"({"bundleIdentifier": "com.kestros.touchtest", "frame": [0, 0, 320, 480],
          "elements": [{"label": "Words", "traits": )") + c.traits + R"(, "frame": [10, 10, 200, 40]},
                       {"label": "Between", "traits": ["spacer"], "frame": [60, 10, 20, 40]}]})");
        track(20, 20);
        later(10);
        track(70, 20);
        later(30);
        track(71, 21);
        EXPECT_EQ(countSound("Sounds/EmptySpace.aiff"), c.emptySpaceSounds);
        EXPECT_EQ(countSpoken("Words"), 1u);
        if (c.currentAfter) {
            ASSERT_NE(manager_->currentElement(), nullptr);
            EXPECT_EQ(manager_->currentElement()->label(), c.currentAfter);
        }
        // Every round calls start again, so the manager and the application of the last one are
        // removed first, in that order, after the pending work is done. The logs are cleared as
        // well, because the expected counts are for a single round.
        manager_->waitUntilIdle();
        manager_.reset();
        app_->unregisterInProcess();
        app_.reset();
        SPTOutputRequest::clearPreviousRequests();
        SPTOutputManager::clearPreviousSoundsPlayed();
    }
}

// The difference lies in the value: "Journal" has text and plays just a border sound on arrival,
// while "Empty notes" has none and is spoken at the first touch.
TEST_F(SPTTouchTest, ATextAreaWithTextGetsOnlyItsSoundsThenItsPartUnderTheFinger) {
    start(R"({"bundleIdentifier": "com.kestros.touchtest", "frame": [0, 0, 320, 480],
      "elements": [{"label": "Journal", "value": "Rain at noon", "traits": ["textArea"], "frame": [10, 10, 200, 100]},
                   {"label": "Empty notes", "traits": ["textArea"], "frame": [10, 200, 200, 100]}]})");
    track(20, 20);
    EXPECT_EQ(countSound("Sounds/ElementBorder.aiff"), 1u);
    EXPECT_EQ(countSpoken("Journal"), 0u) << "a text area with text is not described on arrival";
    ASSERT_NE(manager_->currentElement(), nullptr);
    EXPECT_EQ(manager_->currentElement()->label(), "Journal");
    // Moving inside it: the element under the finger (here the area itself) is echoed once.
    track(30, 40);
    // A second move inside the same area must add nothing. The echo comes with the first move,
    // which brings the count of border sounds to two: one for the arrival and one for the part
    // under the finger.
    track(40, 60);
    EXPECT_EQ(countSpoken("Journal"), 1u);
    EXPECT_EQ(countSound("Sounds/ElementBorder.aiff"), 2u);
    // An empty text area is an ordinary element: described at once.
    track(20, 220);
    EXPECT_EQ(countSpoken("Empty notes"), 1u);
}

// ---- direct touch: the event factory asks the element manager -----------------------------------

// The element manager's answers to the factory, recorded.
class RecordingDirectTouchManager : public SPTDirectTouchManagementProtocol {
public:
    bool inDirectTouchMode() const override { return true; }
    // The answer is whatever was last set and starts as false, so a test can see or steer it
    // through the plain member.
    bool shouldTurnTrackingIntoDirectTouch() const override { return turn; }
    void setShouldTurnTrackingIntoDirectTouch(bool v) override { turn = v; }
    // Each element handed over is kept in order and held by a shared pointer, so a test can
    // compare it after the touch has ended.
    void setDirectInteractionElement(std::shared_ptr<SPTElement> element) override { told.push_back(element); }
    bool turn = false;
    std::vector<std::shared_ptr<SPTElement>> told;
};

// The factory's element manager: the events that reached the recognizer's side.
class CountingElementManagement : public SPTElementManagementProtocol, public SPTRotorManagementProtocol {
public:
    // Events are stored and not acted upon. An empty list after a touch therefore means that the
    // factory passed nothing on to this side.
    void handleEvent(std::shared_ptr<SPTEvent> event) override { events.push_back(std::move(event)); }
    void setUpdateDelegate(std::weak_ptr<SPTElementUpdateProtocol>) override {}
    bool rotorEnabled() const override { return true; }
    void hideVisualRotor() override {}
    std::vector<std::shared_ptr<SPTEvent>> events;
};

constexpr const char* kDirectTouchFixture = R"({
  "bundleIdentifier": "com.kestros.touchtest", "frame": [0, 0, 320, 480],
  "elements": [
    {"label": "Pad", "traits": ["allowsDirectInteraction"], "frame": [10, 10, 100, 40]},
    {"label": "Bravo", "traits": ["button"], "frame": [10, 100, 100, 40]}]})";

// Puts a real event factory between hand records and the element manager. What the factory passes
// on to the application is read from the event server, and what it keeps for the screen reader
// ends up in the counting manager's list.
class SPTDirectTouchTest : public SPTTouchTest {
protected:
    void makeFactory() {
        // The server is shared by the whole process and keeps its posted events, so it is emptied
        // before the factory exists and again after it has stopped.
        kestros::accessibility::AXEventServer::resetForTests();
        events_ = std::make_shared<CountingElementManagement>();
        factory_ = factorytest::makeQuietEventFactory(events_, /*unitTestMode=*/false);
    }
    void TearDown() override {
        // The factory is stopped before the server is reset, so it cannot post into the freshly
        // emptied list, and before the base teardown takes the application away.
        factorytest::stopQuietEventFactory(factory_, nullptr);
        kestros::accessibility::AXEventServer::resetForTests();
        SPTTouchTest::TearDown();
    }
    // One finger down (or lifted, with no point) at a screen point.
    void finger(std::optional<SPTPoint> at) {
        // The second argument depends on the state before this call: 1 for a finger arriving, 2
        // for one that was already down, 6 when there is no point. The down mark must be updated
        // after the record is made, or a first touch would look like a move.
        auto record = factorytest::handRecord(at, at ? (down_ ? 2u : 1u) : 6u);
        down_ = at.has_value();
        factory_->handleEventRecord(record);
    }
    static size_t postedCount() { return kestros::accessibility::AXEventServer::shared().postedEvents().size(); }

    std::shared_ptr<SPTEventFactory> factory_;
    std::shared_ptr<CountingElementManagement> events_;
    bool down_ = false;
};

TEST_F(SPTDirectTouchTest, AFingerDownOnADirectTouchElementGoesToItAndTellsTheManager) {
    start(kDirectTouchFixture);
    makeFactory();
    auto directTouch = std::make_shared<RecordingDirectTouchManager>();
    factory_->setDirectTouchManager(directTouch);
    auto pad = SPTElement::initWithPosition(SPTPoint{20, 20});
    ASSERT_NE(pad, nullptr);
    // The factory decides from the elements it has been told about, so the pad has to be handed
    // over before the finger comes down.
    factory_->directInteractionElementsUpdated({pad});

    finger(SPTPoint{30, 25});
    ASSERT_EQ(directTouch->told.size(), 1u);
    EXPECT_TRUE(directTouch->told.front()->isEqual(*pad));
    EXPECT_EQ(postedCount(), 1u);  // the wearer's own finger, handed on
    EXPECT_TRUE(factory_->directInteractionGestureInProgress());
    finger(SPTPoint{35, 26});
    finger(std::nullopt);  // the lift goes to the element too
    // Down, move and lift make three posted events, while the manager was told of the element
    // once, at the start of the gesture.
    EXPECT_EQ(postedCount(), 3u);
    for (const auto& posted : kestros::accessibility::AXEventServer::shared().postedEvents()) {
        EXPECT_EQ(posted.record.senderID, kestros::accessibility::kAXScreenReaderSenderID);
    }
    EXPECT_TRUE(events_->events.empty()) << "the recognizer saw a direct touch";
}

// The pad is known to the factory here as well, but (30, 120) lies on Bravo. Nothing is posted and
// the manager is not told; the touch reaches the counting manager instead.
TEST_F(SPTDirectTouchTest, AFingerDownElsewhereIsTheScreenReadersOwn) {
    start(kDirectTouchFixture);
    makeFactory();
    auto directTouch = std::make_shared<RecordingDirectTouchManager>();
    factory_->setDirectTouchManager(directTouch);
    auto pad = SPTElement::initWithPosition(SPTPoint{20, 20});
    ASSERT_NE(pad, nullptr);
    factory_->directInteractionElementsUpdated({pad});
    finger(SPTPoint{30, 120});  // on Bravo
    finger(std::nullopt);
    EXPECT_TRUE(directTouch->told.empty());
    EXPECT_EQ(postedCount(), 0u);
    EXPECT_FALSE(events_->events.empty());
}

TEST_F(SPTDirectTouchTest, TheElementManagerMakesTheTouchedDirectTouchElementCurrentAndDescribesIt) {
    start(kDirectTouchFixture);
    makeFactory();
    // The real manager takes the place of the recorder used above, so the touch must lead through
    // the factory to a new current element and its description.
    factory_->setDirectTouchManager(manager_);
    auto pad = SPTElement::initWithPosition(SPTPoint{20, 20});
    ASSERT_NE(pad, nullptr);
    factory_->directInteractionElementsUpdated({pad});
    SPTOutputRequest::clearPreviousRequests();
    finger(SPTPoint{30, 25});
    manager_->waitUntilIdle();
    ASSERT_NE(manager_->currentElement(), nullptr);
    EXPECT_EQ(manager_->currentElement()->label(), "Pad");
    EXPECT_EQ(countSpoken("Pad"), 1u);
    finger(std::nullopt);
}

// The finger comes down at (110, 120), away from the dial's centre at (150, 150), so the offset is
// +40 and +30. Moving to (130, 125) must then give (170, 155), the centre plus the finger's own
// movement.
TEST_F(SPTDirectTouchTest, AFingerDownOnTheCurrentNativeSliderMovesAroundItsCentre) {
    start(R"({"bundleIdentifier": "com.kestros.touchtest", "frame": [0, 0, 320, 480],
              "elements": [{"label": "Dial", "traits": ["allowsNativeSliding"], "frame": [100, 100, 100, 100]}]})");
    makeFactory();
    auto dial = SPTElement::initWithPosition(SPTPoint{150, 150});
    ASSERT_NE(dial, nullptr);
    // The factory learns here which element is current. No direct touch element is listed, so the
    // slider is found through this call.
    factory_->currentElementDidUpdate(dial);
    finger(SPTPoint{110, 120});
    later(300);  // held: the recognizer tracks the finger
    finger(SPTPoint{111, 120});
    later(100);
    finger(SPTPoint{130, 125});
    later(50);
    finger(std::nullopt);
    std::vector<SPTPoint> at;
    for (const auto& posted : kestros::accessibility::AXEventServer::shared().postedEvents()) {
        // Posted locations are turned back into points using 320 by 480, the frame of the served
        // application. Other sizes would scale the positions and miss the expected ones.
        const auto points = posted.record.denormalizedCopy(320, 480);
        // Records without a path have no location to read, so they are left out of the list.
        if (points.handInfo && !points.handInfo->paths.empty()) {
            const auto& l = points.handInfo->paths.front().location;
            at.push_back(SPTPoint{static_cast<float>(l.x), static_cast<float>(l.y)});
        }
    }
    // Down at the centre (150, 150), then moved as the finger moved (+20, +5 in the end).
    ASSERT_GE(at.size(), 2u) << postedCount();
    // Half a point of tolerance leaves room for rounding when the positions are converted, and is
    // far smaller than the movement of 20 and 5 being checked.
    EXPECT_NEAR(at.front().x, 150, 0.5);
    EXPECT_NEAR(at.front().y, 150, 0.5);
    EXPECT_NEAR(at.back().x, 170, 0.5);
    EXPECT_NEAR(at.back().y, 155, 0.5);
}

}  // namespace
}  // namespace spokeltouch
