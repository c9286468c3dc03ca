/*
 * Drives the activation, pressing and scrolling of SPTElement against an application described in
 * JSON, and checks the actions that application logged, the sounds played, the touches posted and
 * the log text. SetUp registers the application in process under kPid and gives its elements their
 * activation points; a test then changes attributes where it needs to and calls the element. Time
 * is manual: a wait inside the element code lands in a handler that records it, runs the test's
 * hook and moves the clock. The sound record, event server, screen metrics and log mask outlive a
 * test, so TearDown puts them back.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <tuple>

#include <kestros/testing/DeviceTest.h>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXEventServer.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/accessibility/SRThread.h"

namespace spokeltouch {
namespace {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

// Has to equal the "pid" in kFixture and the number written out in logged(): the element
// references are built from this constant, while the application registers with the one in the
// JSON.
constexpr int32_t kPid = 4311;
constexpr const char* kSelect = "Sounds/Select.aiff";

// Numbers under "attributes" and under "actions" are separate sets, so attribute 2019 and action
// 2019 have nothing to do with each other. Attribute 2019 set to true makes an element answer
// supportsActivate() itself; 2101 lets it pass the question to the remote parent that a test names
// in attribute 2092. An empty "actions" list refuses what it is asked, as element 14 shows, while
// an element without the list takes the activate action 2010 but refuses 2019, as element 1 shows.
// The frames place element 15 beyond a screen 400 wide.
constexpr const char* kFixture = R"({
  "bundleIdentifier": "com.kestros.activationtests", "name": "Activation Tests", "pid": 4311,
  "elements": [
    {"id": 1, "label": "Play", "traits": ["button"], "frame": [10, 20, 100, 40], "attributes": {"2019": true}},
    {"id": 2, "label": "Name", "traits": ["textEntry"], "frame": [10, 80, 200, 40], "attributes": {"2019": true}},
    {"id": 3, "label": "Help", "traits": ["link"], "frame": [10, 140, 100, 40], "attributes": {"2019": true}},
    {"id": 4, "label": "Off", "traits": ["button", "notEnabled"], "frame": [10, 200, 100, 40], "attributes": {"2019": true}},
    {"id": 5, "label": "Q", "traits": ["keyboardKey"], "frame": [10, 260, 40, 40], "actions": []},
    {"id": 6, "label": "Tile", "traits": ["button"], "frame": [200, 260, 100, 40], "actions": []},
    {"id": 7, "label": "List", "traits": ["staticText"], "frame": [0, 320, 400, 200], "actions": [2006, 2019],
     "children": [
       {"id": 8, "label": "Remote", "traits": ["staticText"], "frame": [10, 330, 100, 40], "actions": [2036],
        "attributes": {"2093": true, "2079": true}}]},
    {"id": 9, "label": "Edge", "traits": ["button"], "frame": [0, 600, 100, 40], "actions": []},
    {"id": 10, "label": "Note", "traits": ["textEntry", "isEditing"], "frame": [10, 660, 200, 40], "actions": []},
    {"id": 11, "label": "Search", "traits": ["textEntry", "isEditing", "webContent"], "frame": [10, 720, 200, 40],
     "actions": []},
    {"id": 12, "label": "Guest", "traits": ["button"], "frame": [10, 540, 100, 40], "actions": [],
     "attributes": {"2101": true}},
    {"id": 13, "label": "Host", "traits": ["button"], "frame": [120, 540, 100, 40], "actions": [],
     "attributes": {"2101": true}},
    {"id": 14, "label": "Hosted", "traits": ["button"], "frame": [230, 540, 100, 40], "actions": [],
     "attributes": {"2019": true, "2101": true}},
    {"id": 15, "label": "Far", "traits": ["button"], "frame": [450, 20, 100, 40], "attributes": {"2019": false}}
  ]})";

class SPTElementActivationTest : public kestros::testing::DeviceTest {
protected:
    // The log mask is saved before the first assertion that can end SetUp, because TearDown runs
    // even after a failed SetUp and writes savedMask_ back. Element logging is added to the mask
    // since many tests read the log to learn which path a tap took.
    void SetUp() override {
        DeviceTest::SetUp();
        SPTSetScreenMetricsForTests(400, 800, 2);
        savedMask_ = ax::SRLogCurrentMask();
        ax::SRLogSetMask(savedMask_ | ax::kSRLogElements);
        auto app = ax::AXFixtureApplication::fromJSON(kFixture);
        ASSERT_TRUE(app.ok()) << app.error().description();
        app_ = app.value();
        app_->registerInProcess();
        // Element 7 is left out: the tests use it just as the remote parent of element 8 and do
        // not tap it.
        for (uint64_t id : {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15}) center(id);
        SPTOutputManager::clearPreviousSoundsPlayed();
        ax::AXEventServer::resetForTests();
        // The waits move the manual clock; a test may make the application answer meanwhile.
        SPTElement::setWaitHandlerForTests([this](double seconds) {
            // The order matters: the hook runs before the clock moves, so an attribute it changes
            // is already there when the wait returns and the element code looks again. A test can
            // tell the waits apart by their length and their position in waits_.
            waits_.push_back(seconds);
            if (onWait_) onWait_();
            clock().advance(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(seconds)));
        });
    }
    // The wait handler goes first because it holds this fixture, and through onWait_ perhaps
    // references to locals of a test body that has already ended. The application is checked for
    // null because a fixture that failed to parse leaves it unset. The threads are settled on both
    // sides of the output manager's reset, and the sounds are cleared after that, so a sound
    // played by work still finishing does not show up in the next test.
    void TearDown() override {
        SPTElement::setWaitHandlerForTests(nullptr);
        ax::AXEventServer::resetForTests();
        if (app_) app_->unregisterInProcess();
        ax::SRThreadKeys::settleForTests();
        SPTOutputManager::resetForTests();
        ax::SRThreadKeys::settleForTests();
        SPTOutputManager::clearPreviousSoundsPlayed();
        ax::SRLogSetMask(savedMask_);
        SPTSetScreenMetricsForTests(0, 0, 0);
        DeviceTest::TearDown();
    }
    // The activation point at the middle of the frame, as applications answer it.
    void center(uint64_t id) {
        // The answer is dereferenced at once, so the id must be one that has a frame in kFixture.
        // Element 1 with frame {10, 20, 100, 40} gets the point {60, 40}. A failed assertion here
        // ends this helper but not the SetUp that called it.
        auto frame = ax::AXValueGetRect(*app_->copyAttribute(id, ax::kAXFrameAttribute));
        ASSERT_TRUE(frame);
        app_->changeAttribute(id, ax::kAXCenterPointAttribute, ax::AXValueCreate(ax::AXRectCenter(*frame)));
    }
    SPTElementPtr element(uint64_t id) { return SPTElement::elementWithAXUIElementRef(ax::AXElementRef{kPid, id}); }
    // Holds refused actions as well as accepted ones, oldest first, which is how the tests see a
    // retry on another element.
    std::vector<std::string> actions() { return app_->actionLog(); }
    static std::vector<std::string> sounds() { return SPTOutputManager::previousSoundsPlayed(); }
    // Builds a line as the application's log writes it: logged(1, "Play", 2010, "ok") gives
    // com.kestros.activationtests 4311 action 2010 element 1 "Play" ok. An action that carries a
    // value has a different ending, so the scrolling test compares just the beginning of such a
    // line.
    static std::string logged(uint64_t id, const char* label, int action, const char* result) {
        return "com.kestros.activationtests 4311 action " + std::to_string(action) + " element " + std::to_string(id) +
               " \"" + label + "\" " + result;
    }

    std::shared_ptr<ax::AXFixtureApplication> app_;
    uint32_t savedMask_ = 0;
    // The seconds asked for in each wait, in order; a wait that a test does not expect makes the
    // comparison fail.
    std::vector<double> waits_;
    // Runs inside each wait when set. This is where a test plays an application that reacts late,
    // for example a field that starts editing after it was activated.
    std::function<void()> onWait_;
};

// Element 4 has attribute 2019 set like element 1, so it is the notEnabled trait that stops the
// activation before an action is sent.
TEST_F(SPTElementActivationTest, ADisabledElementDoesNothingAndPlaysNoSound) {
    element(4)->performSimpleTap();
    EXPECT_TRUE(actions().empty());
    EXPECT_TRUE(sounds().empty());
}

// The accepted action ends the activation: one sound, and no simulated tap after it, which would
// press the button a second time.
TEST_F(SPTElementActivationTest, AButtonThatActivatesGetsOneActionAndTheSelectionSound) {
    element(1)->performSimpleTap();
    EXPECT_EQ(actions(), std::vector<std::string>{logged(1, "Play", 2010, "ok")});
    EXPECT_EQ(sounds(), std::vector<std::string>{kSelect});
    EXPECT_FALSE(logs().contains("Performed simple tap"));
}

// The traits change during the first wait, so the look after it finds the field editing. The
// single wait of 0.5 shows that the path ended there; the tap path would have added a second one.
TEST_F(SPTElementActivationTest, ATextFieldThatStartsEditingIsNotTapped) {
    onWait_ = [this] {
        app_->changeAttribute(2, ax::kAXTraitsAttribute, Value(uint64_t(ax::kAXTraitTextEntry | ax::kAXTraitIsEditing)));
    };
    element(2)->performSimpleTap();
    EXPECT_EQ(actions(), std::vector<std::string>{logged(2, "Name", 2010, "ok")});
    EXPECT_EQ(sounds(), std::vector<std::string>{kSelect});
    EXPECT_EQ(waits_, std::vector<double>{0.5});
    EXPECT_FALSE(logs().contains("Performed simple tap"));
}

// Without a hook the traits stay as they were. The first 0.5 follows the accepted action and the
// second follows the tap, and the selection sound is still played once for both attempts. The
// point {110, 100} is the middle of {10, 80, 200, 40}.
TEST_F(SPTElementActivationTest, ATextFieldThatDoesNotStartEditingFallsBackToATapAndFirstResponder) {
    element(2)->performSimpleTap();
    EXPECT_TRUE(logs().contains("Was a text entry field and didn't start editing."));
    EXPECT_TRUE(logs().contains("Performed simple tap at dispatch point {110, 100}, context id 0, delay 0.05."));
    EXPECT_EQ(waits_, (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(sounds(), std::vector<std::string>{kSelect});
}

// An accepted action is not enough for a link: after a wait of 0.25 the element is looked at
// again, and because it is still the same one the tap is made as well.
TEST_F(SPTElementActivationTest, ALinkThatStaysFallsThroughToTheTap) {
    element(3)->performSimpleTap();
    EXPECT_EQ(actions(), std::vector<std::string>{logged(3, "Help", 2010, "ok")});
    EXPECT_EQ(waits_, std::vector<double>{0.25});
    EXPECT_TRUE(logs().contains("Was a link but apparently we didn't go anywhere."));
    EXPECT_TRUE(logs().contains("Is same element: 1."));
    EXPECT_TRUE(logs().contains("Performed simple tap at dispatch point {60, 160}, context id 0, delay 0.05."));
    EXPECT_EQ(sounds(), std::vector<std::string>{kSelect});
}

TEST_F(SPTElementActivationTest, AKeyboardKeyIsTappedWithoutDelay) {
    element(5)->performSimpleTap();
    EXPECT_TRUE(logs().contains("Performed simple tap at dispatch point {30, 280}, context id 0, delay 0."));
    // Needed beside the check above: the text "delay 0." is also the beginning of "delay 0.05.",
    // so that check alone would pass with the ordinary delay.
    EXPECT_FALSE(logs().contains("delay 0.05"));
    EXPECT_EQ(sounds(), std::vector<std::string>{kSelect});
}

// The finger records the event server was handed: (event type, x, y), oldest first.
std::vector<std::tuple<uint32_t, double, double>> postedTouches() {
    std::vector<std::tuple<uint32_t, double, double>> out;
    for (const auto& posted : ax::AXEventServer::shared().postedEvents()) {
        // Records without paths carry no finger position, and handInfo is read just after this
        // check. The first path is enough here because these taps use one finger.
        if (!posted.record.hasPaths()) continue;
        const auto& path = posted.record.handInfo->paths.front();
        out.emplace_back(posted.record.handInfo->eventType, path.location.x, path.location.y);
    }
    return out;
}

// With a delay of 0 the lift is already posted when the call returns, without the clock being
// moved. The next test shows the other case.
TEST_F(SPTElementActivationTest, TheTapIsPostedThroughTheEventServer) {
    element(5)->performSimpleTap();
    EXPECT_EQ(postedTouches(), (std::vector<std::tuple<uint32_t, double, double>>{
                                   {ax::kAXHandEventFingerDown, 30, 280}, {ax::kAXHandEventFingerLift, 30, 280}}));
}

// Element 6 is an ordinary button, so the finger stays down for 0.05 seconds. The lift hangs on
// the manual clock: nothing but the touch down exists until the 60 milliseconds, just over the 50
// needed, have passed.
TEST_F(SPTElementActivationTest, ADelayedTapLiftsWhenTheDelayHasPassed) {
    element(6)->performSimpleTap();
    EXPECT_EQ(postedTouches(),
              (std::vector<std::tuple<uint32_t, double, double>>{{ax::kAXHandEventFingerDown, 250, 280}}));
    advance(std::chrono::milliseconds(60));
    EXPECT_EQ(postedTouches(), (std::vector<std::tuple<uint32_t, double, double>>{
                                   {ax::kAXHandEventFingerDown, 250, 280}, {ax::kAXHandEventFingerLift, 250, 280}}));
}

TEST_F(SPTElementActivationTest, AnActivatedButtonPostsNoTouch) {
    element(1)->performSimpleTap();
    EXPECT_TRUE(postedTouches().empty());
}

// Tapping a field that is being edited could move its cursor, so the tap is left out, yet the user
// still hears the selection sound.
TEST_F(SPTElementActivationTest, AnEditingFieldIsNotTappedSoItsCursorStays) {
    element(10)->performSimpleTap();
    EXPECT_TRUE(logs().contains("Had a text cursor, so we didn't try to activate"));
    EXPECT_TRUE(postedTouches().empty());
    EXPECT_EQ(sounds(), std::vector<std::string>{kSelect});
}

// Differs from the field above by the webContent trait. With that trait and no keyboard up,
// isEditing does not hold the tap back.
TEST_F(SPTElementActivationTest, AnEditingWebFieldWithoutAKeyboardIsTapped) {
    element(11)->performSimpleTap();
    EXPECT_FALSE(logs().contains("Had a text cursor"));
    EXPECT_TRUE(logs().contains("Performed simple tap at dispatch point {110, 740}, context id 0, delay 0.05."));
}

// Attribute 2052 replaces the usual 0.05, and the value reaches the tap unchanged as long as it is
// under the longest hold tested further down.
TEST_F(SPTElementActivationTest, TheApplicationsActivationDelayIsUsed) {
    app_->changeAttribute(6, 2052, Value(0.3));
    element(6)->performSimpleTap();
    EXPECT_TRUE(logs().contains("Performed simple tap at dispatch point {250, 280}, context id 0, delay 0.3."));
}

// The border itself counts as outside: x = 0 is off screen and x = 1 is on it. The element's frame
// starts at x = 0, so the clamped point {1, 620} still lies inside it.
TEST_F(SPTElementActivationTest, ACenterOnTheScreenEdgeIsOffScreenOneInIsNot) {
    app_->changeAttribute(9, ax::kAXCenterPointAttribute, ax::AXValueCreate(ax::AXPoint{0, 620}));
    element(9)->performSimpleTap();
    EXPECT_TRUE(logs().contains("Was original center point (dispatchPoint: {0, 620}) off screen? 1"));
    // Clamped to x = 1, the hit test still finds the element.
    EXPECT_TRUE(logs().contains("Is same element: 1.  Updated dispatch point: {1, 620}"));
    app_->changeAttribute(9, ax::kAXCenterPointAttribute, ax::AXValueCreate(ax::AXPoint{1, 620}));
    element(9)->performSimpleTap();
    EXPECT_TRUE(logs().contains("Was original center point (dispatchPoint: {1, 620}) off screen? 0"));
}

TEST_F(SPTElementActivationTest, AnElementThatCannotBeHitTestedIsTappedAtItsFormerCenter) {
    // The application moved its point over another element and its frame off every element:
    // no hit test finds it, and the point read before the refresh is the fallback.
    auto tile = element(6);
    // These two reads have to come before the changes below. They leave the old centre {250, 280}
    // with the element, and that is the point the tap falls back to at the end.
    EXPECT_EQ(tile->label(), "Tile");
    (void)tile->uiElement()->pointForAttribute(ax::kAXCenterPointAttribute);
    // The new point is the middle of element 1, so a hit test there finds Play and not Tile. The
    // empty frame at y = 700 lies just below element 10, which spans 660 to 700, and above element
    // 11, which starts at 720.
    app_->changeAttribute(6, ax::kAXCenterPointAttribute, ax::AXValueCreate(ax::AXPoint{60, 40}));
    app_->changeAttribute(6, ax::kAXFrameAttribute, ax::AXValueCreate(ax::AXRect{60, 700, 0, 0}));
    tile->performSimpleTap();
    EXPECT_TRUE(logs().contains("Is same element: 0."));
    EXPECT_TRUE(logs().contains("Falling back to using center point since we couldn't hit test the element."));
    EXPECT_TRUE(logs().contains("Performed simple tap at dispatch point {250, 280}, context id 0, delay 0.05."));
}

// For the frame {10, 20, 100, 40} the four edge locations lie 3 points inside an edge on the
// centre line: 2 is the top (20 + 3), 1 the bottom (60 - 3), 3 the left (10 + 3) and 4 the right
// (110 - 3). 5 is the centre, and the unknown 6 gives the zero point.
TEST_F(SPTElementActivationTest, FrameLocations) {
    auto play = element(1);
    EXPECT_EQ(play->elementFrameLocation(2), (SPTPoint{60, 23}));
    EXPECT_EQ(play->elementFrameLocation(1), (SPTPoint{60, 57}));
    EXPECT_EQ(play->elementFrameLocation(3), (SPTPoint{13, 40}));
    EXPECT_EQ(play->elementFrameLocation(4), (SPTPoint{107, 40}));
    EXPECT_EQ(play->elementFrameLocation(5), (SPTPoint{60, 40}));
    EXPECT_EQ(play->elementFrameLocation(6), (SPTPoint{0, 0}));
}

// One call moves the level up by at most one, however hard the press. The fourth call finds level
// 3 reached and plays nothing, and a force of 0 goes straight back to level 0 without a sound.
TEST_F(SPTElementActivationTest, PressureSoundsStepOncePerCall) {
    auto sw = element(1);
    const double hard = ax::forceTouchThresholdForPop() + 50;
    sw->updateTouchForceSounds(hard);
    sw->updateTouchForceSounds(hard);
    sw->updateTouchForceSounds(hard);
    sw->updateTouchForceSounds(hard);
    EXPECT_EQ(sounds(), (std::vector<std::string>{"Sounds/SPTQuassSound1-QuassHW.aiff", "Sounds/SPTQuassSound2-QuassHW.aiff",
                                                  "Sounds/SPTQuassSound3-QuassHW.aiff"}));
    EXPECT_EQ(sw->lastQuassSoundLevel(), 3);
    sw->updateTouchForceSounds(0);
    EXPECT_EQ(sw->lastQuassSoundLevel(), 0);
    EXPECT_EQ(sounds().size(), 3u);
}

// A lift does not reset the level; in the test above it took a call with force 0. The peek
// threshold is too light to go from 2 to 3 and too strong to count as released.
TEST_F(SPTElementActivationTest, ALiftFromLevelTwoLeavesTheLevel) {
    auto sw = element(1);
    const double hard = ax::forceTouchThresholdForPop() + 50;
    sw->updateTouchForceSounds(hard);
    sw->updateTouchForceSounds(hard);
    ASSERT_EQ(sw->lastQuassSoundLevel(), 2);
    sw->postFingerLiftAtPoint(SPTPoint{10, 10}, 0);
    EXPECT_EQ(sw->lastQuassSoundLevel(), 2);
    // A light press does not step either.
    sw->updateTouchForceSounds(ax::forceTouchThresholdForPeek());
    EXPECT_EQ(sw->lastQuassSoundLevel(), 2);
}

// Each scroll is asked of element 8 first and, when refused, of element 7 that attribute 2092
// names. Element 7 lists 2006 and 2019, so those succeed there; 2020 is in neither list, so both
// refuse and the caller gets false.
TEST_F(SPTElementActivationTest, ARefusedPageScrollIsRetriedOnTheRemoteParent) {
    app_->changeAttribute(8, 2092, ax::AXElementRef{kPid, 7}.toValue());
    auto remote = element(8);
    remote->scrollDownPage();
    EXPECT_TRUE(remote->scrollNextPage());
    EXPECT_FALSE(remote->scrollPreviousPage());
    EXPECT_EQ(actions(), (std::vector<std::string>{logged(8, "Remote", 2006, "refused"), logged(7, "List", 2006, "ok"),
                                                   logged(8, "Remote", 2019, "refused"), logged(7, "List", 2019, "ok"),
                                                   logged(8, "Remote", 2020, "refused"), logged(7, "List", 2020, "refused")}));
}

TEST_F(SPTElementActivationTest, WithoutTheRemoteParentFlagARefusedScrollStops) {
    auto play = element(1);
    EXPECT_FALSE(play->scrollNextPage());
    EXPECT_EQ(actions(), std::vector<std::string>{logged(1, "Play", 2019, "refused")});
}

// Element 1 leaves no entry at all, not even a refused one: the secondary action is not sent to an
// element that does not offer it.
TEST_F(SPTElementActivationTest, SecondaryActivation) {
    element(8)->performDoubleTap();
    element(1)->performDoubleTap();
    EXPECT_EQ(actions(), std::vector<std::string>{logged(8, "Remote", 2036, "ok")});
}

TEST_F(SPTElementActivationTest, ScrollingIntoViewRunsOnTheMainQueueThenCompletes) {
    app_->changeAttribute(8, 2092, ax::AXElementRef{kPid, 7}.toValue());
    int completions = 0;
    element(8)->scrollToElementWithCompletion([&] { ++completions; });
    // The call just queues the work. Until drain() runs the main queue the completion has not been
    // called, so a caller must not rely on it right after the call.
    EXPECT_EQ(completions, 0);
    drain();
    EXPECT_EQ(completions, 1);
    ASSERT_EQ(actions().size(), 2u);
    EXPECT_EQ(actions()[0], logged(8, "Remote", 2003, "refused"));
    // Compares the beginning of the line and leaves the value after it open. Searching backwards
    // from position 0 can match nowhere but at the start.
    EXPECT_EQ(actions()[1].rfind("com.kestros.activationtests 4311 action 2039 element 7 \"List\" value ", 0), 0u);
}

// Element 8 has no attribute 2019 and so says no by itself. Both changes are needed for a yes:
// 2101 allows the question to go on, and 2092 names element 1, which supports activation.
TEST_F(SPTElementActivationTest, SupportsActivateThroughTheRemoteParent) {
    auto remote = element(8);
    EXPECT_FALSE(remote->supportsActivate());
    app_->changeAttribute(8, 2101, Value(true));
    app_->changeAttribute(8, 2092, ax::AXElementRef{kPid, 1}.toValue());
    EXPECT_TRUE(element(8)->supportsActivate());
}

TEST_F(SPTElementActivationTest, RemoteParentsNamingEachOtherEndTheWalk) {
    // Each asks the other to activate for it: the walk ends, and the tap takes over.
    app_->changeAttribute(12, 2092, ax::AXElementRef{kPid, 13}.toValue());
    app_->changeAttribute(13, 2092, ax::AXElementRef{kPid, 12}.toValue());
    // Elements 12 and 13 both have 2101 and neither has 2019, so a walk that did not notice the
    // repeat would go round for ever.
    EXPECT_FALSE(element(12)->supportsActivate());
    element(12)->performSimpleTap();
    EXPECT_TRUE(logs().contains("Performed simple tap at dispatch point {60, 560}, context id 0, delay 0.05."));
    EXPECT_EQ(sounds(), std::vector<std::string>{kSelect});
}

// The answer comes from the end of the chain: 12 asks 13, 13 asks 1, and 1 has 2019. With 2101
// turned off on element 13 the chain stops there, although 13 still names element 1.
TEST_F(SPTElementActivationTest, SupportsActivateWalksAChainOfHosts) {
    app_->changeAttribute(12, 2092, ax::AXElementRef{kPid, 13}.toValue());
    app_->changeAttribute(13, 2092, ax::AXElementRef{kPid, 1}.toValue());
    EXPECT_TRUE(element(12)->supportsActivate());
    // A host that does not activate for its guests ends the chain.
    app_->changeAttribute(13, 2101, Value(false));
    EXPECT_FALSE(element(12)->supportsActivate());
}

// Element 14 claims to support activation but refuses the action. The host's acceptance counts as
// success, so there is one sound and no tap.
TEST_F(SPTElementActivationTest, ARefusedActivateIsRetriedOnTheRemoteParent) {
    app_->changeAttribute(14, 2092, ax::AXElementRef{kPid, 1}.toValue());
    element(14)->performSimpleTap();
    EXPECT_EQ(actions(), (std::vector<std::string>{logged(14, "Hosted", 2010, "refused"), logged(1, "Play", 2010, "ok")}));
    EXPECT_EQ(sounds(), std::vector<std::string>{kSelect});
    EXPECT_TRUE(postedTouches().empty());
}

// The centre is 450 + 50 = 500 on a screen 400 wide. The action is tried although attribute 2019
// is false, because there is no visible point to tap.
TEST_F(SPTElementActivationTest, AnElementOffScreenIsActivatedWithoutATapOrSound) {
    element(15)->performSimpleTap();
    EXPECT_TRUE(logs().contains("Was original center point (dispatchPoint: {500, 40}) off screen? 1"));
    EXPECT_TRUE(logs().contains("Since the element wasn't on screen, we just did an activate action and it succeeded."));
    EXPECT_EQ(actions(), std::vector<std::string>{logged(15, "Far", 2010, "ok")});
    EXPECT_TRUE(sounds().empty());
    EXPECT_TRUE(postedTouches().empty());
}

// The 30 seconds asked for are cut to 10, and the lift comes when those 10 have passed, so the
// finger does not stay down for the full wish of the application.
TEST_F(SPTElementActivationTest, TheLongestHoldThePlatformTakesIsUsed) {
    app_->changeAttribute(6, 2052, Value(30.0));
    element(6)->performSimpleTap();
    EXPECT_TRUE(logs().contains("Performed simple tap at dispatch point {250, 280}, context id 0, delay 10."));
    EXPECT_EQ(postedTouches(),
              (std::vector<std::tuple<uint32_t, double, double>>{{ax::kAXHandEventFingerDown, 250, 280}}));
    advance(std::chrono::seconds(10));
    EXPECT_EQ(postedTouches(), (std::vector<std::tuple<uint32_t, double, double>>{
                                   {ax::kAXHandEventFingerDown, 250, 280}, {ax::kAXHandEventFingerLift, 250, 280}}));
    EXPECT_EQ(sounds(), std::vector<std::string>{kSelect});
}

TEST_F(SPTElementActivationTest, ARefusedTapIsNotReportedAsDone) {
    // A centre too far out for a float and a frame no hit test finds: the tap is asked at a point
    // the platform does not take.
    app_->changeAttribute(6, ax::kAXCenterPointAttribute, ax::AXValueCreate(ax::AXPoint{1e300, 280}));
    app_->changeAttribute(6, ax::kAXFrameAttribute, ax::AXValueCreate(ax::AXRect{60, 700, 0, 0}));
    element(6)->performSimpleTap();
    EXPECT_TRUE(logs().contains("Falling back to using center point since we couldn't hit test the element."));
    EXPECT_TRUE(logs().contains("was refused."));
    EXPECT_FALSE(logs().contains("Performed simple tap"));
    EXPECT_TRUE(postedTouches().empty());
    EXPECT_TRUE(sounds().empty());
}

// The fixture, with the attribute writes it is asked for recorded.
class WriteRecordingProvider : public ax::AXElementProvider {
public:
    explicit WriteRecordingProvider(std::shared_ptr<ax::AXFixtureApplication> app) : app_(std::move(app)) {}
    int32_t pid() const override { return app_->pid(); }
    std::optional<Value> copyAttribute(uint64_t element, ax::AXAttribute attribute) override {
        return app_->copyAttribute(element, attribute);
    }
    std::map<ax::AXAttribute, Value> copyAttributes(uint64_t element, const std::vector<ax::AXAttribute>& attributes) override {
        return app_->copyAttributes(element, attributes);
    }
    std::optional<Value> copyParameterizedAttribute(uint64_t element, ax::AXAttribute attribute,
                                                    const Value& parameter) override {
        return app_->copyParameterizedAttribute(element, attribute, parameter);
    }
    // The write is noted before the application answers, so a write it refuses is recorded too.
    // The lock is held during the forwarded call, and since the mutex is not recursive, that call
    // must not come back to this object's setAttribute or writes().
    bool setAttribute(uint64_t element, ax::AXAttribute attribute, const Value& value) override {
        std::lock_guard lock(mutex_);
        writes_.emplace_back(element, attribute, value);
        return app_->setAttribute(element, attribute, value);
    }
    bool performAction(uint64_t element, ax::AXAction action, const Value& value) override {
        return app_->performAction(element, action, value);
    }
    bool isValid(uint64_t element) override { return app_->isValid(element); }
    std::optional<uint64_t> hitTest(ax::AXPoint point, uint64_t start) override { return app_->hitTest(point, start); }
    std::vector<uint64_t> nextElements(uint64_t element, uint32_t count, bool forward) override {
        return app_->nextElements(element, count, forward);
    }
    std::optional<ax::AXPoint> convertPoint(ax::AXPoint point, uint32_t contextId, bool toScreen) override {
        return app_->convertPoint(point, contextId, toScreen);
    }
    // Returns a copy taken under the lock, so the caller can look through it while further writes
    // arrive.
    std::vector<std::tuple<uint64_t, ax::AXAttribute, Value>> writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    std::shared_ptr<ax::AXFixtureApplication> app_;
    std::mutex mutex_;
    std::vector<std::tuple<uint64_t, ax::AXAttribute, Value>> writes_;
};

TEST_F(SPTElementActivationTest, ATappedFieldThatStillDoesNotEditBecomesTheFirstResponder) {
    auto recorder = std::make_shared<WriteRecordingProvider>(app_);
    // The recorder takes the place of the fixture under the same application info. The swap has to
    // come before the element is used, so that its writes pass through the recorder.
    app_->unregisterInProcess();
    ax::registerInProcessApplication(app_->info(), recorder);
    element(2)->performSimpleTap();
    ASSERT_TRUE(logs().contains("Performed simple tap at dispatch point {110, 100}"));
    const auto writes = recorder->writes();
    // Element 2 is made first responder by a single write to element 0 with a reference to the
    // field as its value, not by a write to the field itself.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(std::get<0>(writes[0]), 0u);  // the application element
    EXPECT_EQ(std::get<1>(writes[0]), 3002);
    EXPECT_EQ(std::get<2>(writes[0]), (ax::AXElementRef{kPid, 2}.toValue()));
}

TEST_F(SPTElementActivationTest, ATappedFieldThatStartsEditingIsLeftAlone) {
    auto recorder = std::make_shared<WriteRecordingProvider>(app_);
    app_->unregisterInProcess();
    ax::registerInProcessApplication(app_->info(), recorder);
    // Editing only once the tap has landed (the second wait), not after the activate action.
    int waits = 0;
    // The first wait follows the activate action and the second follows the tap. Changing the
    // traits in the first one would end the activation before a tap was made, and the case meant
    // here would not be reached.
    onWait_ = [&] {
        if (++waits == 2)
            app_->changeAttribute(2, ax::kAXTraitsAttribute, Value(uint64_t(ax::kAXTraitTextEntry | ax::kAXTraitIsEditing)));
    };
    element(2)->performSimpleTap();
    ASSERT_TRUE(logs().contains("Performed simple tap at dispatch point {110, 100}"));
    EXPECT_TRUE(recorder->writes().empty());
}

}  // namespace
}  // namespace spokeltouch
