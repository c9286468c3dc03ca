// Another program stages analytics events with the running daemon: both run under the launcher
// on the test's device root, and what the daemon took in is read from its log.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kestros/af/AFServices.h"
#include "kestros/launch/JobDescription.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace {

namespace af = kestros::af;
namespace fs = std::filesystem;
using kestros::plist::Value;
using kestros::testing::ProcessHarness;

constexpr const char* kDaemon = "com.quillon.velorad";
constexpr const char* kApp = "com.example.runlog.analytics";

// Runs the daemon and a client program as real processes under one launcher. The test sees them
// only through their output, so each expectation waits for a line to appear instead of calling
// into the service.
class AnalyticsProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        harness = std::make_unique<ProcessHarness>();
        auto daemon = ProcessHarness::jobFromTemplate("velorad/jobs/com.quillon.velorad.plist", VELORAD_BINARY);
        ASSERT_TRUE(daemon) << daemon.error().description();
        ASSERT_TRUE(harness->install(*daemon));
        // The app runs its copy installed in the root, as on a device: the table counts for that.
        ASSERT_TRUE(kestros::testing::installProgram(ANALYTICS_CLIENT_BINARY));
        kestros::launch::JobDescription app;
        app.label = kApp;
        app.program = ANALYTICS_CLIENT_BINARY;
        // Two event types plus one deliberately malformed message: the daemon should stage two
        // events and drop one message.
        app.arguments = {"kestros-analytics-client", "61", "64", "--malformed"};
        ASSERT_TRUE(harness->install(app));
        auto started = harness->start();
        ASSERT_TRUE(started) << started.error().description();
        // The app is installed but not started; waiting for this line makes sure that a test
        // starts it only once the daemon has finished its setup.
        ASSERT_TRUE(harness->waitForOutput(kDaemon, "velorad finished post launch setup")) << harness->output(kDaemon);
    }
    void TearDown() override {
        // A failed assertion in SetUp skips the test body but not TearDown, so the harness may not
        // exist yet.
        if (harness) {
            for (const char* label : {kDaemon, kApp}) {
                // Each job is stopped before its output is read, so that reports a sanitizer
                // prints while the process exits are caught too.
                harness->stop(label);
                const std::string out = harness->output(label);
                for (const char* report : {"Sanitizer", "runtime error:"}) EXPECT_EQ(out.find(report), std::string::npos) << out;
            }
        }
        // The harness goes first because its processes run on the device root that the base class
        // looks after.
        harness.reset();
        ThreadedDeviceTest::TearDown();
    }
    // The app's entitlements, as the root's table gives them to its installed program.
    static void entitleApp(const Value& entitlements) {
        ASSERT_TRUE(kestros::testing::entitle(ANALYTICS_CLIENT_BINARY, entitlements));
    }
    std::unique_ptr<ProcessHarness> harness;
};

TEST_F(AnalyticsProcessTest, AnAppsEventsAreStagedUnderItsNameAndItsMalformedOneIsDropped) {
    // Entitlements are entered before the job starts. The daemon's log names the app
    // com.example.runlog, which is this identifier without its leading "K7Q2." and not the job's
    // label.
    entitleApp(Value::dictionary({{af::kAssistantAnalyticsEntitlement, Value(true)},
                                  {"application-identifier", Value("K7Q2.com.example.runlog")}}));
    ASSERT_TRUE(harness->launcher().startJob(kApp));
    ASSERT_TRUE(harness->waitForOutput(kApp, "staged 2 analytics events (taken in)")) << harness->output(kApp);
    // Appended to the name so that it must end there; otherwise a longer name such as
    // com.example.runlog.analytics would match as well.
    const std::string pid = " (pid=";
    EXPECT_TRUE(harness->waitForOutput(kDaemon, "Analytics Connection Connected")) << harness->output(kDaemon);
    EXPECT_TRUE(harness->waitForOutput(kDaemon, "Staged 1 analytics events from com.example.runlog" + pid))
        << harness->output(kDaemon);
    EXPECT_TRUE(harness->waitForOutput(kDaemon, "Dropping a malformed analytics message from com.example.runlog" + pid))
        << harness->output(kDaemon);
    // One message per event the app logged; the daemon took both in before it answered the app.
    const std::string staged = "Staged 1 analytics events from com.example.runlog";
    const std::string out = harness->output(kDaemon);
    const size_t first = out.find(staged);
    ASSERT_NE(first, std::string::npos) << out;
    // Searching from one past the first hit finds a second, separate line. A single message with
    // both events would have been logged as "Staged 2" and would fail here.
    EXPECT_NE(out.find(staged, first + 1), std::string::npos) << out;
}

TEST_F(AnalyticsProcessTest, AnAppWithoutTheAnalyticsEntitlementStagesNothing) {
    // The app keeps its identifier and lacks only the analytics entitlement, so the refusal can
    // have no other cause.
    entitleApp(Value::dictionary({{"application-identifier", Value("K7Q2.com.example.runlog")}}));
    ASSERT_TRUE(harness->launcher().startJob(kApp));
    std::string refusal = "no '";
    refusal += af::kAssistantAnalyticsEntitlement;
    refusal += "' entitlement for connection";
    EXPECT_TRUE(harness->waitForOutput(kDaemon, refusal)) << harness->output(kDaemon);
    // Waiting until the app has given up gives meaning to the check that follows: before that
    // point, the absence of a "Staged" line would prove nothing.
    EXPECT_TRUE(harness->waitForOutput(kApp, "did not answer")) << harness->output(kApp);
    EXPECT_EQ(harness->output(kDaemon).find("Staged 1 analytics events"), std::string::npos);
}

}  // namespace
