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

struct ChangeRecorder : LocalNotificationSchedulerDelegate {
    void notificationSchedulerDidChangeScheduledLocalNotifications(LocalNotificationScheduler& s,
                                                                   const plist::Value& list) override {
        heard.push_back(s.bundleIdentifier() + ":" + std::to_string(list.elements().size()));
    }
    std::vector<std::string> heard;
};

TEST_F(LocalNotificationSchedulerTest, TheDelegateHearsEachChangeOfItsApplicationOnItsQueue) {
    auto recorder = std::make_shared<ChangeRecorder>();
    auto watched = std::make_unique<LocalNotificationScheduler>("com.example.alarm");
    watched->setDelegate(recorder);
    LocalNotificationScheduler("com.example.alarm")
        .setScheduledLocalNotifications(plist::Value::array({plist::Value("six"), plist::Value("seven")}));
    LocalNotificationScheduler("com.example.coach").setScheduledLocalNotifications(plist::Value::array({}));
    EXPECT_TRUE(recorder->heard.empty()) << "told on the delegate's queue, not inline";
    drain();
    EXPECT_EQ(recorder->heard, (std::vector<std::string>{"com.example.alarm:2"}));
    // A refused list announces nothing; a scheduler that is gone tells nobody.
    EXPECT_FALSE(LocalNotificationScheduler("com.example.alarm").setScheduledLocalNotifications(plist::Value("x")));
    LocalNotificationScheduler("com.example.alarm").setScheduledLocalNotifications(plist::Value::array({}));
    watched.reset();
    drain();
    EXPECT_EQ(recorder->heard.size(), 1u);
}

}  // namespace
}  // namespace kestros::usernotif
