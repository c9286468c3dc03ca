// kestrosctl app test against an application object of this process serving its named tests: the
// run it asks for, the reports it prints, and how it names a test that is not run or fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "AppCommands.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Testing.h"
#include "kestros/scene/Application.h"
#include "kestros/scene/NamedTestService.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using namespace kestros::scene;

constexpr const char* kBundle = "com.example.walk";

// "Scroll" starts at once and finishes a few main-queue turns later with its options' iterations;
// "Broken" starts and fails; other names are not run.
struct ScriptedTests : ApplicationDelegate {
    bool applicationDidFinishLaunching(Application&, const plist::Value&) override { return true; }
    bool applicationRunTest(Application& app, const std::string& name, const plist::Value& options) override {
        if (name != "Scroll" && name != "Broken") return false;
        app.startedTest(name);
        const int64_t iterations = options.getInt("iterations").value_or(1);
        finishLater(app, name, iterations, 5);
        return true;
    }
    void finishLater(Application& app, std::string name, int64_t iterations, int turnsLeft) {
        dispatch::Queue::main()->async([this, &app, name, iterations, turnsLeft] {
            if (turnsLeft > 0) return finishLater(app, name, iterations, turnsLeft - 1);
            if (name == "Broken") return app.failedTest(name);
            app.finishedTest(name, plist::Value::dictionary({{"iterations", plist::Value(iterations)}}));
        });
    }
};

class AppCommandTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        auto identity = qpc::testing::selfIdentity();
        identity.entitlements = plist::Value::dictionary({{kNamedTestServiceEntitlement, plist::Value(true)}});
        qpc::testing::setProcessIdentity(identity);
        app = std::make_shared<Application>();
        app->setDelegate(delegate);
        Application::setShared(app);
        // An earlier run's report is not this run's.
        app->finishedTest("Scroll", plist::Value::dictionary({{"iterations", plist::Value(int64_t(9))}}));
        service = NamedTestService::start(kBundle);
        ASSERT_TRUE(service);
    }
    void TearDown() override {
        service.reset();
        Application::setShared(nullptr);
        dispatch::mainqueue::drain();
        qpc::testing::setProcessIdentity(std::nullopt);
        qpc::testing::useInProcessTransport(false);
        ThreadedDeviceTest::TearDown();
    }
    // Runs the command on a thread while this one serves the application's main queue.
    int run(kestrosctl::Args args) {
        std::atomic<bool> done = false;
        int status = -1;
        std::thread t([&] {
            status = kestrosctl::runAppTest(args, out, err);
            done = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < until) {
            dispatch::mainqueue::drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        t.join();
        return status;
    }

    std::shared_ptr<ScriptedTests> delegate = std::make_shared<ScriptedTests>();
    std::shared_ptr<Application> app;
    std::shared_ptr<NamedTestService> service;
    std::ostringstream out, err;
};

TEST_F(AppCommandTest, ARunPrintsItsReportsUpToItsFinishedReport) {
    EXPECT_EQ(run({kBundle, "Scroll", R"({"iterations":2})", "--timeout", "10"}), 0) << err.str();
    EXPECT_EQ(out.str(), "accepted Scroll\nstarted Scroll\nfinished Scroll {\"iterations\":2}\n");
}

TEST_F(AppCommandTest, ATestNotRunAFailedTestAndNoServiceAreErrors) {
    EXPECT_EQ(run({kBundle, "Missing"}), 1);
    EXPECT_NE(err.str().find("does not run the test Missing"), std::string::npos) << err.str();

    err.str("");
    out.str("");
    EXPECT_EQ(run({kBundle, "Broken", "--timeout", "10"}), 1);
    EXPECT_EQ(out.str(), "accepted Broken\nstarted Broken\nfailed Broken\n");

    err.str("");
    EXPECT_EQ(run({"com.example.absent", "Scroll", "--timeout", "2"}), 1);
    EXPECT_NE(err.str().find("nobody serves com.example.absent.named-tests"), std::string::npos) << err.str();

    err.str("");
    EXPECT_EQ(run({kBundle, "Scroll", "[1]"}), 1);
    EXPECT_NE(err.str().find("options must be a JSON object"), std::string::npos) << err.str();
    EXPECT_EQ(run({kBundle}), 1);
}

}  // namespace
