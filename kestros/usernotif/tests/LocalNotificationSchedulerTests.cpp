// An application's scheduled local notifications kept for it, and names that could leave its folder refused.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/usernotif/LocalNotificationScheduler.h"

namespace kestros::usernotif {
namespace {

class LocalNotificationSchedulerTest : public testing::DeviceTest {};

TEST_F(LocalNotificationSchedulerTest, KeepsAnArrayPerApplicationAndRefusesOtherNamesAndValues) {
    const auto list = plist::Value::array({plist::Value("walk at five")});
    EXPECT_TRUE(LocalNotificationScheduler("com.example.coach").setScheduledLocalNotifications(list));
    EXPECT_EQ(LocalNotificationScheduler("com.example.coach").scheduledLocalNotifications(), list);
    EXPECT_EQ(LocalNotificationScheduler("com.example.other").scheduledLocalNotifications(), std::nullopt);
    EXPECT_FALSE(LocalNotificationScheduler("com.example.coach").setScheduledLocalNotifications(plist::Value("x")));
    for (const char* bad : {"", ".", "..", "../escape", "a/b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(LocalNotificationScheduler(bad).setScheduledLocalNotifications(list));
        EXPECT_EQ(LocalNotificationScheduler(bad).scheduledLocalNotifications(), std::nullopt);
    }
}

}  // namespace
}  // namespace kestros::usernotif
