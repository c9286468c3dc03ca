// Keyboard HID events through the shell layer's HID handler and the shell's delegate: button
// masks, waking and unlocking, the press that lit the screen, chords, raw listeners, the
// simulator's presses and the proximity sensors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLHIDHandler.h"
#include "HandrosSystemShell/Power/HDRSHLUserIdleMonitor.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Backlight/WLXUIHIDHandler.h"
#include "kestros/device/HIDEventRouter.h"
#include "kestros/device/HIDEventSystem.h"
#include "kestros/device/ScreenCover.h"
#include "kestros/device/WristProximity.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSRawButtonEventListener.h"

namespace {

using namespace kestros;
using namespace whirlex;
using namespace std::chrono_literals;
using plist::Value;

constexpr int64_t kCrown = 0x40, kSide = 0x95, kPower = 0x30;

class RawListener : public WLXSRawButtonEventListener {
public:
    void sendEvent(int rawEvent, int rawButton) override { events.push_back(fmt::format("{}:{}", rawButton, rawEvent)); }
    std::vector<std::string> events;
};

class HIDHandlerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        wlx::WLXLoggingSetMaskForTests(~0ull);
        WLXBacklightOperations ops;
        ops.isOn = [this] { return screenOn_; };
        ops.onForReason = [this](int64_t reason) {
            reasons_.push_back(reason);
            screenOn_ = true;
        };
        WLXShellBacklight::install(std::move(ops));
        shell_ = WLXUIHIDHandler::sharedInstance();
        shell_->setEnabled(true);
        WLXUIHIDHandler::setButtonPoster([this](uint32_t buttons, int type, uint64_t, uint64_t) {
            posted_.push_back(fmt::format("{:x}:{}", buttons, type));
        });
        hid_ = HDRSHLHIDHandler::sharedInstance();
    }
    void TearDown() override {
        WLXUIHIDHandler::setButtonPoster(nullptr);
        shell_.reset();
        hid_.reset();
        DeviceTest::TearDown();
    }
    bool key(int64_t usage, bool down, int64_t page = 12) {
        return hid_->HandleHIDEvent(Value::dictionary({{"EventType", "Keyboard"},
                                                       {"UsagePage", page},
                                                       {"Usage", usage},
                                                       {"Down", down},
                                                       {"Timestamp", int64_t(time::ticks())}}));
    }
    void run(time::Duration d) { runloop::RunLoop::main()->runInMode(runloop::kDefaultMode, d); }
    void press(int64_t usage) {
        key(usage, true);
        run(50ms);
        key(usage, false);
        run(1s);
    }
    std::vector<std::string> takePosted() { return std::exchange(posted_, {}); }

    bool screenOn_ = false;
    std::vector<int64_t> reasons_;
    std::vector<std::string> posted_;
    std::shared_ptr<WLXUIHIDHandler> shell_;
    std::shared_ptr<HDRSHLHIDHandler> hid_;
};

TEST_F(HIDHandlerTest, ACrownPressThatWakesTheScreenUnlocksAndIsNotAlsoAPress) {
    auto lock = WLXUILockManager::sharedInstance();
    lock->lockUIWithOptions(Value::dictionary({}));
    EXPECT_FALSE(key(kCrown, true)) << "the shell never consumes a button at this layer";
    EXPECT_EQ(reasons_, std::vector<int64_t>{8});
    EXPECT_FALSE(lock->isUILocked());
    EXPECT_EQ(lock->lastUnlockReason(), 8);
    EXPECT_EQ(shell_->buttonLitScreen(), kWLXButtonCrown);
    run(50ms);
    key(kCrown, false);
    run(1s);
    EXPECT_EQ(takePosted(), (std::vector<std::string>{"1:4", "1:5"})) << "the single press that lit the screen is dropped";
    EXPECT_TRUE(logs().contains("going to drop 0x1 single press (lit screen)"));
    EXPECT_EQ(shell_->buttonLitScreen(), 0u);
    press(kCrown);
    EXPECT_EQ(takePosted(), (std::vector<std::string>{"1:4", "1:5", "1:2"}));
    EXPECT_EQ(reasons_.size(), 1u) << "the screen was on already";
    EXPECT_TRUE(logs().contains("screen already on"));
    EXPECT_EQ(metrics::recorder().counters()["com.quillon.button.vesmo.pressed"], 2) << "every press is counted";
}

