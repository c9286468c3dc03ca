// The daemon under the launcher from its own job description, told to stop while its start-up
// waits for the unprivileged helper: the helper's job, started by the daemon's check-in, never
// answers (it takes no clients), as a helper the launcher is stopping or one still starting.
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "kestros/launch/JobDescription.h"
#include "kestros/launch/Launcher.h"
#include "kestros/testing/ChildProcess.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

using kestros::testing::ProcessHarness;

constexpr const char* kLabel = "com.quillon.telvane";
constexpr const char* kHelperLabel = "com.quillon.telvane.mobile-helper";

class StopDuringStartUpProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        kestros::launch::JobDescription helper;
        helper.label = kHelperLabel;
        helper.program = "/bin/sleep";
        helper.arguments = {"sleep", "600"};
        helper.services = {{kestros::launch::ServiceKind::Mach, "com.quillon.telvane.mobile-helper"}};
        ASSERT_TRUE(harness_.install(helper));
        auto job = ProcessHarness::jobFromTemplate("Telvane/jobs/com.quillon.telvane.plist", TELVANE_BINARY);
        ASSERT_TRUE(job.ok());
        ASSERT_TRUE(harness_.install(*job));
        ASSERT_TRUE(harness_.start());
    }
    void TearDown() override {
        harness_.stop(kLabel);
        ThreadedDeviceTest::TearDown();
    }
    ProcessHarness harness_;
};

// A termination signal ends the daemon at once with status 0: start-up stops waiting for the
// helper (each call would wait ten seconds for an answer), finishes, and the shutdown follows.
TEST_F(StopDuringStartUpProcessTest, ATerminationSignalWhileAHelperDoesNotAnswerEndsTheDaemonAtOnce) {
    auto& launcher = harness_.launcher();
    ASSERT_TRUE(launcher.waitUntil(
        [&] {
            auto job = launcher.job(kHelperLabel);
            return job && job->state == kestros::launch::JobState::Running;
        },
        ProcessHarness::kWait));
    EXPECT_EQ(harness_.stop(kLabel), 0);
    const std::string output = harness_.output(kLabel);
    EXPECT_EQ(output.find("timed out after"), std::string::npos) << output;
    EXPECT_NE(output.find("Telvane shutdown."), std::string::npos) << output;
    EXPECT_FALSE(kestros::testing::hasSanitizerReport(output)) << output;
    EXPECT_EQ(harness_.stop(kHelperLabel), 128 + SIGTERM);
}

}  // namespace
