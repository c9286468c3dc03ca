#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXEventServer.h"
#include "kestros/accessibility/AXFixtureApplication.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Input/tests/SPTFakeElementManager.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

// The factory's posting of one finger event to a list of window contexts.
struct SPTEventFactoryTestAccess {
    static void postFinger(SPTEventFactory& f, int kind, SPTPoint point, double force, const std::vector<uint32_t>& contexts) {
        f.postFinger(kind, point, force, contexts);
    }
};

namespace {

using namespace std::chrono_literals;
namespace ax = kestros::accessibility;
using ax::AXEventRecord;
using ax::AXHandPath;
using kestros::plist::Value;

class PassThroughTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ax::AXEventServer::resetForTests();
        SPTEventFactoryEnvironment env;
        env.physicalWidthMm = 40;
        env.physicalHeightMm = 40;
        env.screenSize = {200, 200};
        factory = SPTEventFactory::create(env);
        factory->setSoundPlayer([this](const std::string& s) { sounds.push_back(s); });
        factory->setSpeechStopper([](int32_t) {});
        SPTEventFactory::WorkspaceHooks hooks;
        hooks.userEventOccured = [] {};
        hooks.unmuteEligibleEventOccured = [] {};
        hooks.deviceOrientation = [this] { return orientation_; };
        hooks.inspectorMode = [] { return false; };
        hooks.unitTestMode = [] { return false; };
        factory->setWorkspaceHooks(hooks);
        factory->setElementActionPerformer([this](const std::shared_ptr<SPTElement>& e, int32_t action, int32_t value) {
            actions.emplace_back(e == element, action, value);
        });
        manager = std::make_shared<FakeManager>();
        factory->setElementManager(manager);
        factory->setRotorManager(manager);
    }
    void TearDown() override {
        factory->shutdown();
        factory.reset();
        ax::AXEventServer::resetForTests();
        DeviceTest::TearDown();
    }

    // A real element with no application behind it: the beginning
    // of a native slide reads its traits (none), so no stand-in pointer will do.
    void haveCurrentElement() {
        element = SPTElement::elementWithAXUIElementRef(ax::AXElementRef{0x7ffffff0, 1});
        factory->currentElementDidUpdate(element);
    }

    // One hand record in screen points after ms, with the fingers' pressure.
    void touch(int ms, std::vector<SPTPoint> fingers, double pressure = 0.25) {
        if (ms > 0) advance(std::chrono::milliseconds(ms));
        uint32_t type = fingers.empty() ? 6u : (down_ ? 2u : 1u);
        down_ = !fingers.empty();
        std::vector<AXHandPath> paths;
        uint32_t id = 1;
        for (SPTPoint f : fingers) {
            AXHandPath p;
            p.index = id++;
            p.location = {f.x, f.y};
            p.pressure = pressure;
            paths.push_back(p);
        }
        AXEventRecord r = AXEventRecord::hand(type, paths, kestros::time::ticks());
        r.handInfo->currentFingerCount = static_cast<uint32_t>(fingers.size());
        factory->handleEventRecord(r);
    }
    // A one-finger double tap whose second touch stays down until the hold fires.
    void heldDoubleTap(SPTPoint at) {
        touch(0, {at});
        touch(60, {});
        touch(140, {at});
        ASSERT_TRUE(factory->tapHoldPending());
        advance(500ms);
    }
    std::vector<AXEventRecord> posted() const {
        std::vector<AXEventRecord> out;
        for (const auto& p : ax::AXEventServer::shared().postedEvents()) out.push_back(p.record);
        return out;
    }

    std::vector<AXEventRecord> postedOfType(uint32_t type) const {
        std::vector<AXEventRecord> out;
        for (const auto& r : posted())
            if (r.handInfo && r.handInfo->eventType == type) out.push_back(r);
        return out;
    }

    std::shared_ptr<SPTEventFactory> factory;
    std::shared_ptr<FakeManager> manager;
    std::shared_ptr<int> token_ = std::make_shared<int>(0);
    std::shared_ptr<SPTElement> element;
    std::vector<std::string> sounds;
    std::vector<std::tuple<bool, int32_t, int32_t>> actions;
    bool down_ = false;
    int32_t orientation_ = 1;
};