TEST_F(HIDHandlerTest, WhatEndsThePressThatLitTheScreen) {
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, bool>> edges;  // usage, down; 60 ms apart
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a double press of the side button is delivered",
         {{kSide, true}, {kSide, false}, {kSide, true}, {kSide, false}},
         {"2:4", "2:5", "2:4", "2:3", "2:5"}},
        {"a double press of the crown is dropped",
         {{kCrown, true}, {kCrown, false}, {kCrown, true}, {kCrown, false}},
         {"1:4", "1:5", "1:4", "1:5"}},
        {"another button's press ends the suppression",
         {{kPower, true}, {kCrown, true}, {kCrown, false}, {kPower, false}},
         {"10000:4", "1:4", "1:5", "10000:5", "1:2", "10000:2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screenOn_ = false;
        posted_.clear();
        for (auto& [usage, down] : c.edges) {
            key(usage, down);
            run(60ms);
        }
        run(1s);
        EXPECT_EQ(posted_, c.expected);
    }
}

TEST_F(HIDHandlerTest, AHoldEndsTheSuppressionAndIsDelivered) {
    key(kPower, true);
    run(500ms);
    key(kPower, false);
    run(1s);
    EXPECT_EQ(reasons_, std::vector<int64_t>{7});
    EXPECT_EQ(takePosted(), (std::vector<std::string>{"10000:4", "10000:0", "10000:1", "10000:5"}))
        << "a gesture the release completes comes before the up";
}

TEST_F(HIDHandlerTest, CrownAndSideTogetherFormAChordThatEndsTheMembersGestures) {
    screenOn_ = true;
    key(kCrown, true);
    run(500ms);
    key(kSide, true);
    run(100ms);
    key(kCrown, false);
    run(50ms);
    key(kSide, false);
    run(1s);
    EXPECT_EQ(takePosted(), (std::vector<std::string>{"1:4", "1:0", "2:4", "1:1", "3:4", "1:5", "3:5", "2:5", "3:5", "3:2"}))
        << "the crown's hold is released when the chord forms; the members' releases give no press, and the chord's\n"
           "members stay until its press is over";
}

TEST_F(HIDHandlerTest, RawListenersHearTheCrownAndSideEdgesOnly) {
    screenOn_ = true;
    auto listener = std::make_shared<RawListener>();
    shell_->addEventListener(listener);
    press(kCrown);
    press(kSide);
    press(kPower);
    key(kCrown, true);
    key(kSide, true);
    key(kSide, false);
    key(kCrown, false);
    run(1s);
    EXPECT_EQ(listener->events, (std::vector<std::string>{"1:0", "1:1", "2:0", "2:1", "1:0", "2:0", "2:1", "1:1"}));
    EXPECT_TRUE(logs().contains("Ignoring chorded event"));
    shell_->removeEventListener(listener.get());
    press(kCrown);
    EXPECT_EQ(listener->events.size(), 8u);
}

TEST_F(HIDHandlerTest, APlugInsRawListenerReachesTheHandlerThroughTheClientLibrary) {
    screenOn_ = true;
    auto& bridge = wlx::WLXSRawButtonEventListenerBridge::shared();
    EXPECT_EQ(bridge.service().get(), static_cast<wlx::WLXSRawButtonEventListenerService*>(shell_.get()))
        << "the handler serves the bridge from its creation";
    auto listener = std::make_shared<RawListener>();
    ASSERT_TRUE(bridge.addEventListener(listener));
    press(kSide);
    EXPECT_EQ(listener->events, (std::vector<std::string>{"2:0", "2:1"}));
    bridge.removeEventListener(listener.get());
    press(kSide);
    EXPECT_EQ(listener->events.size(), 2u);
}

