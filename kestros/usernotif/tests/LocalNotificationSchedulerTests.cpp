// An application's scheduled local notifications kept for it, and names that could leave its folder refused.

#include <gtest/gtest.h>

#include "kestros/testing/DeviceTest.h"
#include "kestros/usernotif/LocalNotificationScheduler.h"
#include "kestros/usernotif/UserNotificationServer.h"

namespace kestros::usernotif {
namespace {

// Adds nothing to the device fixture; it only gives these tests a name of their own.
class LocalNotificationSchedulerTest : public testing::DeviceTest {};

// Storage is keyed by bundle identifier, not by object: each line builds a new scheduler, so a
// list that reads back has been through the store.
TEST_F(LocalNotificationSchedulerTest, KeepsAnArrayPerApplicationAndRefusesOtherNamesAndValues) {
    const auto list = plist::Value::array({plist::Value("walk at five")});
    EXPECT_TRUE(LocalNotificationScheduler("com.example.coach").setScheduledLocalNotifications(list));
    EXPECT_EQ(LocalNotificationScheduler("com.example.coach").scheduledLocalNotifications(), list);
    // An application that has saved nothing reads as no value, which differs from an empty array.
    EXPECT_EQ(LocalNotificationScheduler("com.example.other").scheduledLocalNotifications(), std::nullopt);
    // The value must be an array; a bare string is refused.
    EXPECT_FALSE(LocalNotificationScheduler("com.example.coach").setScheduledLocalNotifications(plist::Value("x")));
    // Both directions are tried for each name. Reading must give nothing as well as writing being
    // refused, or a bad name could still reach data outside the application's own place.
    for (const char* bad : {"", ".", "..", "../escape", "a/b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(LocalNotificationScheduler(bad).setScheduledLocalNotifications(list));
        EXPECT_EQ(LocalNotificationScheduler(bad).scheduledLocalNotifications(), std::nullopt);
    }
}

// A provider that knows one installed application and notes each question it is asked. The other
// overrides return fixed values because the interface requires them.
struct InstalledApplications : UserNotificationServerSystemStateProvider {
    bool isApplicationInstalled(const std::string& b) override {
        // Noted before the answer is given, so refused applications appear in the list too.
        asked.push_back(b);
        return b == "com.example.coach";
    }
    bool isApplicationRestricted(const std::string&) override { return false; }
    bool isBackgroundAppRefreshSupportedForApplication(const std::string&) override { return false; }
    bool isRemoteNotificationBackgroundModeSupportedForApplication(const std::string&) override { return false; }
    bool shouldUseDefaultDataProviderForBundleIdentifier(const std::string&) override { return false; }
    bool shouldSuppressUserNotificationPermissionAlertForBundleIdentifier(const std::string&) override { return false; }
    bool shouldShowUserNotificationPermissionAlertForBundleIdentifier(const std::string&) override { return true; }
    std::string displayNameForApplication(const std::string&) override { return {}; }
    bool isInternalApplication(const std::string&) override { return false; }
    bool isSystemApplication(const std::string&) override { return false; }
    bool isBramletApplication(const std::string&) override { return false; }
    bool isBramletContentBackgroundModeSupportedForApplication(const std::string&) override { return false; }
    bool shouldThrottleContentNotificationForApplicatin(const std::string&, double, uint64_t, double) override {
        return false;
    }
    void handleContentAvailableNotificationForApplication(const std::string&, const plist::Value&, int64_t,
                                                          std::function<void()>) override {}
    void handleBramletNotificationForApplication(const std::string&, const plist::Value&) override {}
    void setShowAlarmStatusBarItem(bool) override {}
    std::vector<std::string> asked;
};

// The same bundle identifier is accepted before a provider is registered and refused afterwards,
// which shows that the installed check depends on the provider being there.
TEST_F(LocalNotificationSchedulerTest, WhereTheServerRunsOnlyInstalledApplicationsGetSchedules) {
    const auto list = plist::Value::array({plist::Value("walk at five")});
    // No server in this process yet: the schedule is kept for the server wherever it runs.
    EXPECT_TRUE(LocalNotificationScheduler("com.example.gone").setScheduledLocalNotifications(list));
    auto provider = std::make_shared<InstalledApplications>();
    // From here on the process has a provider. It is process-wide state, so it would affect any
    // scheduler made after this line.
    startUserNotificationServer(provider);
    EXPECT_TRUE(LocalNotificationScheduler("com.example.coach").setScheduledLocalNotifications(list));
    // Even an empty array is refused. Had it been written, the read below would return an empty
    // list instead of the first one.
    EXPECT_FALSE(LocalNotificationScheduler("com.example.gone").setScheduledLocalNotifications(plist::Value::array({})));
    EXPECT_EQ(LocalNotificationScheduler("com.example.gone").scheduledLocalNotifications(), list) << "left as it was";
    // Two entries for three writes: the first write came before the provider existed, and reading
    // a schedule back does not ask at all.
    EXPECT_EQ(provider->asked, (std::vector<std::string>{"com.example.coach", "com.example.gone"}));
    EXPECT_TRUE(logs().contains("not scheduling local notifications of com.example.gone: no such application is installed"));
}

// Writes down each call as the identifier and the number of entries, so one string shows both
// whose schedule changed and which list was passed.
struct ChangeRecorder : LocalNotificationSchedulerDelegate {
    void notificationSchedulerDidChangeScheduledLocalNotifications(LocalNotificationScheduler& s,
                                                                   const plist::Value& list) override {
        heard.push_back(s.bundleIdentifier() + ":" + std::to_string(list.elements().size()));
    }
    std::vector<std::string> heard;
};

// The change is made through a different scheduler object of the same application, so the delegate
// must hear of changes by application and not only of calls on its own object.
TEST_F(LocalNotificationSchedulerTest, TheDelegateHearsEachChangeOfItsApplicationOnItsQueue) {
    auto recorder = std::make_shared<ChangeRecorder>();
    // Held by pointer so the test can destroy it at a chosen moment, between a change and its
    // delivery.
    auto watched = std::make_unique<LocalNotificationScheduler>("com.example.alarm");
    watched->setDelegate(recorder);
    LocalNotificationScheduler("com.example.alarm")
        .setScheduledLocalNotifications(plist::Value::array({plist::Value("six"), plist::Value("seven")}));
    // Another application's change. It must not add an entry to what the delegate hears.
    LocalNotificationScheduler("com.example.coach").setScheduledLocalNotifications(plist::Value::array({}));
    EXPECT_TRUE(recorder->heard.empty()) << "told on the delegate's queue, not inline";
    drain();
    // The 2 is the length of the six and seven list. The single entry also shows that the other
    // application's change was not announced here.
    EXPECT_EQ(recorder->heard, (std::vector<std::string>{"com.example.alarm:2"}));
    // A refused list announces nothing; a scheduler that is gone tells nobody.
    EXPECT_FALSE(LocalNotificationScheduler("com.example.alarm").setScheduledLocalNotifications(plist::Value("x")));
    // An accepted change, so an announcement may already be queued. The scheduler is destroyed
    // before the drain, and the queued call must then reach nobody.
    LocalNotificationScheduler("com.example.alarm").setScheduledLocalNotifications(plist::Value::array({}));
    watched.reset();
    drain();
    // Still the one entry from before: neither the refused list nor the change followed by the
    // reset added another.
    EXPECT_EQ(recorder->heard.size(), 1u);
}

}  // namespace
}  // namespace kestros::usernotif
