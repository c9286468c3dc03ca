// Do not disturb and nightstand mode in the running shell, driven from outside with the device
// simulator (kestrosctl dnd, orientation, power) and seen on its screen: the status bar's
// do-not-disturb item, and, lying on its side on the charger, the face's dock status.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Whirlex/Glances/tests/ShellScreenCapture.h"
#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/testing/ProcessHarness.h"

#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif

namespace {

using namespace kestros;

class NightstandProcessTest : public whirlextest::ShellProcessTest {
protected:
    void SetUp() override {
        ShellProcessTest::SetUp();
        setShellLogging(5, {"WLXBatteryLogging", "WLXDNDLogging"});
        // This program and kestrosctl may take the shell's picture.
        const auto screenshot = plist::Value::dictionary({{"com.quillon.kestros.ui.screenshot", plist::Value(true)}});
        ASSERT_TRUE(kestros::testing::entitleSelf(screenshot));
        const auto entitlements = root::path("/System/Library/Kestros/Entitlements");
        std::filesystem::create_directories(entitlements);
        ASSERT_TRUE(kestros::testing::entitle(KESTROSCTL_PATH, screenshot));
    }
    int kestrosctl(const std::string& args) {
        const std::string command =
            "timeout 30 '" + std::string(KESTROSCTL_PATH) + "' --root '" + root().string() + "' " + args + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The status bar's do-not-disturb crescent at the top-left corner.
    static bool statusBarMoon(const ui::Surface& s) { return whirlextest::pixelNear(s.at(8, 16), 140, 89, 242, 20); }
    // The dock status's do-not-disturb indicator, centred at the top.
    static bool dockMoon(const ui::Surface& s) { return whirlextest::pixelNear(s.at(s.width / 2 + 8, 19), 140, 89, 242, 20); }
};

TEST_F(NightstandProcessTest, DoNotDisturbAndTheNightstandShowOnTheRunningShellsScreen) {
    startShell();
    ASSERT_TRUE(whirlextest::waitForScreen("clock-face", [](const ui::Surface& s) { return !statusBarMoon(s); })) << output();

    ASSERT_EQ(kestrosctl("dnd on"), 0);
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "Note Do Not Disturb status changed to Active")) << output();
    EXPECT_TRUE(whirlextest::waitForScreen("do-not-disturb", statusBarMoon)) << output();

    ASSERT_EQ(kestrosctl("orientation landscape-left"), 0);
    ASSERT_EQ(kestrosctl("power plug"), 0);
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "sending WLXPIDockDidDockNotification")) << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "setNightStandMode:YES")) << output();
    EXPECT_TRUE(whirlextest::waitForScreen("nightstand-do-not-disturb",
                                           [](const ui::Surface& s) { return statusBarMoon(s) && dockMoon(s); }))
        << output();
    // The same screen as a person takes it with the device simulator.
    auto shot = root() / "nightstand-do-not-disturb.png";
    ASSERT_EQ(kestrosctl("ui screenshot '" + shot.string() + "'"), 0);
    auto surface = ui::readPNG(shot);
    ASSERT_TRUE(surface);
    EXPECT_TRUE(statusBarMoon(*surface) && dockMoon(*surface));

    ASSERT_EQ(kestrosctl("dnd off"), 0);
    ASSERT_TRUE(harness_->waitForOutput(kLabel, "Note Do Not Disturb status changed to Inactive")) << output();
    EXPECT_TRUE(whirlextest::waitForScreen("nightstand",
                                           [](const ui::Surface& s) { return !statusBarMoon(s) && !dockMoon(s); }))
        << output();

    ASSERT_EQ(kestrosctl("orientation portrait"), 0);
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "sending WLXPIDockDidUndockNotification")) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
