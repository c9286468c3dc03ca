// The daemon as other programs see it: meshold runs under the launcher on the test's device root
// with its privileged helper started on demand.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "kestros/net/DynamicStore.h"
#include "kestros/net/Interfaces.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SocketBroker.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ProcessHarness.h"
#include "meshold/Core/tests/MesholdProcessFixture.h"

namespace fs = std::filesystem;
using kestros::plist::Value;

namespace {

using namespace meshold::testing;

class MesholdProcessTest : public MesholdUnderLauncherTest {
protected:
    MesholdProcessTest() : MesholdUnderLauncherTest(Value::dictionary({{"meshold_log_level", Value(int64_t(7))}})) {}
    static void writeSettings(const Value& settings) { meshold::testing::writeSettings(kSettingsFile, settings); }
    static size_t countOf(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(MesholdProcessTest, StartsPublishesItsSettingsAndStopsOnSigterm) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);
    ASSERT_TRUE(eventually([] { return fs::is_directory(kestros::root::path("/var/meshold")); }));
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.settings") != 0; }));
    uint64_t first = state("com.quillon.meshold.settings");

    // An edit of the file reaches the daemon through its file events and the helper's merge.
    writeSettings(Value::dictionary({{"meshold_log_level", Value(int64_t(7))}, {"pipenel", Value(false)}}));
    ASSERT_TRUE(eventually([&] { return state("com.quillon.meshold.settings") != first; })) << harness.output(kDaemon);

    // The platform's SIGINFO.
    ASSERT_GT(harness.pid(kDaemon), 0);
    kill(harness.pid(kDaemon), SIGIO);
    ASSERT_TRUE(harness.waitForOutput(kDaemon, "-- End --")) << harness.output(kDaemon);
    std::string out = harness.output(kDaemon);
    EXPECT_NE(out.find("Dumping meshold info:"), std::string::npos);
    EXPECT_NE(out.find("meshold directory: ok, mode: 40755"), std::string::npos) << out;
    EXPECT_NE(out.find("-- Settings --"), std::string::npos);
    EXPECT_NE(out.find("-- Interface Manager --\nlo0 ["), std::string::npos) << out;

    // A default route this process adds ranks en0 in the daemon's network information: its
    // interface manager rebuilds and en0 becomes its primary interface.
    ASSERT_TRUE(kestros::net::SimulatedNetwork::shared()
                    .setDefaultRouteInterface(kestros::net::AddressFamily::IPv4, std::string("en0"))
                    .ok());
    ASSERT_TRUE(harness.waitForOutput(kDaemon, "INTERFACE CHANGE")) << harness.output(kDaemon);
    size_t ends = countOf(harness.output(kDaemon), "-- End --");
    kill(harness.pid(kDaemon), SIGIO);
    ASSERT_TRUE(eventually([&] { return countOf(harness.output(kDaemon), "-- End --") > ends; }));
    out = harness.output(kDaemon);
    EXPECT_NE(out.find("-- Interface Manager --\nen0 ["), std::string::npos) << out;
    EXPECT_NE(out.find("Primary interface:  [index="), std::string::npos) << out;

    // SIGHUP fetches the settings again.
    size_t fetches = countOf(harness.output(kDaemon), "settings_changed file changed");
    kill(harness.pid(kDaemon), SIGHUP);
    ASSERT_TRUE(eventually([&] { return countOf(harness.output(kDaemon), "settings_changed file changed") > fetches; }));

    // The helper goes away; the daemon's next request reaches a new one, started on demand.
    EXPECT_GE(harness.stop(kHelper), 0);
    uint64_t second = state("com.quillon.meshold.settings");
    writeSettings(Value::dictionary({{"meshold_log_level", Value(int64_t(7))}, {"pipenel", Value(true)}}));
    ASSERT_TRUE(eventually([&] { return state("com.quillon.meshold.settings") != second; })) << harness.output(kDaemon);

    EXPECT_EQ(harness.stop(kDaemon), 0);
    EXPECT_EQ(state("com.quillon.meshold.started"), 0u);
}

TEST_F(MesholdProcessTest, EveryAreaIsUpAndHasItsSectionOfTheInformationText) {
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);
    ASSERT_GT(harness.pid(kDaemon), 0);
    kill(harness.pid(kDaemon), SIGIO);
    ASSERT_TRUE(harness.waitForOutput(kDaemon, "-- End --")) << harness.output(kDaemon);
    const std::string out = harness.output(kDaemon);
    size_t at = out.find("Dumping meshold info:");
    ASSERT_NE(at, std::string::npos) << out;
    // Each area's section, in the order the text gives them.
    for (const char* section :
         {"-- Settings --", "-- Cellular --", "-- Interface Manager --", "-- Interfaces --", "-- Power --",
          "-- Data Protection Class:", "-- Network Quality Manager --", "-- NETCellularFallbackWatcher --",
          "-- Clients --", "-- MPTCP Cache --", "-- WiFi --", "-- End --"}) {
        size_t next = out.find(section, at);
        ASSERT_NE(next, std::string::npos) << section << " missing or out of order\n" << out.substr(at);
        at = next;
    }

    EXPECT_EQ(harness.stop(kDaemon), 0) << "SIGTERM ends it cleanly";
    EXPECT_EQ(state("com.quillon.meshold.started"), 0u);
}

// The host's interfaces feed the configuration store (as the device's start-up script has them
// copied); the daemon's kernel table holds them too, so their services have an index.
TEST_F(MesholdProcessTest, ServicesOfTheHostsInterfacesHaveAKernelIndex) {
    const auto host = kestros::net::hostInterfaces();
    if (host.empty()) GTEST_SKIP() << "the host has no interface up besides loopback";
    ASSERT_TRUE(kestros::net::publishInterfaceServices(host));
    ASSERT_TRUE(eventually([] { return state("com.quillon.meshold.started") == 1; })) << harness.output(kDaemon);
    const std::string named = " - " + host.front().name + " (IPv4 hash=";
    // The daemon reads the store when told it changed: ask for the text until it lists the service.
    std::string section;
    auto interfacesSection = [&] {
        const size_t ends = countOf(harness.output(kDaemon), "-- End --");
        kill(harness.pid(kDaemon), SIGIO);
        if (!eventually([&] { return countOf(harness.output(kDaemon), "-- End --") > ends; })) return false;
        const std::string out = harness.output(kDaemon);
        const size_t at = out.rfind("-- Interfaces --\n");
        section = at == std::string::npos ? "" : out.substr(at, out.find("-- Power --", at) - at);
        return section.find(named) != std::string::npos;
    };
    bool listed = false;
    for (int attempt = 0; attempt < 50 && !listed; ++attempt) {
        listed = interfacesSection();
        if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(listed) << section;
    const size_t line = section.find(named);
    const size_t start = section.rfind('\n', line) + 1;
    EXPECT_NE(section.substr(start, line - start), "  0") << section;
    // Another process that adds the same interfaces gives them the same indexes.
    kestros::net::adoptInterfaces(host);
    EXPECT_EQ(section.substr(start, line - start), "  " + std::to_string(kestros::net::interfaceIndex(host.front().name)))
        << section;
}

}  // namespace
