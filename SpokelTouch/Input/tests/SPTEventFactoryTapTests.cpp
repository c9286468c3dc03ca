#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXEventServer.h"
#include "kestros/accessibility/AXEventTap.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/accessibility/AXZoomService.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Input/SPTEventFactoryTap.h"
#include "SpokelTouch/Input/tests/SPTFakeElementManager.h"

namespace spokeltouch {
namespace {

using namespace std::chrono_literals;
namespace ax = kestros::accessibility;
using ax::AXEventRecord;
using ax::AXHandPath;
using kestros::plist::Value;

// Stands in for the workspace.
class FakeWorkspace : public SPTEventFactoryCallbackProtocol {
public:
    void handleMenuButtonPress(const AXEventRecord& r) override { log->push_back("menu " + std::to_string(r.type)); }
    void handleLockButtonPress(const AXEventRecord& r) override { log->push_back("lock " + std::to_string(r.type)); }
    void handleKeyboardKeyEvent(const AXEventRecord& r, int32_t origin) override {
        log->push_back("key " + std::to_string(r.type) + " " + std::to_string(origin));
    }
    void handleReturnToLeapdeck() override {
        log->push_back(std::string("workspace leapdeck") + (factory && factory->isInPreview() ? " preview" : ""));
    }
    void handleOrientationChanged() override { log->push_back("orientation"); }
    void handleSystemWideServerDied() override { log->push_back("server died"); }
    std::vector<std::string>* log = nullptr;
    SPTEventFactory* factory = nullptr;
};

class SPTEventFactoryTapTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        SPTEventFactory::resetZoomStateForTests();
        ax::AXZoomService::resetForTests();
        SPTEventFactoryEnvironment env;
        env.physicalWidthMm = 40;
        env.physicalHeightMm = 40;
        env.screenSize = {200, 200};
        factory = SPTEventFactory::create(env);
        factory->setSoundPlayer([this](const std::string& s) { sounds.push_back(s); });
        factory->setSpeechStopper([](int32_t) {});
        SPTEventFactory::WorkspaceHooks hooks;
        hooks.userEventOccured = [this] { ++userEvents; };
        hooks.unmuteEligibleEventOccured = [this] { ++unmuteEvents; };
        hooks.deviceOrientation = [this] { return orientation; };
        hooks.inspectorMode = [] { return false; };
        hooks.unitTestMode = [] { return false; };
        hooks.resetSystemBatteryLowState = [this] { log.push_back("battery"); };
        factory->setWorkspaceHooks(hooks);
        manager = std::make_shared<FakeManager>();
        manager->log = &log;
        manager->factory = factory.get();
        factory->setElementManager(manager);
        factory->setRotorManager(manager);
        workspace = std::make_shared<FakeWorkspace>();
        workspace->log = &log;
        workspace->factory = factory.get();
        factory->setDelegate(workspace);
    }
    void TearDown() override {
        factory->shutdown();
        factory.reset();
        DeviceTest::TearDown();
    }

    void crown(double amount) { factory->handleEventRecord(AXEventRecord::crown(amount, 1, kestros::time::ticks())); }

    // One hand record in screen points (200 x 200), after waiting ms; as the tap hands it over.
    void touch(int ms, std::vector<SPTPoint> fingers) {
        if (ms > 0) advance(std::chrono::milliseconds(ms));
        uint32_t type = fingers.empty() ? 6u : (down_ ? 2u : 1u);
        down_ = !fingers.empty();
        std::vector<AXHandPath> paths;
        uint32_t id = 1;
        for (SPTPoint f : fingers) {
            AXHandPath p;
            p.index = id++;
            p.location = {f.x, f.y};
            paths.push_back(p);
        }
        AXEventRecord r = AXEventRecord::hand(type, paths, kestros::time::ticks());
        r.handInfo->currentFingerCount = static_cast<uint32_t>(fingers.size());
        factory->handleEventRecord(r);
    }

    Value eventRecordData(const AXEventRecord& r) {
        return Value::dictionary({{ax::kAXEventRecordDataKey, Value::data(r.serialize())}});
    }

