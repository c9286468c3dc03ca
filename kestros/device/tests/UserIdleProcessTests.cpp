// The device's user-idle timer runs in the launcher: a user made active by another process
// becomes idle once the set time has passed without activity, as every process reads it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/device/LastUserInput.h"
#include "kestros/device/UserIdleTimer.h"
#include "kestros/launch/Control.h"
#include "kestros/notify/Broker.h"
#include "kestros/plist/Value.h"
#include "kestros/testing/DeviceTest.h"

extern char** environ;

namespace kestros::device {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Waits (bounded) until pred holds; another process makes it true.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds within = 20s) {
    for (auto deadline = SteadyClock::now() + within;;) {
        if (pred()) return true;
        if (SteadyClock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

class UserIdleProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // Before the worker threads start, which may read the environment.
    void beforeThreads() override { setEnvironment("KESTROS_ROOT", root().string()); }
    void TearDown() override {
        if (launcher_ > 0) {
            ::kill(launcher_, SIGTERM);
            int st = 0;
            if (!eventually([&] { return ::waitpid(launcher_, &st, WNOHANG) == launcher_; }, 10s)) {
                ::kill(launcher_, SIGKILL);
                ::waitpid(launcher_, &st, 0);
            }
        }
        ThreadedDeviceTest::TearDown();
    }
    // Starts kestros-launcher on the test's root and waits until it answers.
    bool startLauncher() {
        std::vector<std::string> args{KESTROS_LAUNCHER, "--root", root().string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&launcher_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
        return eventually([] {
            return bool(launch::sendControlRequest(plist::Value::dictionary({{"command", "list"}}), std::chrono::seconds(2)));
        });
    }
    pid_t launcher_ = -1;
};

TEST_F(UserIdleProcessTest, TheLaunchersTimerMakesAnActiveUserIdle) {
    ASSERT_TRUE(startLauncher());
    // This process reaches the launcher's broker as a program does.
    notify::setSystemBrokerUse(notify::SystemBrokerUse::Always);
    ASSERT_TRUE(setUserIdleSeconds(0.2));
    setUserActive(true);
    EXPECT_TRUE(isUserActive());
    EXPECT_TRUE(eventually([] { return !isUserActive(); })) << "still active";
}

}  // namespace
}  // namespace kestros::device
