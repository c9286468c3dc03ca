// The network's country between real processes: tapnard asks the telephony daemon, both under the
// launcher on the test's root, the default carrier bundle laid out as the device root gets it.
#include <filesystem>
#include <string>

#include "TapnardProcessFixture.h"

namespace {

using namespace tapnard::process_test;
namespace fs = std::filesystem;

class TapnardCountryTest : public TapnardProcessTest {
protected:
    static constexpr const char* kTelephonyLabel = "com.quillon.telvane";

    void SetUp() override {
        TapnardProcessTest::SetUp();
        auto scenario = kestros::nfc::installDefaultDriverScenario();
        ASSERT_TRUE(scenario) << scenario.error().description();
        // The country question needs the telephony daemon's "spi", which tapnard declares.
        installEntitlements(fs::path(KESTROS_SOURCE_DIR) / "tapnard/tapnard.entitlements.plist", "tapnard");
        // The default bundle as the system carries it, linked where the daemon reads it.
        const auto bundles = kestros::root::path("/System/Library/Carrier Bundles/Handrel");
        fs::create_directories(bundles);
        fs::copy(fs::path(KESTROS_SOURCE_DIR) / "Telvane/Source/CarrierBundles/Resources/Carrier Bundles/Default.bundle",
                 bundles / "Default.bundle", fs::copy_options::recursive);
        const auto link = kestros::root::path("/var/mobile/Library/CarrierDefault.bundle");
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(bundles / "Default.bundle", link);
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- Telvane ---\n" << harness.output(kTelephonyLabel) << "\n";
        // The daemon ends cleanly on the termination signal; tapnard is stopped and checked after it.
        EXPECT_EQ(harness.stop(kTelephonyLabel), 0);
        TapnardProcessTest::TearDown();
    }
    void simulateNetwork(const std::string& mcc, const std::string& mnc) {
        for (std::vector<std::string> value : {std::vector<std::string>{"RegisteredNetworkRAT", "-int", "7"},
                                               {"RegisteredNetworkMCC", "-string", mcc},
                                               {"RegisteredNetworkMNC", "-string", mnc}}) {
            std::vector<std::string> args = {"defaults", "--user", "_wireless", "write", "com.quillon.telvane.simulation"};
            args.insert(args.end(), value.begin(), value.end());
            auto run = runToEnd(root(), KESTROSCTL_PROGRAM, args, false);
            ASSERT_EQ(run.status, 0) << run.output;
        }
    }
    // The telephony daemon first, and tapnard once it answers: tapnard asks once as it starts and
    // waits a bounded time, which a daemon still starting on a loaded machine may overrun.
    void startBoth() {
        auto telephony = ProcessHarness::jobFromTemplate("Telvane/jobs/com.quillon.telvane.plist", TELVANE_BINARY);
        ASSERT_TRUE(telephony) << telephony.error().description();
        ASSERT_TRUE(harness.install(*telephony));
        auto job = ProcessHarness::jobFromTemplate(kJobTemplate, TAPNARD_BINARY);
        ASSERT_TRUE(job) << job.error().description();
        job->runAtLoad = false;
        ASSERT_TRUE(harness.install(*job));
        ASSERT_TRUE(harness.start());
        auto ping = runToEnd(root(), KESTROSCTL_PROGRAM, {"send", "com.quillon.telvane.qpc", R"({"kRequest":"kPing"})"}, false);
        ASSERT_EQ(ping.status, 0) << ping.output << harness.output(kTelephonyLabel);
        ASSERT_TRUE(harness.launcher().startJob(kLabel));
    }
};

// On the simulated network of MCC 310 the telephony daemon answers its code, and the default
// bundle's table turns it into the country tapnard logs.
TEST_F(TapnardCountryTest, TheSimulatedNetworksCountryReachesTapnard) {
    ASSERT_NO_FATAL_FAILURE(simulateNetwork("310", "410"));
    ASSERT_NO_FATAL_FAILURE(startBoth());
    EXPECT_TRUE(harness.waitForOutput(kLabel, "CountryCode is \"US\"")) << harness.output(kLabel);
    EXPECT_EQ(harness.output(kLabel).find("CountryCode is NULL"), std::string::npos) << harness.output(kLabel);
}

// Without any network the daemon answers the question with no code: the country stays unknown.
TEST_F(TapnardCountryTest, WithoutAnyNetworkTheCountryStaysUnknown) {
    ASSERT_NO_FATAL_FAILURE(startBoth());
    EXPECT_TRUE(harness.waitForOutput(kLabel, "CountryCode is NULL")) << harness.output(kLabel);
    EXPECT_EQ(harness.output(kLabel).find("CountryCode is \""), std::string::npos) << harness.output(kLabel);
}

}  // namespace
