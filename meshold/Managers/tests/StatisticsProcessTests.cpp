// meshold under the launcher hears what other programs change on the device: the kernel's
// system-information counters, reported in its statistics record to the metrics service, and the
// networks of interest its quality manager tracks.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kestros/net/NetworkOfInterest.h"
#include "kestros/net/NetworkStatistics.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"

namespace fs = std::filesystem;
using kestros::plist::Value;
namespace notify = kestros::notify;

namespace {

constexpr const char* kDaemon = "com.quillon.meshold";
constexpr const char* kHelper = "com.quillon.meshold_privileged";

class MesholdStatisticsProcessTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // Installed in the root, as on a device: the helper serves the daemon's installed copy only.
        ASSERT_TRUE(kestros::testing::entitle(
            MESHOLD_BINARY, Value::dictionary({{"com.quillon.meshold_privileged.client", Value(true)}})));
        // Debug lines show what the quality manager tracks.
        fs::path settings = kestros::root::path("/Library/Preferences/com.quillon.meshold.plist");
        fs::create_directories(settings.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(settings, Value::dictionary({{"meshold_log_level", Value(int64_t(7))}}),
                                              kestros::plist::Format::Xml));
        ASSERT_TRUE(harness.installTemplates({{"meshold/jobs/com.quillon.meshold.plist", MESHOLD_BINARY},
                                              {"kestros/jobs/com.quillon.meshold_privileged.plist",
                                               MESHOLD_PRIVILEGED_BINARY}}));
        ASSERT_TRUE(harness.start());
        ASSERT_TRUE(notify::connectToSystemBroker());
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- meshold ---\n" << harness.output(kDaemon) << "\n";
        harness.stop(kDaemon);
        harness.stop(kHelper);
        for (const char* label : {kDaemon, kHelper}) {
            std::string out = harness.output(label);
            for (const char* report : {"Sanitizer", "runtime error:"})
                EXPECT_EQ(out.find(report), std::string::npos) << out;
        }
        ThreadedDeviceTest::TearDown();
    }
    static uint64_t state(const char* name) {
        int token = notify::NOTIFY_TOKEN_INVALID;
        notify::notify_register_check(name, &token);
        uint64_t s = 0;
        notify::notify_get_state(token, &s);
        notify::notify_cancel(token);
        return s;
    }
    static std::string metricsLog() {
        std::ifstream in(kestros::root::path("/var/log/metrics.log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    template <class F>
    static bool eventually(F&& f) {
        auto until = std::chrono::steady_clock::now() + kestros::testing::ProcessHarness::kWait;
        while (!f()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    kestros::testing::ProcessHarness harness;
};

TEST_F(MesholdStatisticsProcessTest, CountersDeliveredByAnotherProgramAreSubmitted) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);
    const std::string submission = "\"metric\":" + std::to_string(0x290009);
    EXPECT_EQ(metricsLog().find(submission), std::string::npos);
    // The daemon listens once it is up; a delivery before that is simply not heard, so deliver
    // until one is reported.
    ASSERT_TRUE(eventually([&] {
        kestros::net::postSystemInformation({{1, 4096}, {2, 17}});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return metricsLog().find(submission) != std::string::npos;
    })) << harness.output(kDaemon) << "\n" << metricsLog();
    EXPECT_NE(metricsLog().find("mbuf256BTotal"), std::string::npos) << metricsLog();
}

TEST_F(MesholdStatisticsProcessTest, TheQualityManagerFollowsNetworksAnotherProgramChanges) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);
    ASSERT_TRUE(kestros::net::changeNetworksOfInterest([](kestros::net::DeviceNetworksOfInterest& n) {
        n[kestros::net::kNOIInterfaceCellular].considerAlternate = kestros::net::kNWAdviceLevelWeak;
    }));
    EXPECT_TRUE(harness.waitForOutput(kDaemon, "NETQualityManager::startTrackingNetwork: Cellular"))
        << harness.output(kDaemon);
}

// Deliveries posted while the daemon cannot read (stopped, as a busy daemon would be) all reach
// its record: none replaces another before the daemon has heard it.
TEST_F(MesholdStatisticsProcessTest, DeliveriesPostedWhileTheDaemonCannotReadAllReachTheRecord) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);
    const std::string submission = "\"metric\":" + std::to_string(0x290009);
    ASSERT_TRUE(eventually([&] {
        kestros::net::postSystemInformation({{2, 17}});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return metricsLog().find(submission) != std::string::npos;
    })) << harness.output(kDaemon) << "\n" << metricsLog();
    const auto before = metricsLog().size();
    const int daemon = harness.pid(kDaemon);
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    const bool posted = kestros::net::postSystemInformation({{1, 4096}}) &&
                        kestros::net::postSystemInformation({{3, 9}}) &&
                        kestros::net::postSystemInformation({{4, 5}}) &&
                        kestros::net::postSystemInformation({{6, 30}});
    ASSERT_EQ(::kill(daemon, SIGCONT), 0);
    ASSERT_TRUE(posted);
    // The daemon hears deliveries in order, so the last one's counter comes with or after the others.
    ASSERT_TRUE(eventually([&] { return metricsLog().find("tcpIPv4AvgRTT", before) != std::string::npos; }))
        << harness.output(kDaemon) << "\n" << metricsLog();
    const std::string after = metricsLog().substr(before);
    for (const char* field : {"\"mbuf256BTotal\":4096", "\"mbuf4KBTotal\":9", "\"sockMBcnt\":5"})
        EXPECT_NE(after.find(field), std::string::npos) << field << "\n" << after;
}

}  // namespace
