// nearbeld under the launcher from its own job description, with an entitled zones client
// process: the feature the daemon makes for it tells the scanner's power and answers a query.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "NearbeldTestProgram.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kestros::plist::Value;
using kestros::testing::ProcessHarness;
using nearbeld::testing::Program;

constexpr const char* kLabel = "com.quillon.nearbeld";
constexpr const char* kJobTemplate = "nearbeld/jobs/com.quillon.nearbeld.plist";

class NearbeldZonesProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        if (const char* had = getenv("KESTROS_ROOT")) savedRoot_ = had;
        setenv("KESTROS_ROOT", root().c_str(), 1);
        auto job = ProcessHarness::jobFromTemplate(kJobTemplate, NEARBELD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness.install(*job));
        ASSERT_TRUE(harness.start());
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- nearbeld ---\n" << harness.output(kLabel) << "\n";
        std::string report = harness.stopAndFindReport(kLabel);
        EXPECT_TRUE(report.empty()) << report;
        if (savedRoot_) setenv("KESTROS_ROOT", savedRoot_->c_str(), 1);
        else unsetenv("KESTROS_ROOT");
        ThreadedDeviceTest::TearDown();
    }
    void entitle(const std::string& program, const Value& entitlements) {
        auto path = kestros::root::path("/System/Library/Kestros/Entitlements") / (program + ".plist");
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(path, entitlements, kestros::plist::Format::Xml));
    }
    ProcessHarness harness;
    std::optional<std::string> savedRoot_;
};

TEST_F(NearbeldZonesProcessTest, AnEntitledClientHearsTheScannerAndItsZones) {
    entitle("nearbeldctl", Value::dictionary({{"com.quillon.nearbeld-location", Value(true)}}));
    Program client(NEARBELDCTL_BINARY, {"connect", "kNBRZONES", "--name", "wristclient"});
    ASSERT_GT(client.pid(), 0);
    EXPECT_EQ(client.readLine(), R"({"kEventType": "kNBLObjectPoweredOn"})");
    client.writeLine("kEventType=kZoneGetCurrentlyTracked");
    const std::string info = client.readLine();
    EXPECT_NE(info.find(R"("kEventType": "kZonesCurrentZonesInfo")"), std::string::npos) << info;
    EXPECT_NE(info.find(R"("kNumZones": 0)"), std::string::npos) << info;
}

}  // namespace
