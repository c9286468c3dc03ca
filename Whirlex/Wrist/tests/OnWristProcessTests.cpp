// The running shell's on-wrist state as another program sees it, while the device simulator puts
// the device on the wrist and takes it off.
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "Whirlex/Launch/tests/ShellProcessTest.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/wlx/WLXSOnWrist.h"

namespace {

using namespace kestros;
using namespace std::chrono_literals;

class OnWristProcessTest : public whirlextest::ShellProcessTest {
protected:
    void SetUp() override {
        ShellProcessTest::SetUp();
        const auto user = prefs::currentUser();
        ASSERT_TRUE(prefs::setCurrentUser("mobile").ok());
        {
            prefs::UserDefaults shell(wlx::kWLXSPreferencesDomain);
            shell.setInteger(2, "WLXOWDLogging");
            shell.synchronize();
        }
        // A device with a passcode, so that leaving the wrist has something to lock.
        kestros::security::keybag::setKeyDerivationRounds(1000);
        ASSERT_TRUE(kestros::security::keybag::setPasscode("5551").ok());
        (void)prefs::setCurrentUser(user);
    }
    int kestrosctl(const std::string& words) {
        const std::string command = KESTROSCTL_BINARY " --root '" + root().string() + "' " + words;
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // What the client heard, and a bounded wait for it.
    struct Heard {
        std::mutex m;
        std::condition_variable cv;
        std::vector<int64_t> changes;
        std::optional<int64_t> read;
    };
    template <class Pred>
    bool waitFor(Heard& h, Pred pred) {
        std::unique_lock l(h.m);
        return h.cv.wait_for(l, 20s, [&] { return pred(h); });
    }
    std::optional<int64_t> readState(wlx::WLXSOnWristMonitor& monitor, Heard& h) {
        {
            std::lock_guard l(h.m);
            h.read.reset();
        }
        monitor.getOnWristState([&h](int64_t s) {
            std::lock_guard l(h.m);
            h.read = s;
            h.cv.notify_all();
        });
        if (!waitFor(h, [](Heard& x) { return x.read.has_value(); })) return std::nullopt;
        std::lock_guard l(h.m);
        return h.read;
    }
    bool waitForNamedPost(int token) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            int check = 0;
            if (notify::notify_check(token, &check) == notify::NOTIFY_STATUS_OK && check) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

TEST_F(OnWristProcessTest, TakingTheDeviceOffTheWristChangesTheStateOtherProgramsSee) {
    startShell();
    // The shell's named notifications reach this program through the launcher's broker.
    ASSERT_TRUE(notify::connectToSystemBroker());
    Heard heard;
    auto monitor = wlx::WLXSOnWristMonitor::connect([&heard](int64_t s) {
        std::lock_guard l(heard.m);
        heard.changes.push_back(s);
        heard.cv.notify_all();
    });
    ASSERT_NE(monitor, nullptr);
    ASSERT_EQ(readState(*monitor, heard), std::optional<int64_t>(1)) << "a new device is worn\n" << output();
    int token = -1;
    ASSERT_EQ(notify::notify_register_check(wlx::kWLXSOnWristStateDidChangeNotification, &token), notify::NOTIFY_STATUS_OK);
    int check = 0;
    notify::notify_check(token, &check);

    ASSERT_EQ(kestrosctl("wrist off"), 0);
    ASSERT_TRUE(waitFor(heard, [](Heard& h) { return !h.changes.empty(); })) << output();
    EXPECT_EQ(readState(*monitor, heard), std::optional<int64_t>(2));
    EXPECT_TRUE(waitForNamedPost(token));
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Went from on-wrist to off-wrist.  Attempting to passcode lock now."))
        << output();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "Device locked state changed to locked")) << output();

    ASSERT_EQ(kestrosctl("wrist on"), 0);
    ASSERT_TRUE(waitFor(heard, [](Heard& h) { return h.changes.size() >= 2; })) << output();
    EXPECT_EQ(readState(*monitor, heard), std::optional<int64_t>(1));
    EXPECT_TRUE(waitForNamedPost(token));
    {
        std::lock_guard l(heard.m);
        EXPECT_EQ(heard.changes, (std::vector<int64_t>{2, 1}));
    }
    notify::notify_cancel(token);
    monitor->invalidate();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

TEST_F(OnWristProcessTest, AClientWithoutTheEntitlementCannotForceADetection) {
    startShell();
    Heard heard;
    auto monitor = wlx::WLXSOnWristMonitor::connect(nullptr);
    ASSERT_NE(monitor, nullptr);
    ASSERT_EQ(readState(*monitor, heard), std::optional<int64_t>(1)) << output();
    monitor->forceOnWristUpdate();
    EXPECT_TRUE(harness_->waitForOutput(kLabel, "does not have entitlements for OnWristMonitor actions"))
        << output();
    bool disabled = true;
    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
    monitor->requestWristDetectionDisabledStatus([&](bool d) {
        std::lock_guard l(m);
        disabled = d;
        answered = true;
        cv.notify_all();
    });
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return answered; }));
    }
    EXPECT_FALSE(disabled);
    monitor->invalidate();
    EXPECT_EQ(harness_->stop(kLabel), 0) << output();
}

}  // namespace
