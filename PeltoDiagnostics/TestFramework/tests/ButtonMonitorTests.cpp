#include <gtest/gtest.h>

#include "PeltoDiagnostics/TestFramework/DAHIDButtonEventMonitor.h"
#include "kestros/device/HIDEventSystem.h"
#include "kestros/device/HIDKeyboardEvents.h"
#include "kestros/testing/DeviceTest.h"

namespace diagnostics {
namespace {

namespace device = kestros::device;

class Recorder : public DAHIDButtonEventDelegate {
public:
    void buttonEventMonitorDidReceiveButtonEvent(DAHIDButtonEventMonitor&, int64_t event) override {
        events.push_back(event);
        if (onEvent) onEvent();
    }
    std::vector<int64_t> events;
    std::function<void()> onEvent;
};

class ButtonMonitorTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        monitor = std::make_shared<DAHIDButtonEventMonitor>();
        monitor->startMonitoring();
        device::clearHIDEventsReachedSystemForTests();
    }
    void TearDown() override {
        monitor->stopMonitoring();
        DeviceTest::TearDown();
    }
    bool crown(bool down) { return device::injectButtonEvent(device::kHIDPageConsumer, device::kHIDUsageCrownButton, down); }
    bool side(bool down) { return device::injectButtonEvent(device::kHIDPageConsumer, device::kHIDUsageSideButton, down); }

    std::shared_ptr<DAHIDButtonEventMonitor> monitor;
};

TEST_F(ButtonMonitorTest, ButtonsWithoutDelegateReachTheSystemUntouched) {
    EXPECT_FALSE(crown(true));
    EXPECT_FALSE(crown(false));
    auto reached = device::hidEventsReachedSystemForTests();
    ASSERT_EQ(reached.size(), 2u);
    EXPECT_EQ(device::hidEventIntegerValue(reached[0], device::kHIDEventFieldKeyboardUsage), 0x40);
}

TEST_F(ButtonMonitorTest, PressesAndReleasesBecomeEventValuesAndAreSwallowed) {
    auto both = std::make_shared<Recorder>();
    monitor->setHIDButtonEventDelegate(both, kDAHIDButtonsBoth);
    EXPECT_TRUE(side(true));
    EXPECT_TRUE(side(false));
    EXPECT_TRUE(crown(true));
    EXPECT_TRUE(crown(false));
    EXPECT_EQ(both->events, (std::vector<int64_t>{2, 3, 0, 1}));
    EXPECT_TRUE(device::hidEventsReachedSystemForTests().empty());
    // Other keys of the service, and events of other kinds, are not the monitor's.
    EXPECT_FALSE(device::injectButtonEvent(device::kHIDPageConsumer, 0xE9, true));
    EXPECT_FALSE(device::injectHIDEvent(device::hidButtonService(),
                                        kestros::plist::Value::dictionary({{"Type", kestros::plist::Value(int64_t(13))}})));
    EXPECT_EQ(both->events.size(), 4u);
}

TEST_F(ButtonMonitorTest, LaterRegistrationTakesTheButtonUntilItResigns) {
    auto earlier = std::make_shared<Recorder>();
    auto later = std::make_shared<Recorder>();
    monitor->setHIDButtonEventDelegate(earlier, kDAHIDButtonsBoth);
    monitor->setHIDButtonEventDelegate(later, kDAHIDButtonDigitalCrown);
    crown(false);
    side(false);
    EXPECT_EQ(later->events, (std::vector<int64_t>{1}));
    EXPECT_EQ(earlier->events, (std::vector<int64_t>{3}));

    monitor->resignActiveHIDButtonEventDelegate(later.get());
    crown(false);
    EXPECT_EQ(earlier->events, (std::vector<int64_t>{3, 1}));
    EXPECT_EQ(later->events.size(), 1u);
}

TEST_F(ButtonMonitorTest, OneResignationRemovesEveryRegistrationOfADelegate) {
    auto twice = std::make_shared<Recorder>();
    monitor->setHIDButtonEventDelegate(twice, kDAHIDButtonsBoth);
    monitor->setHIDButtonEventDelegate(twice, kDAHIDButtonsBoth);
    EXPECT_EQ(monitor->registrationCount(kDAHIDButtonSide), 2u);
    monitor->resignActiveHIDButtonEventDelegate(twice.get());
    EXPECT_EQ(monitor->registrationCount(kDAHIDButtonSide), 0u);
    EXPECT_EQ(monitor->registrationCount(kDAHIDButtonDigitalCrown), 0u);
    EXPECT_FALSE(side(false));

    // Other bits register nothing; a null delegate is ignored.
    monitor->setHIDButtonEventDelegate(twice, 0x01);
    monitor->setHIDButtonEventDelegate(nullptr, kDAHIDButtonsBoth);
    EXPECT_EQ(monitor->activeDelegateForButton(kDAHIDButtonDigitalCrown), nullptr);
    EXPECT_FALSE(crown(false));
}