TEST_F(HIDHandlerTest, AnUnknownUsageKeepsItsKeyStateButPostsNothing) {
    key(0x99, true);
    key(0x99, false);
    run(1s);
    EXPECT_TRUE(posted_.empty());
    EXPECT_TRUE(logs().contains("WLXUIHIDHandler Unknown button"));
    auto state = hid_->keyStateFor(12, 0x99);
    ASSERT_NE(state, nullptr);
    EXPECT_FALSE(state->canBeChorded());
    EXPECT_TRUE(logs().contains("single press")) << "its gestures are still reported";
}

TEST_F(HIDHandlerTest, ButtonsBeforeEnablingAreDroppedButStillWakeTheScreen) {
    shell_->setEnabled(false);
    press(kCrown);
    EXPECT_TRUE(posted_.empty());
    EXPECT_EQ(reasons_, std::vector<int64_t>{8});
    EXPECT_TRUE(logs().contains("going to drop 0x1 down (not enabled yet)"));
    shell_->setEnabled(true);
    press(kCrown);
    EXPECT_EQ(takePosted(), (std::vector<std::string>{"1:4", "1:5", "1:2"}));
}

TEST_F(HIDHandlerTest, ButtonsWithoutAReasonDoNotWakeTheScreen) {
    press(0x44);
    EXPECT_TRUE(reasons_.empty());
    EXPECT_EQ(takePosted(), (std::vector<std::string>{"20000:4", "20000:5", "20000:2"}));
    EXPECT_FALSE(key(0x83, true, 1));
    EXPECT_EQ(takePosted(), (std::vector<std::string>{"100000:4"}));
    EXPECT_FALSE(hid_->keyStateFor(1, 0x83)->canBeChorded());
    EXPECT_TRUE(hid_->keyStateFor(12, kCrown) == nullptr);
}

