// The running shell's cover gesture as another program drives and sees it: kestrosctl lays a palm
// over the simulated screen-cover sensor, the shell's HID handling reports it, and the gesture
// turns the display off; with an alert that has just rung, a 3 s hold mutes the ringer.

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/time/Clock.h"

#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif

namespace {

using namespace kestros;
using namespace std::chrono_literals;

class CoverGestureProcessTest : public whirlextest::ShellProcessTest {
protected:
    void SetUp() override {
        ShellProcessTest::SetUp();
        // The gesture's lines, the HID handling's and do not disturb's, in the shell's output.
        const auto user = prefs::currentUser();
        ASSERT_TRUE(prefs::setCurrentUser("mobile").ok());
        {
            prefs::UserDefaults shell("com.quillon.Whirlex");
            for (const char* key : {"WLXSeriousErrorLogging", "WLXDNDLogging", "WLXButtonsLogging", "WLXBBLogging", "WLXAlertsLogging"})
                shell.setInteger(7, key);
            shell.synchronize();
        }
        (void)prefs::setCurrentUser(user);
    }
    std::pair<int, std::string> kestrosctl(const std::string& args) {
        std::string command = "timeout 60 " + std::string(KESTROSCTL_PATH) + " --root '" + root().string() + "' " + args + " 2>&1";
        std::pair<int, std::string> result{-1, ""};
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buf[4096];
            while (size_t n = std::fread(buf, 1, sizeof buf, p)) result.second.append(buf, n);
            const int status = ::pclose(p);
            result.first = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return result;
    }
};

TEST_F(CoverGestureProcessTest, APalmOverTheScreenTurnsTheDisplayOffAndLiftingItResetsTheGesture) {
    startShell();
    auto lit = kestrosctl("display wait unblanked --timeout 20");
    ASSERT_EQ(lit.first, 0) << lit.second << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Registered a service for large body contact.")) << output();

    auto covered = kestrosctl("cover on");
    ASSERT_EQ(covered, (std::pair<int, std::string>{0, "cover on\n"}));
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Large body contact detected - screen covered")) << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "WLXDNDGesture: DND Gesture: screen covered.  Attempting recognition"))
        << output();
    // Nothing rings: the gesture fails, but the display still goes off.
    EXPECT_TRUE(harness_->waitForOutput(
        kLabel, "WLXDNDGesture: Attempted to recognize but failing because no source wanted recognition"))
        << output();
    auto dark = kestrosctl("display wait blanked --timeout 20");
    EXPECT_EQ(dark.first, 0) << dark.second << output();

    EXPECT_EQ(kestrosctl("cover off").first, 0);
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Large body contact detected - screen uncovered")) << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "WLXDNDGesture: Resetting DND gesture state")) << output();
    EXPECT_EQ(output().find("DND Gesture recognized!"), std::string::npos);
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