TEST_F(ButtonMonitorTest, DelegateMayResignFromItsHandler) {
    auto once = std::make_shared<Recorder>();
    once->onEvent = [&] { monitor->resignActiveHIDButtonEventDelegate(once.get()); };
    monitor->setHIDButtonEventDelegate(once, kDAHIDButtonSide);
    EXPECT_TRUE(side(false));
    EXPECT_FALSE(side(false));
    EXPECT_EQ(once->events.size(), 1u);
}

TEST_F(ButtonMonitorTest, StartAndStopAreIdempotentAndRegistrationsOutliveThem) {
    auto recorder = std::make_shared<Recorder>();
    monitor->startMonitoring();
    monitor->stopMonitoring();
    monitor->stopMonitoring();
    EXPECT_FALSE(monitor->isMonitoring());
    // Registered while stopped, active as soon as watching starts.
    monitor->setHIDButtonEventDelegate(recorder, kDAHIDButtonSide);
    EXPECT_FALSE(side(false));
    monitor->startMonitoring();
    EXPECT_TRUE(side(false));
    EXPECT_EQ(recorder->events, (std::vector<int64_t>{3}));
    // A delegate that is gone is passed over.
    recorder.reset();
    EXPECT_FALSE(side(false));
}

// The running program hands every button event of the event-injection service to
// injectHardwareButtonEvent: from there it must reach the shared monitor's delegate, or the system.
TEST_F(ButtonMonitorTest, HardwareButtonEventsReachTheSharedMonitorsDelegate) {
    using kestros::plist::Value;
    auto shared = DAHIDButtonEventMonitor::sharedInstance();
    shared->startMonitoring();
    auto crownOnly = std::make_shared<Recorder>();
    shared->setHIDButtonEventDelegate(crownOnly, kDAHIDButtonDigitalCrown);
    struct Case {
        int64_t buttons;
        int64_t type;
        bool handled;
        std::vector<int64_t> seen;  // by the delegate
        size_t reachedSystem;
    };
    const Case cases[] = {
        {1, 2, true, {0, 1}, 0},              // a press of the crown
        {1, 1, true, {1}, 0},                 // its release
        {1, 3, true, {0, 1, 0, 1}, 0},        // a double press
        {1, 6, true, {0, 1}, 0},              // a hold
        {2, 2, false, {}, 2},                 // the side button is nobody's: the system has it
        {0x10000, 1, false, {}, 1},
        {3, 2, false, {}, 0},                 // both buttons at once: not a button event
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "buttons " << c.buttons << " type " << c.type);
        crownOnly->events.clear();
        device::clearHIDEventsReachedSystemForTests();
        Value event = Value::dictionary({{"EventType", Value("Button")}, {"Buttons", Value(c.buttons)},
                                         {"ButtonEventType", Value(c.type)}});
        EXPECT_EQ(device::injectHardwareButtonEvent(event), c.handled);
        EXPECT_EQ(crownOnly->events, c.seen);
        EXPECT_EQ(device::hidEventsReachedSystemForTests().size(), c.reachedSystem);
    }

    // Once the delegate resigns (or the monitor stops), the crown is the system's again.
    shared->resignActiveHIDButtonEventDelegate(crownOnly.get());
    device::clearHIDEventsReachedSystemForTests();
    Value press = Value::dictionary({{"EventType", Value("Button")}, {"Buttons", Value(int64_t(1))},
                                     {"ButtonEventType", Value(int64_t(2))}});
    EXPECT_FALSE(device::injectHardwareButtonEvent(press));
    EXPECT_EQ(device::hidEventsReachedSystemForTests().size(), 2u);
    shared->setHIDButtonEventDelegate(crownOnly, kDAHIDButtonDigitalCrown);
    shared->stopMonitoring();
    crownOnly->events.clear();
    EXPECT_FALSE(device::injectHardwareButtonEvent(press));
    EXPECT_TRUE(crownOnly->events.empty());
    shared->resignActiveHIDButtonEventDelegate(crownOnly.get());
}

}  // namespace
}  // namespace diagnostics