TEST_F(HIDHandlerTest, TheSimulatorsPressesBecomeKeyEdges) {
    screenOn_ = true;
    auto inject = [&](int64_t buttons, int64_t type) {
        return hid_->HandleHIDEvent(
            Value::dictionary({{"EventType", "Button"}, {"Buttons", buttons}, {"ButtonEventType", type}}));
    };
    struct Case {
        int64_t buttons;
        std::vector<int64_t> types;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {1, {2}, {"1:4", "1:5", "1:2"}},
        {2, {3}, {"2:4", "2:5", "2:4", "2:3", "2:5"}},
        {0x10000, {4}, {"10000:4", "10000:0", "10000:1", "10000:5"}},
        {0x20000, {0, 1}, {"20000:4", "20000:5", "20000:2"}},
        {3, {2}, {"1:4", "2:4", "3:4", "2:5", "3:5", "1:5", "3:5", "3:2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("buttons {:x} type {}", c.buttons, c.types.front()));
        for (auto type : c.types) EXPECT_TRUE(inject(c.buttons, type));
        run(1s);
        EXPECT_EQ(takePosted(), c.expected);
    }
    EXPECT_FALSE(inject(0x8, 2)) << "a button the shell has no usage for stays the platform's";
    EXPECT_FALSE(inject(1, 7));
    EXPECT_TRUE(posted_.empty());
}

TEST_F(HIDHandlerTest, ProximityReportsOfTheRegisteredSensors) {
    std::vector<std::string> seen;
    auto& center = notify::NotificationCenter::defaultCenter();
    center.addObserver(kWLXUIProximityBack, nullptr, [&](const notify::Notification& n) {
        seen.push_back(fmt::format("back {}", n.userInfo.getBool(kWLXUIProximityBackOnKey).value_or(false)));
    });
    center.addObserver(kWLXUIScreenCovered, nullptr, [&](const notify::Notification& n) {
        seen.push_back(fmt::format("covered {} at {}", n.userInfo.getBool(kWLXUIScreenCoveredKey).value_or(false),
                                   n.userInfo.getInt(kWLXUIScreenCoveredTimestampKey).value_or(-1)));
    });
    auto proximity = [&](uint32_t mask, uint64_t sender, uint64_t t) {
        return hid_->HandleHIDEvent(Value::dictionary(
            {{"EventType", "Proximity"}, {"DetectionMask", int64_t(mask)}, {"SenderID", int64_t(sender)}, {"Timestamp", int64_t(t)}}));
    };
    // A second on-wrist service takes over from the device's own.
    auto wrist = std::make_shared<device::HIDService>("wrist", 0xFF00, 8, Value::dictionary({{"Placement", int64_t(2)}}), 41);
    shell_->registerService(2, {}, 41, "wrist", wrist);
    EXPECT_FALSE(shell_->forceWristDetect(nullptr)) << "the sensor has no event yet";
    shell_->registerService(std::nullopt, {{1, 2}, {13, 12}}, 42);
    shell_->registerService(5, {{13, 12}}, 43);
    EXPECT_FALSE(proximity(1, 41, 10));
    EXPECT_TRUE(shell_->proximityEvent(0, 41, 11));
    EXPECT_TRUE(shell_->proximityEvent(1, 42, 12));
    EXPECT_TRUE(shell_->proximityEvent(1, 42, 13)) << "a second covered report uncovers";
    EXPECT_FALSE(shell_->proximityEvent(0, 42, 14));
    EXPECT_FALSE(shell_->proximityEvent(1, 43, 15)) << "a service with another placement is not the cover";
    EXPECT_EQ(seen, (std::vector<std::string>{"back true", "back false", "covered true at 12", "covered false at 13"}));
    EXPECT_TRUE(logs().contains("Large body contact detected - screen uncovered"));

    // Wrist detection may start only while the sensor's current event does not report the wrist.
    auto event = [](const char* type, int64_t mask) {
        return Value::dictionary({{"EventType", type}, {"DetectionMask", mask}, {"SenderID", int64_t(41)}});
    };
    device::deliverHIDEvent(wrist, event("Proximity", 0));
    drain();
    EXPECT_TRUE(shell_->forceWristDetect(nullptr));
    device::deliverHIDEvent(wrist, event("Proximity", 1));
    drain();
    bool onWrist = false;
    EXPECT_FALSE(shell_->forceWristDetect(&onWrist));
    EXPECT_TRUE(onWrist);
    EXPECT_TRUE(logs().contains("so we're not starting the detection"));
    device::deliverHIDEvent(wrist, event("Keyboard", 0));
    drain();
    onWrist = false;
    EXPECT_FALSE(shell_->forceWristDetect(&onWrist)) << "an event of another kind";
    EXPECT_FALSE(onWrist);
}

// The device's on-wrist sensor, through the handler's own HID event-system client (vendor page
// 0xFF00, usage 8, placement 2), to the shell's proximity notice and the forced detection.
TEST_F(HIDHandlerTest, TheOnWristSensorIsWatchedByItsOwnHIDClient) {
    EXPECT_TRUE(shell_->hasOnWristClient());
    EXPECT_EQ(shell_->onWristServiceID(), std::optional<uint64_t>(device::kWristProximityServiceRegistryID));
    EXPECT_TRUE(logs().contains("Registered OWD service"));
    std::vector<bool> seen;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(kWLXUIProximityBack, nullptr, [&](const notify::Notification& n) {
        seen.push_back(n.userInfo.getBool(kWLXUIProximityBackOnKey).value_or(false));
    });
    bool onWrist = false;
    EXPECT_FALSE(shell_->forceWristDetect(&onWrist)) << "a new device is worn";
    EXPECT_TRUE(onWrist);
    ASSERT_TRUE(device::setWristContact(false));
    drain();
    EXPECT_TRUE(shell_->forceWristDetect(nullptr));
    ASSERT_TRUE(device::setWristContact(true));
    drain();
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    EXPECT_TRUE(logs().contains("Processing OWD HID event:"));
    device::setWristProximityServiceAvailableForTests(false);
    EXPECT_FALSE(shell_->forceWristDetect(nullptr)) << "no sensor, no event";
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// The device's screen-cover sensor, through the HID event system's client the handler opened at
// its start, to the shell's cover notice.
TEST_F(HIDHandlerTest, TheCoverSensorsReportsBecomeCoverNotices) {
    EXPECT_TRUE(shell_->hasScreenCoverClient());
    EXPECT_TRUE(logs().contains("Registered a service for large body contact."));
    std::vector<std::string> seen;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kWLXUIScreenCovered, nullptr, [&](const notify::Notification& n) {
            seen.push_back(fmt::format("covered {}", n.userInfo.getBool(kWLXUIScreenCoveredKey).value_or(false)));
            EXPECT_GT(n.userInfo.getInt(kWLXUIScreenCoveredTimestampKey).value_or(0), 0);
        });
    struct Step {
        bool report;
        bool coveredAfter;
    };
    // Covered, covered again (taken as the palm going away), uncovered while uncovered (nothing).
    for (auto step : {Step{true, true}, Step{true, false}, Step{false, false}, Step{true, true}, Step{false, false}}) {
        ASSERT_TRUE(device::setScreenCovered(step.report));
        drain();
        EXPECT_EQ(shell_->isScreenCovered(), step.coveredAfter);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"covered true", "covered false", "covered true", "covered false"}));
    // Proximity events of a service the handler did not register, and other kinds of event of the
    // cover service, go nowhere.
    auto stranger = std::make_shared<device::HIDService>(
        "stranger", 13, 12,
        Value::dictionary({{"DeviceUsagePairs", Value::array({Value::dictionary({{"DeviceUsagePage", int64_t(13)}, {"DeviceUsage", int64_t(12)}})})},
                           {"Placement", int64_t(7)}}),
        99);
    device::addHIDServiceForTests(stranger);
    drain();
    device::deliverHIDEvent(stranger, Value::dictionary({{"EventType", "Proximity"}, {"DetectionMask", int64_t(1)}, {"SenderID", int64_t(99)}}));
    shell_->_handleHIDEvent(Value::dictionary({{"EventType", "Keyboard"}, {"UsagePage", int64_t(12)}, {"Usage", kCrown}, {"Down", true}}),
                            device::kScreenCoverServiceRegistryID);
    drain();
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_TRUE(takePosted().empty());
    notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(HIDHandlerTest, TheShellClaimsSystemWakeAndTheSideButtonFromTheApplicationInFront) {
    using T = device::HIDEventRouterTarget;
    auto& router = device::HIDEventRouterManager::shared();
    EXPECT_EQ(router.keyboardDescriptors(T::SystemApplication),
              (std::vector<device::HIDKeyboardDescriptor>{{1, 0x83}, {12, 0x95}}));
    for (auto d : router.keyboardDescriptors(T::FocusedApplication))
        EXPECT_FALSE((d == device::HIDKeyboardDescriptor{1, 0x83}) || (d == device::HIDKeyboardDescriptor{12, 0x95}));
    EXPECT_EQ(router.targetForKeyboardEvent(12, kSide, true), T::SystemApplication);
    EXPECT_EQ(router.targetForKeyboardEvent(1, 0x83, true), T::SystemApplication);
}

TEST(WLXButtonTables, ActionsEventTypesAndLogNames) {
    const std::vector<std::pair<int, int>> actionToEvent = {{0, 5}, {1, 4}, {2, 2}, {3, 3}, {4, 0}, {5, 1}, {6, 6}, {7, -1}, {-1, -1}};
    for (auto [action, event] : actionToEvent) {
        EXPECT_EQ(WLXButtonEventTypeForAction(action), event) << action;
        if (event >= 0) {
            EXPECT_EQ(WLXButtonActionForEventType(event), action);
        }
    }
    WLXUIHIDButtonInfo named(8, "vesmo"), unnamed(7, std::nullopt);
    EXPECT_EQ(named.fullLogName(2), "com.quillon.button.vesmo.pressed");
    EXPECT_EQ(named.fullLogName(3), "com.quillon.button.vesmo.double_pressed");
    EXPECT_EQ(named.fullLogName(6), "com.quillon.button.vesmo.held");
    EXPECT_EQ(named.fullLogName(4), std::nullopt);
    EXPECT_EQ(unnamed.fullLogName(2), std::nullopt);
}

TEST_F(HIDHandlerTest, TheVolumeChordAsksForAStackshot) {
    key(0xE9, true);
    key(0xEA, true);
    drain();
    auto shots = metrics::recorder().ofKind(metrics::Kind::Stackshot);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].name, "Manually triggered stackshot via HandrosSystemShell");
    EXPECT_EQ(shots[0].value, 0xBAAAAAAD) << "the report carries the volume chord's exception code";
    EXPECT_FALSE(metrics::recorder().ofKind(metrics::Kind::PowerLog).empty());
}

