/*
 * Checks what writeServiceEntryToSystemConfig leaves in the network preferences for a unit: its
 * interface configuration, rank and proxies. The fixture scripts two APN records, the tests run
 * the writer, and service() reads the result back through a separate preferences session. Unit 0
 * appears as device "ip1" and unit 1 as "ip2". Some tests alter the stored configuration or the
 * scripted records between two writes to see what the writer keeps, replaces or removes.
 */
#include <gtest/gtest.h>

#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/KernixPDPManager/PDPServiceEntry.h"
#include "Telvane/Source/KernixPDPManager/tests/KernixTestSupport.h"
#include "kestros/net/NetworkPreferences.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"

namespace kpdptest {
namespace {

using kestros::net::NetworkPreferences;

class PDPServiceEntryTest : public KernixTest {
protected:
    // Both records are scripted before config() builds the configuration. The profile record
    // becomes entry 0 and the carrier bundle record entry 1. Only the first has proxies, so a test
    // can tell the proxies of the two units apart.
    void SetUp() override {
        KernixTest::SetUp();
        APNInfo corp = record(APNInfo::kMardel, "corp.example", 0, "alice", "pw-998877");
        corp.proxyConfiguration = Value::dictionary({{"HTTPProxy", Value("proxy.example")}});
        sources().profile[1] = corp;
        sources().cb[2] = record(APNInfo::kCB, "second", 1, "bob", "pw-112233");
        config();
    }
    void TearDown() override {
        // Failures armed by a test that stopped early must not hit the preferences calls of the
        // next one.
        NetworkPreferences::clearFailures();
        KernixTest::TearDown();
    }
    struct Service {
        std::string id;
        std::optional<Value> config;
        std::optional<NetworkPreferences::Rank> rank;
        std::optional<Value> proxies;
    };
    // Finds the service by device name and interface type together and returns a snapshot of it. A
    // failed open, a missing current set and an absent service all give nullopt, so a caller
    // cannot tell them apart.
    std::optional<Service> service(const std::string& device) {
        auto prefs = NetworkPreferences::open("test:read");
        if (!prefs) return std::nullopt;
        auto set = prefs->copyCurrentSet();
        if (!set) return std::nullopt;
        for (const auto& id : prefs->copyServices(*set)) {
            auto iface = prefs->copyServiceInterface(id);
            if (iface && iface->deviceName == device && iface->type == "com.quillon.Telvane") {
                return Service{id, prefs->copyInterfaceConfiguration(id), prefs->copyPrimaryRank(id),
                               prefs->copyProtocolConfiguration(id, NetworkPreferences::kProxiesProtocol)};
            }
        }
        return std::nullopt;
    }
    std::string fileText() {
        auto text = kestros::root::readFile(NetworkPreferences::filePath());
        return text ? *text : std::string();
    }
    // Replaces the unit's interface configuration behind the writer's back.
    void overwrite(const std::string& id, const Value& config) {
        // The change follows the order lock, set, commit, in a session of its own. An ASSERT that
        // fails here ends this helper but not the test that called it.
        auto prefs = NetworkPreferences::open("test:edit");
        ASSERT_TRUE(prefs && prefs->lock());
        ASSERT_TRUE(prefs->setInterfaceConfiguration(id, config));
        ASSERT_TRUE(prefs->commit());
    }
};

// Covers the first write for unit 0: the APN name and proxies are stored, while the user name and
// password of the record stay out of the Setup dictionary and out of the whole file.
TEST_F(PDPServiceEntryTest, FirstUnitGetsItsServiceWithAnApnFreeOfCredentials) {
    ASSERT_TRUE(writeServiceEntryToSystemConfig(0, PDPServiceWriteMode::kWhenNeeded, true, 4));
    auto s = service("ip1");
    ASSERT_TRUE(s && s->config);
    EXPECT_EQ(s->config->getInt("Version"), 20);
    EXPECT_EQ(s->config->getInt("AllowNetworkAccess"), 1);
    EXPECT_EQ(s->config->getInt("Available"), 1);
    auto setup = s->config->getDictionary("Setup");
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->getString("apn"), "corp.example");
    EXPECT_FALSE(setup->contains("username"));
    EXPECT_FALSE(setup->contains("password"));
    EXPECT_EQ(s->rank, NetworkPreferences::Rank::kDefault);
    ASSERT_TRUE(s->proxies);
    EXPECT_EQ(s->proxies->getString("HTTPProxy"), "proxy.example");
    // Finding the APN name first proves that the text read is the written file. On an empty text
    // the search for the secrets would pass without showing anything.
    std::string text = fileText();
    EXPECT_NE(text.find("corp.example"), std::string::npos);
    for (const char* secret : {"alice", "pw-998877"}) EXPECT_EQ(text.find(secret), std::string::npos);
    expectNoneHolds({"alice", "pw-998877", "bob", "pw-112233"});
}

// The third argument decides AllowNetworkAccess: true gave 1 for unit 0 above, false gives 0 here.
// Unit 1 gets rank kNever where unit 0 got kDefault, and it has no proxies because the "second"
// record carries none.
TEST_F(PDPServiceEntryTest, OtherUnitsAreNeverRankedAndGetNoNetworkAccess) {
    ASSERT_TRUE(writeServiceEntryToSystemConfig(1, PDPServiceWriteMode::kWhenNeeded, false, 4));
    auto s = service("ip2");
    ASSERT_TRUE(s && s->config);
    EXPECT_EQ(s->config->getInt("AllowNetworkAccess"), 0);
    EXPECT_EQ(s->config->getInt("Available"), 1);
    EXPECT_EQ(s->rank, NetworkPreferences::Rank::kNever);
    EXPECT_EQ(s->config->getDictionary("Setup")->getString("apn"), "second");
    EXPECT_FALSE(s->proxies);
    // The message is expected although the write succeeds: it tells that unit 1 had no stored
    // settings before this call.
    EXPECT_TRUE(logged("Did not find the APN settings for 1"));
}

// A stored service counts as fine by its form and not by its APN name: a wrong name survives
// kWhenNeeded and kUnchangedList, and kAlways replaces it.
TEST_F(PDPServiceEntryTest, AServiceThatIsFineIsLeftAloneUnlessTheModeForcesIt) {
    ASSERT_TRUE(writeServiceEntryToSystemConfig(0, PDPServiceWriteMode::kWhenNeeded, true, 4));
    auto s = service("ip1");
    ASSERT_TRUE(s);
    // Version 20 and AllowNetworkAccess 1 equal what the writer itself would store for these
    // arguments, so the APN name "stale" is the difference that shows whether a rewrite took
    // place.
    Value stale = Value::dictionary({{"Version", Value(20)}, {"AllowNetworkAccess", Value(1)},
                                     {"Setup", Value::dictionary({{"apn", Value("stale")}})}});
    overwrite(s->id, stale);
    for (PDPServiceWriteMode mode : {PDPServiceWriteMode::kWhenNeeded, PDPServiceWriteMode::kUnchangedList}) {
        ASSERT_TRUE(writeServiceEntryToSystemConfig(0, mode, true, 4));
        EXPECT_EQ(service("ip1")->config->getDictionary("Setup")->getString("apn"), "stale");
    }
    EXPECT_TRUE(logged("APN settings were fine for 0"));
    ASSERT_TRUE(writeServiceEntryToSystemConfig(0, PDPServiceWriteMode::kAlways, true, 4));
    EXPECT_EQ(service("ip1")->config->getDictionary("Setup")->getString("apn"), "corp.example");
}

// Version 12 makes the service due for a rewrite even under kWhenNeeded. The rewrite brings it to
// version 20 and does not carry the preferences marker over.
TEST_F(PDPServiceEntryTest, AnAlteredOldServiceLosesItsMarkerWhenRewritten) {
    ASSERT_TRUE(writeServiceEntryToSystemConfig(0, PDPServiceWriteMode::kWhenNeeded, true, 4));
    overwrite(service("ip1")->id, Value::dictionary({{"Version", Value(12)},
                                                     {"SettingsHaveBeenAlteredByPreferences", Value(true)}}));
    ASSERT_TRUE(writeServiceEntryToSystemConfig(0, PDPServiceWriteMode::kWhenNeeded, true, 4));
    auto config = service("ip1")->config;
    EXPECT_FALSE(config->contains("SettingsHaveBeenAlteredByPreferences"));
    EXPECT_EQ(config->getInt("Version"), 20);
}

// The first write stores a Setup and proxies, so their absence at the end shows that the last
// write removed them.
TEST_F(PDPServiceEntryTest, AUnitWithoutApnLosesItsSetupAndItsProxies) {
    ASSERT_TRUE(writeServiceEntryToSystemConfig(0, PDPServiceWriteMode::kWhenNeeded, true, 4));
    // The records go in two steps. Without the profile record "second" moves up to entry 0, and
    // once the carrier bundle map is empty too, no record is left for unit 0.
    sources().profile.clear();
    ASSERT_TRUE(config().reconfigure(4, true));  // entry 0 is now "second"
    sources().cb.clear();
    ASSERT_TRUE(config().reconfigure(4, true));
    // kAlways makes the write happen whatever the state of the service stored above.
    ASSERT_TRUE(writeServiceEntryToSystemConfig(0, PDPServiceWriteMode::kAlways, true, 4));
    auto s = service("ip1");
    EXPECT_FALSE(s->config->contains("Setup"));
    EXPECT_FALSE(s->proxies);
    EXPECT_TRUE(logged("There were no APN settings for 0, so clear config"));
}

// Runs three writes on the same service: technology 8 takes the proxies from the carrier's
// identifier list, 4 takes them from the APN, and 8 with an identifier that has none removes them.
TEST_F(PDPServiceEntryTest, OnCdmaTheSelectedAccessIdentifierBringsTheFirstUnitsProxies) {
    // In the device root's preferences: no carrier file stays loaded for the tests that follow.
    const Value nais = Value::array(
        {Value::dictionary({{"ProxyConfiguration", Value::dictionary({{"HTTPProxy", Value("nai.example")}})}})});
    // Both values are needed for the case: the switch that allows the selection and the list to
    // select from. They are set before the write, which looks them up while it runs.
    kestros::prefs::setValue("AllowNAISelection", Value(true), kCarrierBundleDomain, "mobile", kestros::prefs::kAnyHost);
    kestros::prefs::setValue("nais", nais, kCarrierBundleDomain, "mobile", kestros::prefs::kAnyHost);
    kestros::prefs::synchronize(kCarrierBundleDomain, "mobile", kestros::prefs::kAnyHost);

    ASSERT_TRUE(writeServiceEntryToSystemConfig(0, PDPServiceWriteMode::kAlways, true, 8));
    auto s = service("ip1");
    ASSERT_TRUE(s && s->proxies);
    EXPECT_EQ(s->proxies->getString("HTTPProxy"), "nai.example");
    // Off CDMA the context keeps its own APN's proxies.
    ASSERT_TRUE(writeServiceEntryToSystemConfig(0, PDPServiceWriteMode::kAlways, true, 4));
    s = service("ip1");
    ASSERT_TRUE(s && s->proxies);
    EXPECT_EQ(s->proxies->getString("HTTPProxy"), "proxy.example");
    // An identifier without proxies takes the APN's away too: the protocol goes.
    kestros::prefs::setValue("nais", Value::array({Value::dictionary({{"Realm", Value("nai.example")}})}),
                             kCarrierBundleDomain, "mobile", kestros::prefs::kAnyHost);
    kestros::prefs::synchronize(kCarrierBundleDomain, "mobile", kestros::prefs::kAnyHost);
    // The service held "proxy.example" after the previous write, so a missing protocol now means
    // that it was taken away and not merely never written.
    ASSERT_TRUE(writeServiceEntryToSystemConfig(0, PDPServiceWriteMode::kAlways, true, 8));
    s = service("ip1");
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->proxies);
}