// A fixture application whose window 7 sits 50 points down the screen: a button and a table
// index in it.
constexpr int32_t kWindowPid = 4352;
ax::AXFixtureApplicationPtr windowApplication() {
    auto app = ax::AXFixtureApplication::fromJSON(R"({
      "bundleIdentifier": "com.kestros.windowtests", "name": "Windows", "pid": 4352,
      "contexts": [{"id": 7, "origin": [0, 50]}],
      "elements": [{"id": 1, "label": "Send", "traits": ["button"], "frame": [20, 20, 40, 40], "context": 7},
                   {"id": 2, "label": "Index", "traits": 1073741824, "frame": [20, 20, 40, 40], "context": 7}]})");
    EXPECT_TRUE(app.ok()) << app.error().description();
    if (!app.ok()) return nullptr;
    app.value()->registerInProcess();
    return *app;
}

// ---- force press ---------------------------------------------------------------------------------

TEST_F(PassThroughTest, HardOneFingerPressIsAForcePressUntilTheLift) {
    haveCurrentElement();
    touch(0, {{100, 100}}, 1.5);
    EXPECT_EQ(sounds, std::vector<std::string>{"Sounds/FolderOpening.aiff"});
    EXPECT_TRUE(factory->inQuassGesture());
    EXPECT_EQ(factory->fingerCount(), 0);
    touch(50, {{101, 100}}, 0.5);  // still in the press, whatever the force
    touch(50, {});
    EXPECT_FALSE(factory->inQuassGesture());
    using A = std::tuple<bool, int32_t, int32_t>;
    EXPECT_EQ(actions, (std::vector<A>{{true, 2045, 1}, {true, 2045, 2}, {true, 2045, 3}}));
    EXPECT_TRUE(manager->events.empty());  // the recognizer never saw the press
}

TEST_F(PassThroughTest, TwoFingerHardPressIsNotAForcePress) {
    haveCurrentElement();
    touch(0, {{60, 100}, {140, 100}}, 1.5);
    EXPECT_FALSE(factory->inQuassGesture());
    EXPECT_TRUE(sounds.empty());
    EXPECT_TRUE(actions.empty());
    EXPECT_EQ(factory->fingerCount(), 2);
}

// ---- preview -------------------------------------------------------------------------------------

TEST_F(PassThroughTest, ShownPreviewSwitchesToTrackingAfterATenthAndATouchEndingSoonPinsIt) {
    touch(0, {{100, 100}});
    factory->handleAccessibilityNotification(1045, Value(true));
    EXPECT_TRUE(factory->isInPreview());
    advance(90ms);
    EXPECT_EQ(manager->count(SPTEventCommandTracking), 0u);
    advance(10ms);
    auto tracking = manager->last(SPTEventCommandTracking);
    ASSERT_TRUE(tracking);
    EXPECT_EQ(tracking->valueForIndex<bool>(kSPTEventInfoKeyResumesTracking), std::optional<bool>(true));
    EXPECT_EQ(tracking->touchPoint(), (SPTPoint{100, 100}));
    touch(100, {});  // 0.2 s after the preview appeared
    EXPECT_TRUE(factory->isPreviewPinned());
    factory->handleAccessibilityNotification(1045, Value(false));
    EXPECT_FALSE(factory->isInPreview());
    EXPECT_FALSE(factory->isPreviewPinned());
}

// The preview finger goes to the current element's window: its lift when the preview closes
// reaches that window at the finger's place.
TEST_F(PassThroughTest, ThePreviewFingerGoesToTheCurrentElementsWindow) {
    auto app = windowApplication();
    ASSERT_TRUE(app);
    element = SPTElement::elementWithAXUIElementRef(ax::AXElementRef{kWindowPid, 1});
    factory->currentElementDidUpdate(element);
    touch(0, {{100, 100}});
    factory->handleAccessibilityNotification(1045, Value(true));
    advance(100ms);
    ASSERT_TRUE(manager->last(SPTEventCommandTracking));
    const size_t before = posted().size();
    factory->handleAccessibilityNotification(1045, Value(false));
    auto p = posted();
    ASSERT_EQ(p.size(), before + 1) << "one lift of the preview finger";
    EXPECT_EQ(p.back().handInfo->eventType, 6u);
    EXPECT_EQ(p.back().contextID, 7u);
    EXPECT_DOUBLE_EQ(p.back().handInfo->paths.at(0).location.x, 100);
    EXPECT_DOUBLE_EQ(p.back().handInfo->paths.at(0).location.y, 100);
    touch(100, {});
    app->unregisterInProcess();
}

