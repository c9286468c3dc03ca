// nearbeld under the launcher on a radio medium, with a Seamlo client process: what the client
// asks to advertise is on the air that another program of the device lists.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/plist/Serialization.h"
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

class NearbeldSeamloProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The programs this test starts itself find the device root and the medium here.
        if (const char* had = getenv("KESTROS_ROOT")) savedRoot_ = had;
        setenv("KESTROS_ROOT", root().c_str(), 1);
        const std::string medium = (root() / "radio.sock").string();
        broker_ = std::make_unique<Program>(KESTROS_RADIO_MEDIUM_PROGRAM, std::vector<std::string>{"--socket", medium});
        ASSERT_EQ(broker_->readLine().rfind("kestros-radio-medium", 0), 0u) << "the medium did not start";
        setenv("KESTROS_RADIO_MEDIUM", medium.c_str(), 1);
        auto job = ProcessHarness::jobFromTemplate(kJobTemplate, NEARBELD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        ASSERT_TRUE(harness.install(*job));
        ASSERT_TRUE(harness.start());
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- nearbeld ---\n" << harness.output(kLabel) << "\n";
        std::string report = harness.stopAndFindReport(kLabel);
        EXPECT_TRUE(report.empty()) << report;
        broker_.reset();
        unsetenv("KESTROS_RADIO_MEDIUM");
        if (savedRoot_) setenv("KESTROS_ROOT", savedRoot_->c_str(), 1);
        ThreadedDeviceTest::TearDown();
    }
    void entitle(const std::string& program, const Value& entitlements) {
        auto path = kestros::root::path("/System/Library/Kestros/Entitlements") / (program + ".plist");
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(path, entitlements, kestros::plist::Format::Xml));
    }
    ProcessHarness harness;
    std::unique_ptr<Program> broker_;
    std::optional<std::string> savedRoot_;
};

TEST_F(NearbeldSeamloProcessTest, AnEntitledClientsActivityGoesOnAir) {
    entitle("nearbeldctl", Value::dictionary({{"com.quillon.nearbeld-seamlo", Value(true)}}));
    Program client(NEARBELDCTL_BINARY, {"connect", "kNBRSEAMLO", "--name", "wristclient"});
    ASSERT_GT(client.pid(), 0);
    EXPECT_EQ(client.readLine(), R"({"kEventType": "kNBLObjectPoweredOn"})");
    // The object publishes its GATT service right after it told the power state; until then a
    // start is refused and the client asks again.
    const std::string notYet =
        R"({"kEventType": "kSeamloAdvertiseFailedToStartOfType", "kSeamloType": 0, "kError": "Seamlo Service is not added - can't start advertising"})";
    std::string answer;
    for (int attempt = 0; attempt < 200 && (attempt == 0 || answer == notYet); ++attempt) {
        client.writeLine("kEventType=kSeamloRequestStartAdvertisingOfType kSeamloType=0 kSeamloData=0x5a17c308");
        answer = client.readLine();
    }
    EXPECT_EQ(answer, R"({"kEventType": "kSeamloAdvertisingStartedOfType", "kSeamloType": 0})");

    Program list(KESTROSCTL_BINARY, {"bt", "list"});
    const std::string air = list.readAll();
    // [company][type 12][length 4][payload]
    EXPECT_NE(air.find("1b0e0c045a17c308"), std::string::npos) << air;
}

}  // namespace
