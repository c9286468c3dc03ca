// The active-device notice and the sample alert of the running shell, as the programs that ask for
// them and the user see them: another program announces that this device became the active one, and
// the notice comes up and leaves on its own; another asks for the sample alert, and it comes up.

#include <filesystem>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/wlx/WLXSConstants.h"

namespace {

using namespace kestros;
using plist::Value;

class ActiveDeviceNoticeProcessTest : public whirlextest::ShellProcessTest {
protected:
    void SetUp() override {
        ShellProcessTest::SetUp();
        // This program posts as the registry does: through the launcher's broker (chosen on first use).
        notify::setSystemBrokerUse(notify::SystemBrokerUse::Always);
        std::filesystem::create_directories(root() / "System/Library/Kestros");
        ASSERT_TRUE(plist::writeFile(root() / "System/Library/Kestros/DeviceInfo.plist",
                                     Value::dictionary({{"quillon-internal-install", Value(true)}}), plist::Format::Xml));
        // The shell's defaults as a file: writing them through the preferences would post their
        // change before the launcher's broker is there.
        auto path = prefs::domainPath(wlx::kWLXSPreferencesDomain, "mobile", prefs::kAnyHost);
        ASSERT_TRUE(path);
        std::filesystem::create_directories(path->parent_path());
        ASSERT_TRUE(plist::writeFile(*path,
                                     Value::dictionary({{"WLXAlertsLogging", Value(int64_t(5))},
                                                        {"VantleActivatedAlertEnabled", Value(true)}}),
                                     plist::Format::Xml));
    }
};

TEST_F(ActiveDeviceNoticeProcessTest, TheRegistrysAnnouncementBringsUpTheNoticeWhichLeavesByItself) {
    startShell();
    // The shell listens once its screen is up; announce until it has heard.
    bool shown = false;
    for (int i = 0; i < 20 && !shown; ++i) {
        notify::notify_post("com.quillon.peltoregistry.vantledidbecomeactive");
        shown = harness_->waitForOutput(kLabel, "-> com.quillon.whirlex.vantleactivatedalert)}", std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(shown) << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Deactivated {(<WLXAlertItem", std::chrono::seconds(10)))
        << "taken down 2.5 s after it came up\n" << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace

namespace {

using SampleAlertProcessTest = ActiveDeviceNoticeProcessTest;

TEST_F(SampleAlertProcessTest, TheLaunchNotificationOfAnotherProgramBringsUpTheSampleAlert) {
    startShell();
    ASSERT_EQ(notify::notify_post("com.quillon.Whirlex.launchSampleAlert"), notify::NOTIFY_STATUS_OK);
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "-> com.quillon.whirlex.sample)}")) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