    std::shared_ptr<SPTEventFactory> factory;
    std::shared_ptr<FakeManager> manager;
    std::shared_ptr<FakeWorkspace> workspace;
    std::vector<std::string> sounds;
    std::vector<std::string> log;
    int userEvents = 0;
    int unmuteEvents = 0;
    int32_t orientation = 1;
    bool down_ = false;
};

// ---- crown ---------------------------------------------------------------------------------------

TEST_F(SPTEventFactoryTapTest, CrownThirtyAndThirtyWithinATenthMakesPreviousAndLeavesTen) {
    crown(30);
    EXPECT_TRUE(manager->commands().empty());
    EXPECT_FALSE(factory->scrollWheelIsActive());
    EXPECT_EQ(factory->currentAccumulatedScroll(), 30);
    advance(100ms);
    crown(30);
    ASSERT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandPreviousElement});
    EXPECT_EQ(manager->events.back()->origin(), kSPTEventOriginInternal);
    EXPECT_EQ(factory->currentAccumulatedScroll(), 10);
    EXPECT_EQ(userEvents, 2);
}

TEST_F(SPTEventFactoryTapTest, CrownMakesOneCommandPerRecordAndAPauseStartsANewSum) {
    crown(1);
    advance(100ms);
    crown(-121);  // -120 on top of the 1
    EXPECT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandNextElement});
    EXPECT_EQ(factory->currentAccumulatedScroll(), -70);
    advance(100ms);
    crown(0);
    EXPECT_EQ(manager->commands(), (std::vector<std::string>{SPTEventCommandNextElement, SPTEventCommandNextElement}));
    EXPECT_EQ(factory->currentAccumulatedScroll(), -20);
    advance(250ms);
    crown(60);  // after a pause: only a new sum
    EXPECT_EQ(manager->commands().size(), 2u);
    EXPECT_EQ(factory->currentAccumulatedScroll(), 60);
}

TEST_F(SPTEventFactoryTapTest, CrownDirectionsSwapUpsideDown) {
    orientation = 2;
    crown(30);
    advance(100ms);
    crown(30);
    EXPECT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandNextElement});
    EXPECT_EQ(factory->currentAccumulatedScroll(), -10);
}

// ---- the filter -----------------------------------------------------------------------------------

TEST_F(SPTEventFactoryTapTest, RecordWithTheScreenReadersOwnSenderPassesUnprocessed) {
    AXEventRecord r = AXEventRecord::hand(1, {AXHandPath{1, {100, 100}}}, kestros::time::ticks());
    r.senderID = ax::kAXScreenReaderSenderID;
    EXPECT_FALSE(factory->eventTapFilter(r));
    r.senderID = ax::kAXAssistiveSenderID;
    EXPECT_FALSE(factory->eventTapFilter(r));
    drain();
    EXPECT_EQ(userEvents, 0);
    EXPECT_EQ(factory->fingerCount(), 0);

    // Another sender's touch is taken and processed on the main thread.
    r.senderID = ax::kAXProcessSenderIDTag | 42;
    EXPECT_TRUE(factory->eventTapFilter(r));
    EXPECT_EQ(userEvents, 0);  // not on the tap's thread
    drain();
    EXPECT_EQ(userEvents, 1);
    EXPECT_EQ(unmuteEvents, 1);
    EXPECT_EQ(factory->fingerCount(), 1);
}

TEST_F(SPTEventFactoryTapTest, FilterLeavesVolumeButtonsEmptyRecordsAndTheCrownUnlessSnarfed) {
    EXPECT_FALSE(factory->eventTapFilter(AXEventRecord::button(ax::kAXEventTypeVolumeUpDown)));
    EXPECT_FALSE(factory->eventTapFilter(AXEventRecord{}));
    EXPECT_FALSE(factory->eventTapFilter(AXEventRecord::crown(30, 1, 1)));
    drain();
    EXPECT_EQ(userEvents, 0);
    manager->snarfCrown = true;
    EXPECT_TRUE(factory->eventTapFilter(AXEventRecord::crown(30, 1, 1)));
    drain();
    EXPECT_EQ(userEvents, 1);
}

