/*
 * Checks the shared BluetoothManager against the simulated radio, the device-wide power switch and
 * its own availability flag. Each step changes one input, drains so that posted notifications
 * arrive, then reads the manager and what the observers collected. The tests expect to start with
 * Bluetooth on.
 */
#include <gtest/gtest.h>

#include "kestros/bt/BluetoothManager.h"
#include "kestros/bt/Simulator.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::bt {
namespace {

class BluetoothManagerTest : public kestros::testing::DeviceTest {
protected:
    BluetoothManager& manager = BluetoothManager::sharedInstance();
    int availabilityPosts = 0;
    void SetUp() override {
        DeviceTest::SetUp();
        notify::NotificationCenter::defaultCenter().addObserver(
            kBluetoothAvailabilityChangedNotification, &manager, [this](const notify::Notification&) { ++availabilityPosts; });
    }
};

TEST_F(BluetoothManagerTest, EnabledNeedsRadioPowerSwitchAndAvailability) {
    EXPECT_TRUE(manager.available());
    EXPECT_TRUE(manager.enabled());  // a new device has Bluetooth on
    struct Step {
        const char* what;
        std::function<void()> act;
        bool available, enabled;
        int availabilityPosts;
    };
    // Available and enabled are separate: radio off leaves available true. The post count is
    // cumulative, so a repeated "unavailable" stays at 3, and the power switch changes enabled
    // without an availability post, which leaves it at 4.
    const Step steps[] = {
        {"radio off", [] { simulator::setPowered(false); }, true, false, 1},
        {"radio on", [] { simulator::setPowered(true); }, true, true, 2},
        {"unavailable", [this] { manager.setAvailableForSimulation(false); }, false, false, 3},
        {"unavailable again", [this] { manager.setAvailableForSimulation(false); }, false, false, 3},
        {"available", [this] { manager.setAvailableForSimulation(true); }, true, true, 4},
        {"switched off", [] { ASSERT_TRUE(setBluetoothPowerSwitch(false).ok()); }, true, false, 4},
        {"switched on", [] { ASSERT_TRUE(setBluetoothPowerSwitch(true).ok()); }, true, true, 4},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        drain();
        EXPECT_EQ(manager.available(), s.available);
        EXPECT_EQ(manager.enabled(), s.enabled);
        EXPECT_EQ(availabilityPosts, s.availabilityPosts);
    }
}

TEST_F(BluetoothManagerTest, TheSwitchPostsItsNameToEveryReader) {
    std::vector<uint64_t> states;
    int token = notify::NOTIFY_TOKEN_INVALID;
    ASSERT_EQ(notify::notify_register_dispatch(kBluetoothPowerChangedNotification, &token, dispatch::Queue::main(),
                                               [&](int t) {
                                                   // 9 is neither state, so a read that leaves s
                                                   // unwritten shows up in the list instead of passing
                                                   // as 0 or 1.
                                                   uint64_t s = 9;
                                                   notify::notify_get_state(t, &s);
                                                   states.push_back(s);
                                               }),
              notify::NOTIFY_STATUS_OK);
    ASSERT_TRUE(setBluetoothPowerSwitch(false).ok());
    drain();
    ASSERT_TRUE(setBluetoothPowerSwitch(true).ok());
    drain();
    // The posted state is 1 for switched off and 0 for switched on, in the order of the two calls.
    EXPECT_EQ(states, (std::vector<uint64_t>{1, 0}));
    notify::notify_cancel(token);
}

TEST_F(BluetoothManagerTest, AnUnreadableSwitchReadsAsOff) {
    // A single failure is injected: the first read falls back to off, the second succeeds and sees
    // the switch on.
    notify::failNextGetStateForTests(kBluetoothPowerChangedNotification, notify::NOTIFY_STATUS_FAILED);
    EXPECT_FALSE(manager.enabled());
    EXPECT_TRUE(manager.enabled());
}

}  // namespace
}  // namespace kestros::bt