// ---- pass-through hold ---------------------------------------------------------------------------

TEST_F(PassThroughTest, HoldWithoutACurrentElementEndsQuietly) {
    heldDoubleTap({100, 100});
    EXPECT_FALSE(factory->tapAndHoldMode());
    EXPECT_TRUE(sounds.empty());
    EXPECT_TRUE(posted().empty());
}

TEST_F(PassThroughTest, HoldPostsTheFingerWhereTheUsersFingerIsAndFollowsItAtMostFourTimesASecond) {
    haveCurrentElement();
    heldDoubleTap({100, 100});
    ASSERT_TRUE(factory->tapAndHoldMode());
    EXPECT_EQ(sounds, std::vector<std::string>{"Sounds/Drill.aiff"});
    auto p = posted();
    ASSERT_EQ(p.size(), 1u);
    ASSERT_TRUE(p[0].handInfo);
    EXPECT_EQ(p[0].handInfo->eventType, 1u);
    // Posted through the system-wide element, which posts in screen points.
    EXPECT_FALSE(p[0].normalized);
    EXPECT_DOUBLE_EQ(p[0].handInfo->paths.at(0).location.x, 100);
    EXPECT_DOUBLE_EQ(p[0].handInfo->paths.at(0).location.y, 100);

    touch(300, {{110, 100}});
    touch(100, {{120, 100}});  // 0.1 s after the last forwarding: dropped
    touch(200, {{130, 100}});
    p = posted();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[1].handInfo->eventType, 2u);
    EXPECT_DOUBLE_EQ(p[1].handInfo->paths.at(0).location.x, 110);
    EXPECT_DOUBLE_EQ(p[2].handInfo->paths.at(0).location.x, 130);
    EXPECT_EQ(manager->count(kSPTEventCommandTapAndHoldEventMonitor), 2u);

    // A second finger lifts the posted finger at once.
    touch(300, {{130, 100}, {60, 60}});
    EXPECT_FALSE(factory->tapAndHoldMode());
    p = posted();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back().handInfo->eventType, 6u);
}

// The hold posts its finger at the element's point moved out of its window onto the screen, to
// that window, and the posted finger keeps its distance from the wearer's; along a table index
// it keeps only the distance across the index (which way is across depends on the orientation).
TEST_F(PassThroughTest, HoldPostsTheFingerAtTheElementInItsWindowAndKeepsItsDistance) {
    auto app = windowApplication();
    ASSERT_TRUE(app);
    struct Case {
        const char* name;
        uint64_t id;
        int32_t orientation;
        SPTPoint dragged;  // after the wearer's finger moved from (100, 100) to (110, 100)
    };
    const Case cases[] = {
        {"button", 1, 1, {50, 90}},
        {"table index, portrait", 2, 1, {50, 100}},
        {"table index, turned", 2, 3, {110, 90}},
    };
    for (const auto& c : cases) {
        ax::AXEventServer::resetForTests();
        orientation_ = c.orientation;
        element = SPTElement::elementWithAXUIElementRef(ax::AXElementRef{kWindowPid, c.id});
        factory->currentElementDidUpdate(element);
        heldDoubleTap({100, 100});
        ASSERT_TRUE(factory->tapAndHoldMode()) << c.name;
        // The touch ends of the double tap lift the last hold's finger again: only the hold's own
        // finger counts here.
        auto p = postedOfType(1);
        ASSERT_EQ(p.size(), 1u) << c.name;
        // The centre (40, 40) of the element in window 7, on the screen.
        EXPECT_DOUBLE_EQ(p[0].handInfo->paths.at(0).location.x, 40) << c.name;
        EXPECT_DOUBLE_EQ(p[0].handInfo->paths.at(0).location.y, 90) << c.name;
        EXPECT_EQ(p[0].contextID, 7u) << c.name;
        touch(300, {{110, 100}});
        p = postedOfType(2);
        ASSERT_EQ(p.size(), 1u) << c.name;
        EXPECT_DOUBLE_EQ(p[0].handInfo->paths.at(0).location.x, c.dragged.x) << c.name;
        EXPECT_DOUBLE_EQ(p[0].handInfo->paths.at(0).location.y, c.dragged.y) << c.name;
        EXPECT_EQ(p[0].contextID, 7u) << c.name;
        touch(300, {});
        advance(1s);
        EXPECT_FALSE(factory->tapAndHoldMode()) << c.name;
    }
    app->unregisterInProcess();
}