// ---- buttons (1028) -------------------------------------------------------------------------------

TEST_F(SPTEventFactoryTapTest, ButtonRecordNotStampedByTheEventServerIsDropped) {
    AXEventRecord menu = AXEventRecord::button(ax::kAXEventTypeHomeButtonUp);
    menu.senderID = 0;  // never through the event server
    factory->handleAccessibilityNotification(1028, eventRecordData(menu));
    factory->handleAccessibilityNotification(1028, Value::dictionary({{ax::kAXEventRecordDataKey, Value::data(std::vector<uint8_t>{1, 2, 3})}}));
    factory->handleAccessibilityNotification(1028, Value("no record"));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(userEvents, 0);
    EXPECT_TRUE(logs().contains("not stamped by the event server"));

    menu.senderID = ax::kAXProcessSenderIDTag | 7;  // as the server stamps a poster
    factory->handleAccessibilityNotification(1028, eventRecordData(menu));
    AXEventRecord lock = AXEventRecord::button(ax::kAXEventTypeLockButtonUp);
    lock.senderID = ax::kAXProcessSenderIDTag | 7;
    factory->handleAccessibilityNotification(1028, eventRecordData(lock));
    AXEventRecord key = AXEventRecord::key(ax::kAXEventTypeKeyDown, ax::AXKeyInfo{4, 0, true, "a", "a"});
    key.senderID = ax::kAXProcessSenderIDTag | 7;
    factory->handleAccessibilityNotification(1028, eventRecordData(key));
    EXPECT_EQ(log, (std::vector<std::string>{"menu 1001", "lock 1011", "key 10 4"}));
    EXPECT_EQ(userEvents, 3);
    EXPECT_EQ(unmuteEvents, 1);
}

// ---- notifications --------------------------------------------------------------------------------

TEST_F(SPTEventFactoryTapTest, ReturnToTheHomeScreenReachesTheWorkspaceThenThePreviewThenTheManager) {
    factory->handleAccessibilityNotification(1015, Value(true));
    EXPECT_EQ(log, (std::vector<std::string>{"workspace leapdeck", "manager 1015 preview"}));
    EXPECT_TRUE(factory->isInPreview());
    log.clear();
    factory->handleAccessibilityNotification(1045, Value(false));
    factory->handleAccessibilityNotification(1004, Value());
    factory->handleAccessibilityNotification(1019, Value());
    factory->handleAccessibilityNotification(1011, Value());
    EXPECT_EQ(log, (std::vector<std::string>{"manager 1045", "manager 1004", "battery", "orientation"}));
    EXPECT_FALSE(factory->isInPreview());
}

// The item chooser's answer makes the reader tap an element: only the shell, which shows the
// chooser, may post it; any other kind comes from any application.
TEST_F(SPTEventFactoryTapTest, OnlyTheShellAnswersForTheItemChooser) {
    SPTElement::resetSystemAppElement();
    EXPECT_FALSE(SPTEventFactory::acceptsNotificationFrom(2026, 40041)) << "no shell on screen";
    auto shell = kestros::accessibility::AXFixtureApplication::fromJSON(
        R"({"bundleIdentifier": "com.quillon.Whirlex", "pid": 40041, "frame": [0, 0, 156, 195], "elements": []})");
    ASSERT_TRUE(shell.ok());
    (*shell)->registerInProcess();
    SPTElement::resetSystemAppElement();
    struct Case {
        int32_t kind;
        int32_t poster;
        bool accepted;
    };
    for (const Case& c : {Case{2026, 40041, true}, Case{2026, 40042, false}, Case{2026, 0, false},
                          Case{1008, 40042, true}, Case{1000, 0, true}})
        EXPECT_EQ(SPTEventFactory::acceptsNotificationFrom(c.kind, c.poster), c.accepted) << c.kind << " " << c.poster;
    (*shell)->unregisterInProcess();
    SPTElement::resetSystemAppElement();
}

