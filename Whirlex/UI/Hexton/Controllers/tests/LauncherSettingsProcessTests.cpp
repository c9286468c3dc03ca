// The running shell's launcher settings as another program sees them: the system-wide
// settings-changed notification is heeded only from a program entitled to tune the launcher.

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

using namespace kestros;

class LauncherSettingsProcessTest : public whirlextest::ShellProcessTest {
protected:
    // The shell's own defaults, as its user.
    static void setShellInteger(const std::string& key, int64_t value) {
        const auto user = prefs::currentUser();
        ASSERT_TRUE(prefs::setCurrentUser("mobile").ok());
        {
            prefs::UserDefaults shell("com.quillon.Whirlex");
            shell.setInteger(value, key);
            shell.synchronize();
        }
        (void)prefs::setCurrentUser(user);
    }
};

TEST_F(LauncherSettingsProcessTest, TheShellHeedsTheSettingsNotificationOnlyFromAnEntitledProgram) {
    // This program posts as any other does: through the launcher's broker.
    notify::setSystemBrokerUse(notify::SystemBrokerUse::Always);
    startShell();
    setShellInteger("UniverseMaxScale", 60);
    ASSERT_EQ(notify::notify_post("WLXLauncherSettingsChangedNotification"), notify::NOTIFY_STATUS_OK);
    ASSERT_TRUE(harness_->waitForOutput(
        kLabel, "launcher settings: ignoring a notification from pid " + std::to_string(::getpid())))
        << output();
    EXPECT_EQ(output().find("screen-on assertion for reason 50"), std::string::npos) << output();

    ASSERT_TRUE(kestros::testing::entitleSelf(
        plist::Value::dictionary({{"com.quillon.Whirlex.launcher-settings", plist::Value(true)}})));
    ASSERT_EQ(notify::notify_post("WLXLauncherSettingsChangedNotification"), notify::NOTIFY_STATUS_OK);
    // A real change of the overview keys keeps the screen on to show it.
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "screen-on assertion for reason 50 (20 s)")) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