// Over text being read the hold's finger goes to the middle of the reader's line; over a link
// the line shows too; elsewhere, and without a line, to the element.
TEST_F(PassThroughTest, HoldOverReadTextGoesToTheReadersLine) {
    auto app = ax::AXFixtureApplication::fromJSON(R"({
      "bundleIdentifier": "com.kestros.linetests", "name": "Lines", "pid": 4353,
      "contexts": [{"id": 7, "origin": [0, 50]}],
      "elements": [{"id": 1, "label": "Notes", "traits": 8388608, "frame": [20, 20, 40, 40], "context": 7},
                   {"id": 2, "label": "Draft", "traits": 10485760, "frame": [20, 20, 40, 40], "context": 7},
                   {"id": 3, "label": "Caption", "traits": 10485824, "frame": [20, 20, 40, 40], "context": 7},
                   {"id": 4, "label": "Page", "traits": 10616832, "frame": [20, 20, 40, 40], "context": 7},
                   {"id": 5, "label": "Send", "traits": ["button"], "frame": [20, 20, 40, 40], "context": 7},
                   {"id": 6, "label": "Site", "traits": ["button"], "frame": [20, 20, 40, 40], "context": 7,
                    "attributes": {"92513?": "https://harbour.example/menu"}}]})");
    ASSERT_TRUE(app.ok()) << app.error().description();
    app.value()->registerInProcess();
    const SPTRect line{10, 120, 60, 10};  // on the screen; its middle is (40, 125)
    const SPTPoint atElement{40, 90}, atLine{40, 125};
    struct Case {
        const char* name;
        uint64_t id;
        SPTRect line;
        SPTPoint expected;
    };
    const Case cases[] = {
        {"text area being read", 1, line, atLine},
        {"text area being edited", 2, line, atElement},
        {"static text being edited", 3, line, atLine},
        {"web content being edited", 4, line, atLine},
        {"button", 5, line, atElement},
        {"button with a link at the line", 6, line, atLine},
        {"text area without a line", 1, {0, 0, 60, 10}, atElement},
        // Without a line its frame's middle is still where a link is looked for.
        {"button with a link, without a line", 6, {0, 0, 60, 10}, {30, 5}},
    };
    for (const auto& c : cases) {
        ax::AXEventServer::resetForTests();
        manager->lineFrame = c.line;
        element = SPTElement::elementWithAXUIElementRef(ax::AXElementRef{4353, c.id});
        factory->currentElementDidUpdate(element);
        heldDoubleTap({100, 100});
        ASSERT_TRUE(factory->tapAndHoldMode()) << c.name;
        auto p = postedOfType(1);
        ASSERT_EQ(p.size(), 1u) << c.name;
        EXPECT_DOUBLE_EQ(p[0].handInfo->paths.at(0).location.x, c.expected.x) << c.name;
        EXPECT_DOUBLE_EQ(p[0].handInfo->paths.at(0).location.y, c.expected.y) << c.name;
        touch(300, {});
        advance(1s);
        EXPECT_FALSE(factory->tapAndHoldMode()) << c.name;
    }
    app.value()->unregisterInProcess();
}