TEST_F(SPTEventFactoryTapTest, ObservesFiftyDistinctKinds) {
    std::set<int32_t> kinds(kSPTObservedNotifications.begin(), kSPTObservedNotifications.end());
    EXPECT_EQ(kinds.size(), 50u);
    EXPECT_TRUE(kinds.count(1028));
    EXPECT_TRUE(kinds.count(1045));
}

TEST_F(SPTEventFactoryTapTest, RegistrationWithoutTheSystemWideServerReportsItsDeath) {
    EXPECT_FALSE(factory->registerForEvents());
    EXPECT_EQ(log, std::vector<std::string>{"server died"});
    EXPECT_FALSE(factory->isObservingNotifications());
    ASSERT_TRUE(factory->eventTap());
    EXPECT_EQ(factory->eventTap()->identifier(), "SpokelTouch");
    EXPECT_EQ(factory->eventTap()->priority(), 3);
    EXPECT_EQ(ax::AXZoomService::shared().interestedClients(), std::vector<std::string>{"SPTEventFactory"});
}

// ---- zoom -----------------------------------------------------------------------------------------

TEST_F(SPTEventFactoryTapTest, ZoomConversionRoundsOneWayAndIsExactTheOther) {
    SPTScreenMetrics saved = SPTGetScreenMetrics();
    SPTSetScreenMetricsForTests(200, 200, 1);
    SPTPoint p{50, 100};
    EXPECT_EQ(SPTEventFactory::convertDevicePointToZoomedPoint(p), p);  // touch zoom off
    auto& zoom = ax::AXZoomService::shared();
    zoom.setTouchZoomEnabled(true);
    zoom.setZoomLevel(2.0, {10, 20, 100, 100});
    SPTPoint z = SPTEventFactory::convertDevicePointToZoomedPoint({51, 101});
    EXPECT_EQ(z, (SPTPoint{35, 70}));  // floor(51/200*100+10), floor(101/200*100+20)
    SPTPoint back = SPTEventFactory::convertZoomPointToDevicePoint({35, 70});
    EXPECT_FLOAT_EQ(back.x, 50);
    EXPECT_FLOAT_EQ(back.y, 100);
    SPTSetScreenMetricsForTests(saved.width, saved.height, saved.scale);
}

// ---- screen edges ---------------------------------------------------------------------------------

TEST_F(SPTEventFactoryTapTest, EdgePositionsOnTheWristDevice) {
    EXPECT_EQ(factory->systemControlPosition({10, 100}, 1), 3);
    EXPECT_EQ(factory->systemControlPosition({10, 100 + 70}, 1), 0);  // outside the 60-point band
    EXPECT_EQ(factory->systemControlPosition({195, 100}, 1), 4);
    EXPECT_EQ(factory->systemControlPosition({100, 5}, 1), 1);
    EXPECT_EQ(factory->systemControlPosition({100, 5}, 2), 5);
    EXPECT_EQ(factory->systemControlPosition({100, 195}, 1), 2);
    EXPECT_EQ(factory->systemControlPosition({100, 195}, 3), 0);
    orientation = 2;
    EXPECT_EQ(factory->systemControlPosition({10, 100}, 1), 4);
    EXPECT_EQ(factory->systemControlPosition({100, 5}, 1), 2);
    manager->allowEdges = false;
    orientation = 1;
    EXPECT_EQ(factory->systemControlPosition({10, 100}, 1), 0);
}

