// The external-accessory manager's list and notifications, and the wake-gesture service's
// night-stand requests (kept, or refused).

#include <gtest/gtest.h>

#include "kestros/device/ExternalAccessory.h"
#include "kestros/device/MotionWakeGesture.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::device {
namespace {

class AccessoryTest : public testing::DeviceTest {};

TEST_F(AccessoryTest, ConnectionsAreListedInOrderAndPostedOnlyAfterRegistration) {
    auto& m = ExternalAccessoryManager::shared();
    std::vector<std::string> seen;
    auto& center = notify::NotificationCenter::defaultCenter();
    auto a = center.addObserver(kExternalAccessoryDidConnectNotification, nullptr, [&](const notify::Notification& n) {
        seen.push_back("+" + n.userInfo.getString(kExternalAccessoryDockTypeKey).value_or("?"));
    });
    auto b = center.addObserver(kExternalAccessoryDidDisconnectNotification, nullptr, [&](const notify::Notification& n) {
        seen.push_back("-" + n.userInfo.getString(kExternalAccessoryDockTypeKey).value_or("?"));
    });
    m.connectAccessory("Cable", "cable-a");
    EXPECT_TRUE(seen.empty()) << "nothing is posted before a client registered";
    m.registerForLocalNotifications();
    auto dock = m.connectAccessory("Stand", "dock");
    ASSERT_EQ(m.connectedAccessories().size(), 2u);
    EXPECT_EQ(m.connectedAccessories()[0].dockType, "cable-a");
    m.disconnectAccessory(dock);
    m.disconnectAccessory(dock);
    EXPECT_EQ(seen, (std::vector<std::string>{"+dock", "-dock"}));
    center.removeObserver(a);
    center.removeObserver(b);
}

TEST_F(AccessoryTest, TheWakeGestureServiceKeepsOrRefusesNightStandRequests) {
    auto s = WakeGestureManager::sharedManager();
    EXPECT_TRUE(s->setNightStandMode(true, 2));
    EXPECT_TRUE(s->nightStandModeEnabled());
    EXPECT_EQ(s->nightStandConfiguration(), 2);
    s->setRefusesNightStandRequestsForTests(true);
    EXPECT_FALSE(s->setNightStandMode(false, 0));
    EXPECT_TRUE(s->nightStandModeEnabled()) << "a refused request changes nothing";
    EXPECT_EQ(s->nightStandRequests(), 2u);
}

}  // namespace
}  // namespace kestros::device
