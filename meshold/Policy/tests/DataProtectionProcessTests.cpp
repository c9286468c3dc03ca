// The data-protection class as other processes change the lock state: kestrosctl, run as its own
// program on the test's device root, locks the device and posts the shell's finished-unlock
// notice; the launcher's notification broker carries both here.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/net/ConnectionPath.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "meshold/Policy/NETDataProtectionManager.h"

extern char** environ;

namespace keybag = kestros::security::keybag;

namespace {

class DataProtectionProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        harness = std::make_unique<kestros::testing::ProcessHarness>();
        auto started = harness->start();
        ASSERT_TRUE(started) << started.error().description();
        auto broker = kestros::notify::SocketBroker::connect();
        ASSERT_TRUE(broker) << broker.error().description();
        kestros::notify::setBroker(*broker);
        keybag::setKeyDerivationRounds(1);
    }
    void TearDown() override {
        kestros::notify::setBroker(nullptr);
        harness.reset();
        ThreadedDeviceTest::TearDown();
    }
    int kestrosctl(std::vector<std::string> args) {
        args.insert(args.begin(), KESTROSCTL_BINARY);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string rootVariable = "KESTROS_ROOT=" + root().string();
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("KESTROS_ROOT=", 0) != 0) env.push_back(*e);
        env.push_back(rootVariable.data());
        env.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    template <class F>
    bool eventually(F condition) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    std::unique_ptr<kestros::testing::ProcessHarness> harness;
};

TEST_F(DataProtectionProcessTest, AnotherProcessUnlockingAndLockingMovesTheClass) {
    ASSERT_TRUE(keybag::setPasscode("1357").ok());
    keybag::simulateBoot();
    auto m = NETDataProtectionManager::sharedNETDataProtectionManager();
    ASSERT_EQ(m->protectionClass(), 4);

    ASSERT_TRUE(keybag::unlockWithPasscode("1357"));
    ASSERT_EQ(kestrosctl({"notify", "post", keybag::kLDSFinishedUnlockingFromLockScreenToAppNotification}), 0);
    EXPECT_TRUE(eventually([&] { return m->protectionClass() == 1; }));

    ASSERT_EQ(kestrosctl({"passcode", "lock"}), 0);
    EXPECT_TRUE(eventually([&] { return m->protectionClass() == 3; }));
    auto parameters = kestros::net::nw_parameters_create();
    parameters->dataProtectionClass = 1;
    auto path = kestros::net::nw_path_evaluate_with_helpers(kestros::net::nw_path_create(parameters));
    EXPECT_FALSE(path->protectionClassSatisfied);
}

}  // namespace