TEST_F(SPTEventFactoryTapTest, LeftEdgeHoldSoundsAtOnePointOneSecondsAndASwipeInwardSendsSystemControlLeft) {
    touch(0, {{10, 100}});
    advance(1000ms);
    EXPECT_TRUE(sounds.empty());
    advance(100ms);
    EXPECT_EQ(sounds, std::vector<std::string>{"Sounds/Edge.aiff"});
    EXPECT_TRUE(factory->systemControlActivated());
    touch(100, {{30, 100}});
    EXPECT_TRUE(manager->commands().empty());
    touch(100, {{50, 100}});  // 40 points inward within 0.65 s
    ASSERT_EQ(manager->commands(), std::vector<std::string>{SPTEventCommandSystemControlLeft});
    auto e = manager->events.back();
    EXPECT_EQ(e->touchPoint(), (SPTPoint{50, 100}));
    EXPECT_TRUE(e->isTouchEvent());
    EXPECT_FALSE(factory->systemControlActivated());
}

// A finger resting at the left edge on the keyboard key in focus is typing: no edge hold. The
// key elsewhere, or another element under the finger, leaves the edge hold as it is.
TEST_F(SPTEventFactoryTapTest, AFingerOnTheKeyboardKeyInFocusHoldsNoEdge) {
    namespace ax = kestros::accessibility;
    auto app = ax::AXFixtureApplication::fromJSON(R"({
      "bundleIdentifier": "com.kestros.keytests", "name": "Keys", "pid": 4353,
      "elements": [{"id": 1, "label": "q", "traits": ["keyboardKey"], "frame": [0, 80, 40, 40]},
                   {"id": 2, "label": "w", "traits": ["keyboardKey"], "frame": [40, 80, 40, 40]},
                   {"id": 3, "label": "Back", "traits": ["button"], "frame": [0, 80, 40, 40]}]})");
    ASSERT_TRUE(app.ok()) << app.error().description();
    app.value()->registerInProcess();
    struct Case {
        const char* name;
        uint64_t id;
        bool edgeSounds;
    };
    const Case cases[] = {
        {"the key under the finger", 1, false},
        {"a key beside the finger", 2, true},
        {"a button under the finger", 3, true},
    };
    for (const auto& c : cases) {
        sounds.clear();
        factory->currentElementDidUpdate(SPTElement::elementWithAXUIElementRef(ax::AXElementRef{4353, c.id}));
        touch(0, {{10, 100}});
        advance(1100ms);
        EXPECT_EQ(sounds == std::vector<std::string>{"Sounds/Edge.aiff"}, c.edgeSounds) << c.name;
        touch(0, {});
        advance(2s);
    }
    factory->currentElementDidUpdate(nullptr);
    app.value()->unregisterInProcess();
}

TEST_F(SPTEventFactoryTapTest, ShortSwipeAfterTheEdgeSoundSendsNothing) {
    touch(0, {{10, 100}});
    advance(1100ms);
    ASSERT_EQ(sounds.size(), 1u);
    touch(100, {{40, 100}});  // 30 points
    EXPECT_TRUE(manager->commands().empty());
    EXPECT_TRUE(factory->systemControlActivated());
}

TEST_F(SPTEventFactoryTapTest, SlowSwipeResetsAndTheNextHoldNeedsTwoPointTwoFiveSeconds) {
    touch(0, {{10, 100}});
    advance(1100ms);
    ASSERT_EQ(sounds.size(), 1u);
    touch(10, {{11, 100}});    // the swipe phase starts
    touch(700, {{60, 100}});   // 0.7 s into the swipe: too slow
    EXPECT_TRUE(manager->commands().empty());
    EXPECT_FALSE(factory->systemControlActivated());
    EXPECT_DOUBLE_EQ(factory->systemControlFingerDownFollowupTime(), 2.25);
}

TEST_F(SPTEventFactoryTapTest, HoldThatDriftsCancelsTheEdgeTimer) {
    touch(0, {{5, 100}});
    touch(500, {{5, 125}});  // 25 points before 1.1 s
    advance(700ms);
    EXPECT_TRUE(sounds.empty());
    EXPECT_FALSE(factory->systemControlActivated());
}

TEST_F(SPTEventFactoryTapTest, NoEdgeHoldWhereTheManagerAllowsNone) {
    manager->allowEdges = false;
    touch(0, {{10, 100}});
    advance(3000ms);
    EXPECT_TRUE(sounds.empty());
}

}  // namespace
}  // namespace spokeltouch
