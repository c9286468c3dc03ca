// trailmand under the launcher from its own job description, as other programs meet it.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <functional>

#include "kestros/dispatch/Queue.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

constexpr const char* kLabel = "com.quillon.trailmand";
constexpr const char* kJobTemplate = "trailmand/jobs/com.quillon.trailmand.plist";
constexpr const char* kReconnection = "com.quillon.basilane.dedozeduzede.reconnection";

// Bounded by the harness's wait: the daemon's doing shows in this process a little later.
bool waitFor(const std::function<bool()>& condition) { return kestros::testing::pollUntil(condition); }

class TrailmandUnderLauncherTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- trailmand ---\n" << harness.output(kLabel) << "\n";
        std::string report = harness.stopAndFindReport(kLabel);
        EXPECT_TRUE(report.empty()) << report;
        if (token_ > 0) kestros::notify::notify_cancel(token_);
        ThreadedDeviceTest::TearDown();
    }
    kestros::testing::ProcessHarness harness;
    int token_ = 0;
};

TEST_F(TrailmandUnderLauncherTest, StartsAtLoadLogsItsStartLineAndAsksClientsToReconnectOnce) {
    auto job = kestros::testing::ProcessHarness::jobFromTemplate(kJobTemplate, TRAILMAND_BINARY);
    ASSERT_TRUE(job) << job.error().description();
    EXPECT_TRUE(job->runAtLoad);
    std::vector<std::string> services;
    for (const auto& s : job->services) services.push_back(s.name);
    EXPECT_EQ(services, (std::vector<std::string>{"com.quillon.basilane.lsdedozeduzedemanager.qpc",
                                                  "com.quillon.basilane.lsbestappsuggestionmanager.qpc",
                                                  "com.quillon.basilane.lsdedozeduzedeadministration.qpc"}));

    // Started by hand once the test listens, so that the post cannot come before.
    job->runAtLoad = false;
    ASSERT_TRUE(harness.install(*job));
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(kestros::notify::connectToSystemBroker());
    std::atomic<int> posts{0};
    auto queue = kestros::dispatch::Queue::createSerial("trailmand.tests.reconnection");
    ASSERT_EQ(kestros::notify::notify_register_dispatch(kReconnection, &token_, queue, [&](int) { ++posts; }),
              kestros::notify::NOTIFY_STATUS_OK);
    ASSERT_TRUE(harness.launcher().startJob(kLabel));

    ASSERT_TRUE(harness.waitForOutput(kLabel, ": Starting up, ")) << harness.output(kLabel);
    EXPECT_NE(harness.output(kLabel).find(" version 25.3"), std::string::npos) << harness.output(kLabel);
    EXPECT_EQ(harness.output(kLabel).find("*** Could not listen"), std::string::npos) << harness.output(kLabel);
    ASSERT_TRUE(waitFor([&] { return posts.load() >= 1; }));

    // The broker delivers in order: once this process's own post is back, every post the daemon
    // made before it has been counted.
    const int before = harness.pid(kLabel);
    EXPECT_NE(before, 0);
    kestros::notify::notify_post(kReconnection);
    ASSERT_TRUE(waitFor([&] { return posts.load() >= 2; }));
    EXPECT_EQ(posts.load(), 2) << "the daemon posts once per start";
    EXPECT_EQ(harness.pid(kLabel), before) << "still running";

    // A hang-up reloads the debug configuration; the daemon goes on.
    ASSERT_EQ(kill(before, SIGHUP), 0);
    EXPECT_TRUE(harness.waitForOutput(kLabel, "activity debug manager: configuration reloaded")) << harness.output(kLabel);
    EXPECT_EQ(harness.pid(kLabel), before);
}

}  // namespace
