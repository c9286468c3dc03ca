// The device simulator's charger reaches the running shell: plugging it in with kestrosctl shows
// the charging alert, as the shell's log tells another program.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/wlx/WLXSConstants.h"

#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif

namespace {

using namespace kestros;

class ChargingAlertProcessTest : public whirlextest::ShellProcessTest {
protected:
    void SetUp() override {
        ShellProcessTest::SetUp();
        setShellLogging(5, {"WLXBatteryLogging", "WLXAlertsLogging", "WLXGeneralLogging"});
    }
    // kestrosctl on this device root; its exit status.
    int kestrosctl(const std::string& args) {
        const std::string command =
            "timeout 30 '" + std::string(KESTROSCTL_PATH) + "' --root '" + root().string() + "' " + args + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(ChargingAlertProcessTest, PluggingTheChargerShowsTheChargingAlert) {
    ASSERT_EQ(kestrosctl("power level 37"), 0);
    startShell();
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "launch finished; serving")) << output();
    EXPECT_EQ(output().find("charging alert appeared"), std::string::npos) << "on battery: no alert";
    // Lying face up: the nightstand does not take the placement.
    ASSERT_EQ(kestrosctl("orientation face-up"), 0);

    ASSERT_EQ(kestrosctl("power plug"), 0);
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "called agnostic observers, alerted = YES")) << output();
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "Handle alert activation request for view controller com.quillon.whirlex.chargingalert"))
        << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "charging alert appeared")) << output();

    // Unplugging shows nothing new; the alert goes by its own time.
    ASSERT_EQ(kestrosctl("power unplug"), 0);
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "off AC call delayed for 0.5 seconds")) << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Handle alert deactivation request for view controller com.quillon.whirlex.chargingalert"))
        << output();
}

}  // namespace

namespace {

TEST_F(ChargingAlertProcessTest, TheBatteryLevelFallingToTenPercentShowsTheLowBatteryAlert) {
    ASSERT_EQ(kestrosctl("power level 30"), 0);
    startShell();
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "launch finished; serving")) << output();
    ASSERT_EQ(kestrosctl("power level 9"), 0);
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "_changeBatteryAlertState 0 -> 1")) << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Handle alert activation request for view controller com.quillon.whirlex.battery.alert"))
        << output();
    // Its content is the long-look page, which takes the crown once the alert is up.
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "[WLXQuickLongLookViewController becomeFirstResponder]")) << output();
    // On the charger the alert goes.
    ASSERT_EQ(kestrosctl("power plug"), 0);
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Handle alert deactivation request for view controller com.quillon.whirlex.battery.alert"))
        << output();
}

}  // namespace