TEST_F(PassThroughTest, HoldFromTheTopEdgeDraggedStraightDownOpensTheTopSystemControl) {
    haveCurrentElement();
    heldDoubleTap({100, 10});
    ASSERT_TRUE(factory->tapAndHoldMode());
    touch(300, {{100, 30}});
    touch(300, {{100, 55}});
    touch(300, {});  // the lift cancels the hold at the finger: 45 points below, straight down
    EXPECT_EQ(manager->count(SPTEventCommandSystemControlTop), 1u);
}

TEST_F(PassThroughTest, HoldFromTheTopEdgeDraggedOnlyThirtyPointsSendsNothing) {
    haveCurrentElement();
    heldDoubleTap({100, 10});
    ASSERT_TRUE(factory->tapAndHoldMode());
    touch(300, {{100, 40}});
    touch(300, {});
    EXPECT_EQ(manager->count(SPTEventCommandSystemControlTop), 0u);
}

// ---- native sliding ------------------------------------------------------------------------------

TEST_F(PassThroughTest, TheElementManagersSlideEndedEndsTheNativeSlideOnTheMainThread) {
    auto app = ax::AXFixtureApplication::fromJSON(R"({
      "bundleIdentifier": "com.kestros.slidertests", "name": "Sliders", "pid": 4351,
      "elements": [{"id": 1, "label": "Dial", "traits": ["allowsNativeSliding"], "frame": [40, 40, 100, 100]}]})");
    ASSERT_TRUE(app.ok()) << app.error().description();
    app.value()->registerInProcess();
    element = SPTElement::elementWithAXUIElementRef(ax::AXElementRef{4351, 1});
    factory->currentElementDidUpdate(element);
    auto& center = kestros::notify::NotificationCenter::defaultCenter();

    // The manager's begin starts nothing by itself: the down record on the element does.
    center.post(SPTElementManager::kSPTNativeSlidingBeganNotification, nullptr);
    drain();
    EXPECT_FALSE(factory->sendingToNativeSlide());
    touch(0, {{60, 60}});
    ASSERT_TRUE(factory->sendingToNativeSlide());
    const size_t before = posted().size();
    ASSERT_GE(before, 1u);
    // Moved to the element's centre, 90 of the 200 points across, posted normalized.
    EXPECT_DOUBLE_EQ(posted().back().handInfo->paths.at(0).location.x, 0.45);

    // The finger left the slider while still down: the manager says so from its own thread.
    std::thread([&center] {
        center.post(SPTElementManager::kSPTNativeSlideEndedNotification, nullptr,
                    Value::dictionary({{"disabledOnTap", Value(false)}}));
    }).join();
    EXPECT_TRUE(factory->sendingToNativeSlide()) << "ended on the main thread, not the poster's";
    drain();
    EXPECT_FALSE(factory->sendingToNativeSlide());
    EXPECT_EQ(posted().size(), before + 1) << "the current record reposted unchanged";
    app.value()->unregisterInProcess();
}

TEST_F(PassThroughTest, AFingerPostedToSeveralContextsStepsThePressureSoundsOnce) {
    auto systemWide = SPTElement::systemWideElement();
    // From any level to rest: up to the top, then below the first threshold.
    for (int i = 0; i < 3 && systemWide->lastQuassSoundLevel() != 3; ++i) systemWide->updateTouchForceSounds(1e6);
    systemWide->updateTouchForceSounds(0);
    ASSERT_EQ(systemWide->lastQuassSoundLevel(), 0);
    const double hard = ax::forceTouchThresholdForPop() + 1;
    // The element's window and the one hosting it.
    SPTEventFactoryTestAccess::postFinger(*factory, 1, {100, 100}, hard, {3, 9});
    EXPECT_EQ(systemWide->lastQuassSoundLevel(), 1);
    EXPECT_EQ(posted().size(), 2u);
    SPTEventFactoryTestAccess::postFinger(*factory, 2, {101, 100}, hard, {3, 9});
    EXPECT_EQ(systemWide->lastQuassSoundLevel(), 2);
    // Back to rest for the tests after this one.
    systemWide->updateTouchForceSounds(hard);
    systemWide->updateTouchForceSounds(0);
    SPTOutputManager::resetForTests();
}

}  // namespace
}  // namespace spokeltouch
