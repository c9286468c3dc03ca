// The running shell under the launcher while the device simulator raises and lowers the wrist:
// the display, as kestrosctl reads it from another process, lights on a raise and goes dark on a
// lowering.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"

namespace {

using namespace kestros;

class WakeGestureProcessTest : public whirlextest::ShellProcessTest {
protected:
    void SetUp() override {
        ShellProcessTest::SetUp();
        // A short idle time-out, so that the display goes dark soon after start-up.
        setUserDefaults("com.quillon.system.prefs", {{"AutoScreenOffSeconds", plist::Value::real(1.0)}});
        setShellLogging(2, {"WLXBacklightLogging"});
    }
};

TEST_F(WakeGestureProcessTest, RaisingTheWristWakesTheDisplayAndLoweringItPutsItOut) {
    startShell();
    auto blanked = kestrosctl("display wait blanked --timeout 40");
    ASSERT_EQ(blanked.first, 0) << blanked.second << output();

    auto raise = kestrosctl("motion raise");
    ASSERT_EQ(raise.first, 0) << raise.second;
    auto lit = kestrosctl("display wait unblanked --timeout 20");
    ASSERT_EQ(lit.first, 0) << lit.second << output();
    auto state = kestrosctl("display state");
    EXPECT_NE(state.second.find("blanked no"), std::string::npos) << state.second;
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Wake gesture updated to Detected")) << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "ON for reason:UnlockingWakeGesture(6)")) << output();

    auto lower = kestrosctl("motion lower");
    ASSERT_EQ(lower.first, 0) << lower.second;
    auto dark = kestrosctl("display wait blanked --timeout 20");
    ASSERT_EQ(dark.first, 0) << dark.second << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Wake gesture updated to Cancelled")) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
