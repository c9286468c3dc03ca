// The power manager as the device simulator drives it from another process: kestrosctl, run as its
// own program on the test's device root, sets the thermal pressure, the battery saver and the
// charger; the launcher's notification broker carries them here.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/notify/Broker.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Util/trelvo_log.h"

extern char** environ;

namespace {

class PowerProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        harness = std::make_unique<kestros::testing::ProcessHarness>();
        auto started = harness->start();
        ASSERT_TRUE(started) << started.error().description();
        // Named notifications from here on go through the launcher's broker, as the daemon's do.
        auto broker = kestros::notify::SocketBroker::connect();
        ASSERT_TRUE(broker) << broker.error().description();
        kestros::notify::setBroker(*broker);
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
    // Runs the main queue (this thread's) until the condition holds, bounded.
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

TEST_F(PowerProcessTest, AnotherProcessChangesTheInputsAndPathsFollow) {
    auto m = NETPowerManager::sharedPowerManager();
    ASSERT_EQ(kestrosctl({"power", "thermal", "2"}), 0);
    EXPECT_TRUE(eventually([&] { return m->thermalLevel() == 2; }));
    EXPECT_FALSE(m->thermalConditionIsGood());
    ASSERT_EQ(kestrosctl({"power", "saver", "on"}), 0);
    EXPECT_TRUE(eventually([&] { return m->deviceInBatterySaverDiscretionaryMode(); }));
    ASSERT_EQ(kestrosctl({"power", "plug"}), 0);
    EXPECT_TRUE(eventually([&] { return m->powerPluggedIn(); }));

    auto parameters = kestros::net::nw_parameters_create();
    parameters->conditionalConnection = true;
    auto path = kestros::net::nw_path_evaluate_with_helpers(kestros::net::nw_path_create(parameters));
    EXPECT_TRUE(path->hasPower);
    EXPECT_EQ(path->conditionalConnectionResult, kNETConditionalConnectionThermalBad);
}

}  // namespace
