// The running shell's display as another program sees it through kestrosctl: lit at start-up,
// then dimmed and blanked by the idle time-out with the short setting a test can choose.

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"

#ifndef KESTROSCTL_PATH
#error "KESTROSCTL_PATH names the kestrosctl binary"
#endif

namespace {

using namespace kestros;

class BacklightProcessTest : public whirlextest::ShellProcessTest {
protected:
    // The wearer's system preferences, as the shell's user.
    static void setSystemReal(const std::string& key, double value) {
        const auto user = prefs::currentUser();
        ASSERT_TRUE(prefs::setCurrentUser("mobile").ok());
        {
            prefs::UserDefaults system("com.quillon.system.prefs");
            system.setObject(plist::Value::real(value), key);
            system.synchronize();
        }
        (void)prefs::setCurrentUser(user);
    }
    // kestrosctl on this test's device root: its exit status and output.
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

TEST_F(BacklightProcessTest, IdleDimsAndBlanksTheDisplayAsKestrosctlSeesIt) {
    setSystemReal("AutoScreenOffSeconds", 1.0);
    startShell();
    auto on = kestrosctl("display wait unblanked --timeout 20");
    ASSERT_EQ(on.first, 0) << on.second << output();
    auto lit = kestrosctl("display state");
    ASSERT_EQ(lit.first, 0) << lit.second;
    EXPECT_NE(lit.second.find("proximity-mode 4"), std::string::npos) << lit.second;
    // Nobody touches it: after the start-up hold the screen dims, then blanks.
    auto blanked = kestrosctl("display wait blanked --timeout 40");
    ASSERT_EQ(blanked.first, 0) << blanked.second << output();
    auto dark = kestrosctl("display state");
    ASSERT_EQ(dark.first, 0) << dark.second;
    EXPECT_NE(dark.second.find("backlight-factor 0.000"), std::string::npos) << dark.second;
    EXPECT_NE(dark.second.find("blanked yes"), std::string::npos) << dark.second;
    EXPECT_NE(dark.second.find("proximity-mode 5"), std::string::npos) << dark.second;
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Backlight: factor 0 for reason IdleScreenOff")) << output();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