TEST_F(HIDHandlerTest, KeyEdgesReachThePowerLogOnlyWhileItTakesThem) {
    auto edges = [] {
        std::vector<std::string> seen;
        for (auto& r : metrics::recorder().ofKind(metrics::Kind::PowerLog))
            if (r.name == HDRSHLHIDHandler::kPowerLogEvent)
                seen.push_back(fmt::format("{} {} {} {}", r.category, r.payload.getInt("usagePage").value_or(-1),
                                           r.payload.getInt("usage").value_or(-1), r.payload.getString("event").value_or("?")));
        return seen;
    };
    screenOn_ = true;
    key(kCrown, true);
    key(kCrown, false);
    EXPECT_EQ(edges(), (std::vector<std::string>{"42 12 64 key_down", "42 12 64 key_up"}));
    metrics::recorder().clear();
    metrics::setPowerLogAcceptsRegisteredEvents(HDRSHLHIDHandler::kPowerLogAgent, HDRSHLHIDHandler::kPowerLogEvent, false);
    key(kCrown, true);
    key(kCrown, false);
    EXPECT_TRUE(edges().empty()) << "the power log turned the shell's key edges away";
}

TEST_F(HIDHandlerTest, AButtonThatWakesTheScreenOpensTheWakeDurationMeasurement) {
    HDRSHLUserIdleMonitor::sharedInstance();
    auto backlight = HDRSHLBacklight::sharedInstance();
    advance(6s);
    backlight->offForReason(20);
    advance(1s);
    metrics::recorder().clear();
    key(kCrown, true);
    advance(30ms);
    key(kCrown, false);
    // The turn-on that follows closes the measurement and reports it a second later.
    backlight->onForReason(8);
    advance(1s);
    auto d = metrics::recorder().distributions();
    ASSERT_EQ(d.count("com.quillon.HandrosSystemShell.wakeDuration.button"), 1u);
    EXPECT_EQ(d["com.quillon.HandrosSystemShell.wakeDuration.button"], std::vector<double>{30});
}

TEST_F(HIDHandlerTest, ASystemWakeWithTheScreenOnIsReportedWithTheBacklightsUILock) {
    auto backlight = HDRSHLBacklight::sharedInstance();
    for (bool locked : {true, false}) {
        SCOPED_TRACE(locked);
        backlight->setHidUILocked(locked);
        screenOn_ = true;
        key(0x83, true, 1);
        key(0x83, false, 1);
        EXPECT_TRUE(logs().contains(fmt::format("tap-to-wake event arrived while the screen is on (HID UI locked: {})", locked)));
    }
}

}  // namespace