// Makes one preferences operation fail per case and expects the writer to return false and leave
// no service for unit 0.
TEST_F(PDPServiceEntryTest, FailuresWriteNothing) {
    // The count is how many failures are armed in a row. For kLock and kSetConfiguration two are
    // armed, so a single repeated attempt would fail as well.
    struct Case {
        NetworkPreferences::Operation op;
        int times;
    } cases[] = {{NetworkPreferences::Operation::kLock, 2}, {NetworkPreferences::Operation::kOpen, 1},
                 {NetworkPreferences::Operation::kCommit, 1}, {NetworkPreferences::Operation::kSetConfiguration, 2}};
    for (const Case& c : cases) {
        for (int i = 0; i < c.times; ++i) NetworkPreferences::failNext(c.op);
        EXPECT_FALSE(writeServiceEntryToSystemConfig(0, PDPServiceWriteMode::kAlways, true, 4)) << static_cast<int>(c.op);
        // No write in this test succeeds, so the service must still be missing after each case. A
        // partial write from one case would also show up in the cases after it.
        EXPECT_FALSE(service("ip1")) << static_cast<int>(c.op);
        // Drops failures that the write did not use up, so that the next case starts with its own
        // alone.
        NetworkPreferences::clearFailures();
    }
    // The log is checked once after the loop, for the lock, commit and configuration cases. The
    // open case is checked by its return value and the missing service.
    EXPECT_TRUE(logged("Unable to lock PVNPreferencesLock"));
    EXPECT_TRUE(logged("PVNPreferencesCommitChanges failed with"));
    EXPECT_TRUE(logged("PVNNetworkInterfaceSetConfiguration failed with"));
}

}  // namespace
}  // namespace kpdptest
