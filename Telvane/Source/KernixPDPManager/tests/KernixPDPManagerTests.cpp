/*
 * Exercises the manager that brings a PDP interface up and down per address family and publishes
 * its addresses, DNS servers and availability to the dynamic store. A scripted platform replaces
 * the helper, the carrier values and the counters and passes store writes on to a process-wide
 * store, from which the fixture reads them back. The configuration must exist before a manager is
 * made, and managers are created on first use. IPv6 runs asynchronously: a session report is put
 * into the store, and draining the queue lets the manager handle it before anything is checked.
 * The threading tests use one-shot platform hooks to start a teardown from a second thread in the
 * middle of that handling.
 */
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "QRM/Modules/Data/DataContextEvents.h"
#include "QRM/Modules/Data/PDPContexts.h"
#include "Telvane/Source/Controllers/WirelessTechnologyList.h"
#include "Telvane/Source/KernixPDPManager/KernixPDPManager.h"
#include "Telvane/Source/KernixPDPManager/tests/KernixTestSupport.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/net/DynamicStore.h"

namespace kpdptest {
namespace {

using kestros::net::DynamicStore;

// The helper, counters, carrier values and flags as a test scripts them; the store, the
// preferences and the sessions are the stand-ins'.
struct FakePlatform : PDPHostPlatform {
    // The defaults describe a platform on which everything works. A nonzero upError or downError
    // is what the helper returns as its error, and the fail switches make one service refuse.
    bool helper = true;
    int32_t upError = 0;
    int32_t downError = 0;
    bool failStore = false;
    bool failSession = false;
    bool failRank = false;
    std::vector<std::string> helperCalls;
    std::map<std::string, Value> carrier;
    std::optional<std::string> dns[2];
    std::optional<Counters> counters;
    std::map<std::string, uint32_t> flags;
    // Collects every key a test has touched, removals included, so that TearDown can clear the
    // shared store.
    std::set<std::string> written;
    // Counts accepted setMultiple calls and not keys, which lets a test show that an unchanged
    // value causes no write.
    int storeWrites = 0;
    std::vector<std::pair<std::string, bool>> ranks;

    bool helperAvailable() override { return helper; }
    int32_t configureInterfaceUp(int32_t unit, uint32_t local, uint32_t peer, int32_t mtu) override {
        char text[64];
        std::snprintf(text, sizeof text, "up %d %08x %08x %d", unit, ntohl(local), ntohl(peer), mtu);
        helperCalls.push_back(text);
        return upError;
    }
    int32_t configureInterfaceDown(int32_t unit, uint32_t address) override {
        char text[64];
        std::snprintf(text, sizeof text, "down %d %08x", unit, ntohl(address));
        helperCalls.push_back(text);
        return downError;
    }
    std::optional<Counters> interfaceCounters(const std::string& name) override {
        return name == "pdp_ip0" ? counters : std::nullopt;
    }
    std::optional<Value> carrierValue(const std::string& key) override {
        auto it = carrier.find(key);
        return it == carrier.end() ? std::nullopt : std::optional<Value>(it->second);
    }
    std::optional<std::string> dnsOverride(int which) override { return dns[which]; }
    // A refused attempt is recorded as well, so the length of ranks is the number of attempts, not
    // of successes.
    bool setPrimaryRank(const std::string& id, bool rankDefault) override {
        ranks.emplace_back(id, rankDefault);
        return !failRank;
    }
    // Runs when an IPv6 entity is about to be written, before the write, without the manager's lock.
    std::function<void()> duringIPv6Publish;
    // Three steps in a fixed order: bookkeeping under storeMutex, then the hook, then the real
    // write. The hook has to run with the mutex released, because it waits for a thread that may
    // itself be writing to the store.
    bool setMultiple(const std::map<std::string, Value>& set, const std::vector<std::string>& remove) override {
        std::function<void()> hook;
        {
            // The data queue's teardown and the main queue's publishing may write at once.
            std::lock_guard lock(storeMutex);
            if (failStore) return false;
            ++storeWrites;
            for (const auto& [k, v] : set) written.insert(k);
            for (const auto& k : remove) written.insert(k);
            // With the leading slash, a key matches when its last component is the IPv6 entity,
            // whatever the service ID before it.
            const std::string suffix = std::string("/") + pvn::kEntIPv6;
            for (const auto& [k, v] : set) {
                // Taking the hook out with exchange makes it fire once; writes caused by the hook
                // itself, or coming later, pass straight through.
                if (k.size() >= suffix.size() && k.compare(k.size() - suffix.size(), suffix.size(), suffix) == 0)
                    hook = std::exchange(duringIPv6Publish, nullptr);
            }
        }
        if (hook) hook();
        return PDPHostPlatform::setMultiple(set, remove);
    }
    std::mutex storeMutex;
    std::unique_ptr<IPv6ConfigSession> createIPv6Session(const std::string& name, const Value& options) override {
        if (failSession) return nullptr;
        return PDPHostPlatform::createIPv6Session(name, options);
    }
    // Runs inside the address walk, where the kernel is asked for the flags.
    std::function<void()> duringFlags;
    uint32_t ipv6AddressFlags(const std::string&, const QRMPacketAddress& a) override {
        // The hook is cleared before it is called, so an address walk that follows does not run it
        // again. An address without a scripted entry has flags 0, which makes it a stable one.
        if (auto hook = std::exchange(duringFlags, nullptr)) hook();
        auto it = flags.find(a.ipAddressToString());
        return it == flags.end() ? 0 : it->second;
    }
};

class KernixPDPManagerTest : public KernixTest {
protected:
    // The platform and the Internet record have to be in place before config() and before the
    // first manager, because both are consulted from construction onwards.
    void SetUp() override {
        KernixTest::SetUp();
        platform_ = std::make_shared<FakePlatform>();
        PDPHostPlatform::setForTesting(platform_);
        sources().cb[1] = record(APNInfo::kCB, "internet", 0);
        config();
    }
    // Managers go first and the queue is drained next, so that work they left behind cannot put a
    // key back after the keys have been removed.
    void TearDown() override {
        managers_.clear();
        drain();
        // The store stand-in is process-wide: leave nothing for the next test.
        for (const auto& k : platform_->written) DynamicStore::removeValue(k);
        PDPHostPlatform::setForTesting(nullptr);
        KernixTest::TearDown();
    }
    // Creates the managers up to the requested unit, so asking for unit 1 also makes unit 0, and
    // the first constructor argument is true for unit 0 alone. References stay valid while the
    // vector grows, because it holds pointers, but not after managers_.clear(). The unit must not
    // be negative.
    KernixPDPManager& manager(int32_t unit = 0) {
        while (managers_.size() <= static_cast<size_t>(unit)) {
            int32_t u = static_cast<int32_t>(managers_.size());
            managers_.push_back(std::make_unique<KernixPDPManager>(u == 0, u));
        }
        return *managers_[unit];
    }
    // Reads what is published and not what the manager remembers. No service ID and no entity both
    // give an empty result, and the call creates the manager if there is none yet.
    std::optional<Value> entity(const char* name, int32_t unit = 0) {
        auto id = manager(unit).copyServiceID();
        if (!id) return std::nullopt;
        return platform_->copyValue(makeServiceEntityKey(pvn::kDomainState, *id, name));
    }
    // An absent DNS entity and one with an empty list look the same here; tests that need the
    // difference ask entity() for the DNS entry itself.
    std::vector<std::string> servers(int32_t unit = 0) {
        std::vector<std::string> out;
        if (auto d = entity(pvn::kEntDNS, unit)) {
            for (const Value& v : (*d)[pvn::kPropServerAddresses].elements()) out.push_back(v.stringValue());
        }
        return out;
    }
    // Replaces the whole DNS entity of unit 0 behind the manager's back, as if other servers were
    // already published. The write bypasses the platform, so the key is noted by hand for the
    // cleanup.
    void putServers(std::vector<std::string> list) {
        kestros::plist::Array a;
        for (auto& s : list) a.append(Value(s));
        auto id = manager().copyServiceID();
        std::string key = makeServiceEntityKey(pvn::kDomainState, *id, pvn::kEntDNS);
        platform_->written.insert(key);
        DynamicStore::setValue(key, Value::dictionary({{pvn::kPropServerAddresses, std::move(a).freeze()}}));
    }
    // Works on unit 0. Reason 0 is an ordinary bring-up, as opposed to kResumeReason, which keeps
    // the earlier MTU.
    bool online4(const char* ip = "10.0.0.2", const char* d1 = "8.8.8.8", const char* d2 = "8.8.4.4", int32_t reason = 0) {
        return manager().goOnline(QRMPacketAddress(ip), QRMPacketAddress(d1), QRMPacketAddress(d2),
                                  kDataConnectionFamilyIPv4, reason);
    }
    // What the IP configuration session reports for pdp_ip0.
    void sessionReports(const std::optional<Value>& ipv6) {
        std::string key = kestros::net::DynamicStoreKeyCreateNetworkInterfaceEntity(pvn::kDomainState, "pdp_ip0",
                                                                                   "IPConfigurationSession");
        platform_->written.insert(key);
        // Without IPv6 information the key is still written, with an unrelated entry. The manager
        // thus sees a report that lacks the IPv6 dictionary, not a key that has disappeared.
        if (ipv6) DynamicStore::setValue(key, Value::dictionary({{pvn::kEntIPv6, *ipv6}}));
        else DynamicStore::setValue(key, Value::dictionary({{"Other", Value(1)}}));
        drain();
    }
    // Leaving out the prefix omits the property altogether, which is not the same as a prefix of
    // 0. A given prefix becomes an array of one element, however many addresses there are.
    static Value ipv6Info(std::vector<std::string> addresses, std::optional<int> prefix) {
        kestros::plist::Array a;
        for (auto& s : addresses) a.append(Value(s));
        kestros::plist::Dictionary d;
        d.set(pvn::kPropAddresses, std::move(a).freeze());
        if (prefix) d.set(pvn::kPropPrefixLength, Value::array({Value(*prefix)}));
        return std::move(d).freeze();
    }

    std::shared_ptr<FakePlatform> platform_;
    std::vector<std::unique_ptr<KernixPDPManager>> managers_;
};

TEST_F(KernixPDPManagerTest, EachUnitFindsItsOwnServiceAndInterface) {
    auto id0 = manager(0).copyServiceID();
    auto id1 = manager(1).copyServiceID();
    ASSERT_TRUE(id0 && id1);
    EXPECT_NE(*id0, *id1);
    EXPECT_EQ(manager(0).getInterfaceName(), "pdp_ip0");
    EXPECT_EQ(manager(1).getInterfaceName(), "pdp_ip1");
    EXPECT_TRUE(logged("Created PDP manager for unit 1"));
    EXPECT_EQ(manager(0).getInterfaceStatus(), QRMPDPManager::kUnknown);
    EXPECT_EQ(manager(0).getState(kDataConnectionFamilyIPv4), PDPInterfaceModel::kOffline);
    std::string name;
    // A negative unit is refused and the name stays empty, so a caller that ignores the result
    // does not get a plausible interface name.
    EXPECT_FALSE(makePdpInterfaceName(-1, name));
    EXPECT_TRUE(name.empty());
}

TEST_F(KernixPDPManagerTest, IPv4OnlinePublishesTheInterfaceAndOfflineTakesItBack) {
    manager();
    // Clears whatever creating the manager may have asked of the helper, so the exact comparison
    // below covers the bring-up alone.
    platform_->helperCalls.clear();
    ASSERT_TRUE(online4());
    ASSERT_EQ(platform_->helperCalls, std::vector<std::string>{"up 0 0a000002 0a000002 1450"});
    auto v4 = entity(pvn::kEntIPv4);
    ASSERT_TRUE(v4);
    EXPECT_EQ((*v4)[pvn::kPropAddresses][size_t(0)].stringValue(), "10.0.0.2");
    EXPECT_EQ(v4->getString(pvn::kPropRouter), "10.0.0.2");
    EXPECT_EQ((*v4)[pvn::kPropSubnetMasks][size_t(0)].stringValue(), "255.255.255.255");
    EXPECT_EQ(v4->getString(pvn::kPropInterfaceName), "pdp_ip0");
    EXPECT_EQ(v4->getString("NetworkSignature"), "Cellular WAN: pdp_ip0");
    EXPECT_EQ(servers(), (std::vector<std::string>{"8.8.8.8", "8.8.4.4"}));
    EXPECT_EQ(manager().getIPAddress(kDataConnectionFamilyIPv4).ipAddressToString(), "10.0.0.2");

    // Already online: true, nothing brought up again.
    EXPECT_TRUE(online4("10.0.0.9"));
    EXPECT_EQ(platform_->helperCalls.size(), 1u);
    EXPECT_TRUE(logged("Cannot go online, Error reason = "));

    // The IPv6 servers stay when IPv4 goes; the entity goes with the last server.
    putServers({"8.8.8.8", "2001:db8::53", "8.8.4.4"});
    manager().goOffline(kDataConnectionFamilyIPv4);
    EXPECT_EQ(platform_->helperCalls.back(), "down 0 0a000002");
    EXPECT_FALSE(entity(pvn::kEntIPv4));
    // Servers are filtered by family and not by position: the two IPv4 servers around the IPv6 one
    // go, and the IPv6 one stays.
    EXPECT_EQ(servers(), std::vector<std::string>{"2001:db8::53"});
    EXPECT_EQ(manager().getState(kDataConnectionFamilyIPv4), PDPInterfaceModel::kOffline);
    EXPECT_TRUE(manager().getIPAddress(kDataConnectionFamilyIPv4).isIPAddressEmpty());
    putServers({"8.8.8.8"});
    manager().goOffline(kDataConnectionFamilyIPv4);
    EXPECT_TRUE(logged("Unit 0 already offline for IPfamily 1"));
    EXPECT_FALSE(entity(pvn::kEntDNS));
}

// IPv6 servers are already published in every case, so the expected lists show how the two
// families are merged as well as which IPv4 servers are picked.
TEST_F(KernixPDPManagerTest, DnsServersFollowTheOverridesTheFallbackAndTheCarrierOrder) {
    struct Case {
        const char* name;
        bool prefer;
        const char* d1;
        const char* d2;
        std::optional<std::string> override1;
        const char* fallback;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"prefer primary", true, "1.1.1.1", "2.2.2.2", std::nullopt, "", {"1.1.1.1", "2001:db8::a", "2.2.2.2", "2001:db8::b"}},
        {"plain order", false, "1.1.1.1", "2.2.2.2", std::nullopt, "", {"1.1.1.1", "2.2.2.2", "2001:db8::a", "2001:db8::b"}},
        {"zero never published", false, "0.0.0.0", "2.2.2.2", std::nullopt, "", {"2.2.2.2", "2001:db8::a", "2001:db8::b"}},
        {"carrier fallback", false, "0.0.0.0", "0.0.0.0", std::nullopt, "9.9.9.9", {"9.9.9.9", "2001:db8::a", "2001:db8::b"}},
        {"command-line override", false, "1.1.1.1", "2.2.2.2", std::string("5.5.5.5"), "", {"5.5.5.5", "2.2.2.2", "2001:db8::a", "2001:db8::b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform_->carrier["PreferPrimaryDNS"] = Value(c.prefer);
        platform_->carrier["FallbackDNSAddress"] = Value(c.fallback);
        platform_->dns[0] = c.override1;
        manager();
        putServers({"2001:db8::a", "2001:db8::b"});
        ASSERT_TRUE(online4("10.0.0.2", c.d1, c.d2));
        EXPECT_EQ(servers(), c.expected);
        // DNS refreshes whatever the record's state and keeps the same rules.
        EXPECT_TRUE(manager().refreshDNS(kDataConnectionFamilyIPv4, QRMPacketAddress(c.d1), QRMPacketAddress(c.d2)));
        // An equal list after the refresh shows that the IPv4 servers are replaced and not added a
        // second time.
        EXPECT_EQ(servers(), c.expected);
        // The next case needs a manager that is offline, or its goOnline would return early.
        // putServers({}) then creates that manager and empties the list left by this case.
        managers_.clear();
        putServers({});
    }
}

TEST_F(KernixPDPManagerTest, WithoutDnsOnlyApnsThatAllowItComeUp) {
    manager();
    platform_->helperCalls.clear();
    EXPECT_FALSE(online4("10.0.0.2", "", ""));
    EXPECT_TRUE(logged("Empty DNS Servers list is not allowed for Unit 0"));
    // The servers are judged after the interface is up, so the refusal has to undo the bring-up:
    // the helper sees an up followed by a down for the same address, and nothing of IPv4 stays
    // published.
    EXPECT_EQ(platform_->helperCalls, (std::vector<std::string>{"up 0 0a000002 0a000002 1450", "down 0 0a000002"}));
    EXPECT_EQ(manager().getState(kDataConnectionFamilyIPv4), PDPInterfaceModel::kOffline);
    EXPECT_FALSE(entity(pvn::kEntIPv4));

    managers_.clear();
    // AllowNoDNS is part of the APN record, so the list has to be rebuilt by force before a new
    // manager can see it.
    sources().cb[1] = apn::fromDictionary(
        APNInfo::kCB, Value::dictionary({{"apn", Value("internet")}, {"AllowNoDNS", Value(1)}}), 0);
    config().reconfigure(4, true);
    ASSERT_TRUE(KernixPDPManager::allowNoDNS(0));
    EXPECT_TRUE(online4("10.0.0.2", "", ""));
    EXPECT_TRUE(servers().empty());
    // The DNS entity exists although its list is empty; servers() alone could not tell this from
    // an entity that was not written.
    ASSERT_TRUE(entity(pvn::kEntDNS));
}

TEST_F(KernixPDPManagerTest, MtuComesFromTheFirstCarrierItemOfTheCurrentTechnology) {
    auto item = [](int64_t size, int64_t mask) {
        return Value::dictionary({{"size", Value(size)}, {"technology-mask", Value(mask)}});
    };
    struct Case {
        const char* name;
        std::optional<Value> mtu;
        int32_t dataMode;
        int32_t expected;
    };
    // Items are tried in order, and the first with a matching mask and a usable size wins. kLTE
    // matches bit 8, so {1300, mask 0} is passed over and {1400, mask 8} gives 1400. Bit 4 counts
    // in data mode 13 but not under kLTE. Where nothing fits, or the size is 65535, the result is
    // 1450.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, kLTE, 1450},
        {"empty", Value::array({}), kLTE, 1450},
        {"LTE item", Value::array({item(1400, 8)}), kLTE, 1400},
        {"mask 0 skipped", Value::array({item(1300, 0), item(1400, 8)}), kLTE, 1400},
        {"eHRPD bit outside eHRPD", Value::array({item(1300, 4)}), kLTE, 1450},
        {"eHRPD bit in eHRPD", Value::array({item(1300, 4)}), 13, 1300},
        {"not a dictionary skipped", Value::array({Value("x"), item(1400, 8)}), kLTE, 1400},
        {"65535 is too big", Value::array({item(65535, 8)}), kLTE, 1450},
        {"1 is allowed", Value::array({item(1, 8)}), kLTE, 1},
        {"other technology", Value::array({item(1400, 1)}), kLTE, 1450},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An absent value has to be erased, or the list of the previous case would still answer.
        // applyAPNChange then makes the manager determine the MTU again, so one manager can serve
        // all cases.
        if (c.mtu) platform_->carrier["MTU"] = *c.mtu;
        else platform_->carrier.erase("MTU");
        manager().applyAPNChange(false, true, c.dataMode);
        EXPECT_EQ(manager().getMTU(), c.expected);
    }
}

// The service entry follows the manager's own data mode, not the configuration's last technology
// (a change the configuration skips as compatible would leave that behind).
TEST_F(KernixPDPManagerTest, TheServiceEntryIsWrittenForTheManagersOwnTechnology) {
    config().reconfigure(4, true);
    ASSERT_EQ(config().getLastTechnology(), 4u);
    // Data mode 10 gives the mask 8 while the configuration's last technology was 4. The two
    // differ on purpose, so the log line shows which one the service entry was written for.
    manager().applyAPNChange(false, true, 10);  // a CDMA data mode
    EXPECT_EQ(manager().technologyMask(), 8u);
    EXPECT_TRUE(logged("pdp0, technology " + describeTechnologyMask(8)));
    EXPECT_FALSE(logged("pdp0, technology " + describeTechnologyMask(4)));
}

TEST_F(KernixPDPManagerTest, AResumeKeepsTheMtuOfTheLastBringUp) {
    platform_->carrier["MTU"] = Value::array({Value::dictionary({{"size", Value(1400)}, {"technology-mask", Value(8)}})});
    manager().applyAPNChange(false, true, kLTE);
    ASSERT_TRUE(online4());
    manager().goOffline(kDataConnectionFamilyIPv4);
    // The carrier value changes from 1400 to 1200 while the interface is down. The resume must
    // still use 1400, the MTU of the last bring-up, and the ordinary bring-up after it reads the
    // carrier again and gets 1200.
    platform_->carrier["MTU"] = Value::array({Value::dictionary({{"size", Value(1200)}, {"technology-mask", Value(8)}})});
    ASSERT_TRUE(online4("10.0.0.2", "8.8.8.8", "8.8.4.4", KernixPDPManager::kResumeReason));
    EXPECT_EQ(platform_->helperCalls.back(), "up 0 0a000002 0a000002 1400");
    manager().goOffline(kDataConnectionFamilyIPv4);
    ASSERT_TRUE(online4());
    EXPECT_EQ(platform_->helperCalls.back(), "up 0 0a000002 0a000002 1200");
}

TEST_F(KernixPDPManagerTest, HelperFailuresLeaveTheRecordInAKnownState) {
    manager();
    // Without a helper the bring-up ends early with its own message; a helper that returns an
    // error gives the generic bring-up message instead. In both cases goOnline returns false.
    platform_->helper = false;
    EXPECT_FALSE(online4());
    EXPECT_TRUE(logged("Unable to create Telvane Helper. Cannot go online"));

    platform_->helper = true;
    platform_->upError = 5;
    EXPECT_FALSE(online4());
    EXPECT_TRUE(logged("Error bringup interface for unit 0 for IPfamily 1"));
    EXPECT_EQ(manager().getState(kDataConnectionFamilyIPv4), PDPInterfaceModel::kOffline);
    EXPECT_FALSE(entity(pvn::kEntIPv4));

    // A failed bring-down is an error that the successful cleanup then ends.
    platform_->upError = 0;
    ASSERT_TRUE(online4());
    platform_->downError = 3;
    manager().goOffline(kDataConnectionFamilyIPv4);
    EXPECT_TRUE(logged("unable to bring down interface: 0 for IPfamily 1"));
    // The error text outlasts the error state: cleanup brings the record to offline, but the cause
    // can still be read afterwards.
    EXPECT_EQ(manager().getLastErrorText(), "unable to bring down interface: 0 for IPfamily 1");
    EXPECT_EQ(manager().getState(kDataConnectionFamilyIPv4), PDPInterfaceModel::kOffline);

    // An empty IPv4 address from the network is refused, never a stop of the process.
    EXPECT_FALSE(manager().goOnline(QRMPacketAddress(), QRMPacketAddress(), QRMPacketAddress(),
                                    kDataConnectionFamilyIPv4, 0));
}

// Each source keeps its latest vote, and the interface is available when no stored vote is false.
// A false data vote therefore outweighs a true roaming vote until the data source itself changes
// its vote.
TEST_F(KernixPDPManagerTest, AvailabilityIsTheConjunctionOfEverySourceAndIsWrittenOnlyOnChange) {
    auto available = [&]() -> std::optional<bool> {
        auto e = entity(pvn::kEntTelvane);
        if (!e) return std::nullopt;
        return e->getBool(pvn::kPropAvailable);
    };
    manager().setInterfaceAvailability(false, InterfaceAvailabilitySource::kDataEnabled);
    EXPECT_EQ(available(), false);
    EXPECT_EQ(manager().getInterfaceStatus(), QRMPDPManager::kNotAvailable);
    manager().setInterfaceAvailability(true, InterfaceAvailabilitySource::kRoaming);
    EXPECT_EQ(available(), false);
    EXPECT_TRUE(logged("map for pdp:0 {  (kDataEnabled:0) (kRoaming:1) } "));
    // kUnknown is never stored and cannot outvote a stored source.
    manager().setInterfaceAvailability(true, InterfaceAvailabilitySource::kUnknown);
    EXPECT_EQ(available(), false);
    manager().setInterfaceAvailability(true, InterfaceAvailabilitySource::kDataEnabled);
    EXPECT_EQ(available(), true);
    EXPECT_TRUE(manager().isInterfaceAvailable());

    // Throttling is a new source voting true. The votes combined were true already, so the result
    // is the same and the store must not be written.
    int writes = platform_->storeWrites;
    manager().setInterfaceAvailability(true, InterfaceAvailabilitySource::kThrottling);
    EXPECT_EQ(platform_->storeWrites, writes);
    EXPECT_TRUE(logged("returning value 0"));

    // The protocol family merges into the entity and is carried by later availability writes.
    manager().setProtocolAvailability(kDataProtocolFamilyIPv4v6, nullptr);
    // The value is a bit mask of families, IPv4 1 | IPv6 2 = 3. It shares the entity with the
    // availability flag, so a write of either has to carry the other along.
    EXPECT_EQ(entity(pvn::kEntTelvane)->getInt(pvn::kPropAvailableProtocols), 3);
    EXPECT_EQ(available(), true);
    EXPECT_TRUE(logged("(reason unknown)"));
    manager().setInterfaceAvailability(false, InterfaceAvailabilitySource::kAirplaneMode);
    EXPECT_EQ(entity(pvn::kEntTelvane)->getInt(pvn::kPropAvailableProtocols), 3);
    EXPECT_EQ(available(), false);
}

// The wanted rank is remembered when the platform accepted it. The first false fails and is tried
// again, the third call repeats an applied value and is skipped, and true is a change: three
// attempts for four calls.
TEST_F(KernixPDPManagerTest, TheRankIsAppliedOnceAndRetriedWhileItDidNotTake) {
    platform_->failRank = true;
    manager().setRankDefault(false);
    platform_->failRank = false;
    manager().setRankDefault(false);
    manager().setRankDefault(false);
    manager().setRankDefault(true);
    ASSERT_EQ(platform_->ranks.size(), 3u);
    EXPECT_FALSE(platform_->ranks[1].second);
    EXPECT_TRUE(platform_->ranks[2].second);
    EXPECT_TRUE(logged("0: Setting interface to PrimaryRankDefault"));
    manager().dump();
    EXPECT_TRUE(logged("fRankDefault: true"));
}

// Results are differences from the baseline of resetStatistics: 15 - 10 = 5 and 26 - 20 = 6
// packets, 1500 - 1000 = 500 bytes down. Bytes up pass the 32-bit limit, 0x100000010 - 0xFFFFFFF0
// = 0x20, which works as the counters are held in 64 bits.
TEST_F(KernixPDPManagerTest, StatisticsCountFromTheBaselineAcrossTheWrap) {
    platform_->counters = PDPHostPlatform::Counters{10, 20, 0xFFFFFFF0ull, 1000};
    manager().resetStatistics();
    platform_->counters = PDPHostPlatform::Counters{15, 26, 0x100000010ull, 1500};
    KernixPDPManager::Statistics s;
    EXPECT_EQ(manager().getStatistics(s), 0);
    EXPECT_EQ(s.uplinkPackets, 5u);
    EXPECT_EQ(s.downlinkPackets, 6u);
    EXPECT_EQ(s.uplinkBytes, 0x20u);
    EXPECT_EQ(s.downlinkBytes, 500u);
    // Without counters the call still returns 0 and overwrites the caller's structure, so the 0x20
    // of the previous query does not linger.
    platform_->counters.reset();
    EXPECT_EQ(manager().getStatistics(s), 0);
    EXPECT_EQ(s.uplinkBytes, 0u);
}

TEST_F(KernixPDPManagerTest, AStoreRestartRepublishesOnlyTheFamiliesThatAreOnline) {
    ASSERT_TRUE(online4());
    auto id = manager().copyServiceID();
    // Removing the entries directly imitates a store that lost its contents. The manager is not
    // told until the notification, and republishes from its own record, so the same two servers
    // come back.
    for (const char* e : {pvn::kEntIPv4, pvn::kEntDNS}) DynamicStore::removeValue(makeServiceEntityKey(pvn::kDomainState, *id, e));
    KernixPDPManager::notifyDynamicStoreRestart();
    drain();
    EXPECT_TRUE(entity(pvn::kEntIPv4));
    EXPECT_FALSE(entity(pvn::kEntIPv6));
    EXPECT_EQ(servers(), (std::vector<std::string>{"8.8.8.8", "8.8.4.4"}));
    EXPECT_TRUE(logged("Setting the IPv4 and DNS addresses in PVNDynamicStore"));
    EXPECT_FALSE(logged("Setting the IPv6 and DNS addresses in PVNDynamicStore"));
}

TEST_F(KernixPDPManagerTest, IPv6UsesTheLastStableAddressAndAddsTheRouterOfItsPrefix) {
    // Each entry holds the unit, the address passed with the event and the address read back from
    // the manager. The two addresses being equal shows that the record was set before the event
    // was fired.
    std::vector<std::string> fired;
    auto connection = event::data::IPv6ServiceUp.connect([&](int32_t unit, const QRMPacketAddress& address) {
        // A subscriber may call straight back into the manager: the event is fired unlocked.
        manager().setProtocolAvailability(kDataProtocolFamilyIPv6, "test");
        fired.push_back(std::to_string(unit) + " " + address.ipAddressToString() + " " +
                        manager().getIPAddress(kDataConnectionFamilyIPv6).ipAddressToString());
    });
    // Bit 0x80 marks an address as temporary, so ::1 and ::3 are temporary while ::2 and ::5 are
    // stable. The last stable one, ::5, is the address to be used.
    platform_->flags = {{"2001:db8:1:2::1", 0x80}, {"2001:db8:1:2::3", 0x80}};
    manager();
    putServers({"8.8.8.8"});
    // With an empty address the bring-up succeeds as soon as the session exists. The address
    // follows later in the session's report, and that is when the family is published.
    ASSERT_TRUE(manager().goOnline(QRMPacketAddress(), QRMPacketAddress("2001:db8::53"), QRMPacketAddress(),
                                   kDataConnectionFamilyIPv6, 0));
    EXPECT_TRUE(manager().hasIPv6Session());
    // A second bring-up while the first session has no address keeps that session.
    ASSERT_TRUE(manager().goOnline(QRMPacketAddress(), QRMPacketAddress(), QRMPacketAddress(), kDataConnectionFamilyIPv6, 0));

    auto addressChanges = [] {
        size_t n = 0;
        for (const auto& r : kestros::metrics::recorder().submissions()) {
            if (r.metricId == 524367 && r.name == "TelvaneIPAddressChange") ++n;
        }
        return n;
    };
    // The recorder may already hold submissions, so the test compares with a count taken before
    // the report and not with zero.
    const size_t changesBefore = addressChanges();
    sessionReports(ipv6Info({"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2::3", "2001:db8:1:2::5"}, 64));
    ASSERT_EQ(fired, std::vector<std::string>{"0 2001:db8:1:2::5 2001:db8:1:2::5"});
    auto v6 = entity(pvn::kEntIPv6);
    ASSERT_TRUE(v6);
    // The router is the address cut to its prefix: 64 bits of 2001:db8:1:2::5 leave
    // 2001:db8:1:2::.
    EXPECT_EQ(v6->getString(pvn::kPropRouter), "2001:db8:1:2::");
    // The server came with the first goOnline. The second one passed none and must not have wiped
    // it.
    EXPECT_EQ(servers(), (std::vector<std::string>{"2001:db8::53", "8.8.8.8"}));
    EXPECT_EQ(manager().getRecord(kDataConnectionFamilyIPv6).fIpAddress.getPrefixLength(), 64);
    EXPECT_EQ(loggedCount("IPv6 address change counted"), 1u);
    EXPECT_EQ(addressChanges(), changesBefore + 1);

    // A notification that repeats the same report changes nothing.
    manager().ipv6ServiceChanged();
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_EQ(addressChanges(), changesBefore + 1) << "no metric for an unchanged report";
    EXPECT_TRUE(logged("Nothing is changed for IPv6 Service Information for Unit 0, ignore"));

    // Only temporary addresses: the first is used, nothing fired; no prefix means a /128 router.
    sessionReports(ipv6Info({"2001:db8:1:2::1", "2001:db8:1:2::3"}, std::nullopt));
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_TRUE(logged("Unit 0 is online for IPv6 with IP address 2001:db8:1:2::1(temmporary only)"));
    // Without a prefix length all 128 bits count, so the router equals the address itself.
    EXPECT_EQ(entity(pvn::kEntIPv6)->getString(pvn::kPropRouter), "2001:db8:1:2::1");

    // No IPv6 dictionary: the family goes down and its entries go.
    sessionReports(std::nullopt);
    EXPECT_TRUE(logged("No kPVNEntNetIPv6 key in IPv6 Service Information for Unit 0"));
    EXPECT_FALSE(manager().hasIPv6Session());
    EXPECT_FALSE(entity(pvn::kEntIPv6));
    // The IPv6 server leaves with its family, while the IPv4 server that was there before is
    // untouched.
    EXPECT_EQ(servers(), std::vector<std::string>{"8.8.8.8"});
    EXPECT_EQ(manager().getState(kDataConnectionFamilyIPv6), PDPInterfaceModel::kOffline);
    EXPECT_FALSE(manager().refreshIPv6Service());
    // The subscriber refers to local variables of this test, so it must be disconnected before
    // they go out of scope.
    connection.disconnect();
}

TEST_F(KernixPDPManagerTest, AnIPv6SessionThatCannotBeMadeFailsTheBringUp) {
    platform_->failSession = true;
    // No session means no bring-up: goOnline returns false at once and does not wait for a report.
    // The second attempt succeeds on the same manager, so the failure leaves nothing behind that
    // blocks it.
    EXPECT_FALSE(manager().goOnline(QRMPacketAddress("2001:db8::9"), QRMPacketAddress(), QRMPacketAddress(),
                                    kDataConnectionFamilyIPv6, 0));
    EXPECT_TRUE(logged("Failed to create IPv6 service 0"));
    EXPECT_TRUE(logged("Error bringup interface for unit 0 for IPfamily 2"));
    platform_->failSession = false;
    ASSERT_TRUE(manager().goOnline(QRMPacketAddress("2001:db8::9"), QRMPacketAddress(), QRMPacketAddress(),
                                   kDataConnectionFamilyIPv6, 0));
    // The manual address given to the session is what it reports first.
    drain();
    // 255 is what the log shows for an address whose prefix length was not set.
    EXPECT_TRUE(logged("IPv6 service 0 is going up with address 2001:db8::9/255"));
    EXPECT_EQ(manager().getIPAddress(kDataConnectionFamilyIPv6).ipAddressToString(), "2001:db8::9");
    EXPECT_TRUE(manager().refreshIPv6Service());
    manager().goOffline(kDataConnectionFamilyIPv6);
    EXPECT_FALSE(manager().hasIPv6Session());
}

// The data queue takes IPv6 down while the store's change is being handled on the main queue.
TEST_F(KernixPDPManagerTest, AnIPv6TeardownDuringTheAddressWalkIsNotUndone) {
    manager();
    putServers({"8.8.8.8"});
    ASSERT_TRUE(manager().goOnline(QRMPacketAddress(), QRMPacketAddress("2001:db8::53"), QRMPacketAddress(),
                                   kDataConnectionFamilyIPv6, 0));
    sessionReports(ipv6Info({"2001:db8:1:2::5"}, 64));
    ASSERT_EQ(manager().getState(kDataConnectionFamilyIPv6), PDPInterfaceModel::kOnline);

    std::thread offline;
    std::atomic<bool> wentOffline{false};
    // The hook starts the teardown while the manager is walking the addresses. The wait is limited
    // to 50 × 10 ms: if the walk holds the manager's lock, goOffline cannot finish until the hook
    // returns, and an unlimited wait would hang.
    platform_->duringFlags = [&] {
        offline = std::thread([&] {
            manager().goOffline(kDataConnectionFamilyIPv6);
            wentOffline = true;
        });
        // Time for the teardown to finish if the walk let it in; held off, it waits for the walk.
        for (int i = 0; i < 50 && !wentOffline; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    // The address differs from the ::5 already handled; an identical report would be ignored
    // before the walk and the hook would not run.
    sessionReports(ipv6Info({"2001:db8:1:2::7"}, 64));
    // A joinable thread proves that the hook really ran. Joining before the checks makes sure that
    // the teardown has finished.
    ASSERT_TRUE(offline.joinable());
    offline.join();
    drain();
    EXPECT_FALSE(manager().hasIPv6Session());
    EXPECT_EQ(manager().getState(kDataConnectionFamilyIPv6), PDPInterfaceModel::kOffline);
    EXPECT_EQ(manager().getIPAddress(kDataConnectionFamilyIPv6).ipAddressToString(), "0.0.0.0");
    EXPECT_FALSE(entity(pvn::kEntIPv6)) << "published again after the teardown";
    // A store restart republishes only what is online: nothing of IPv6 comes back.
    KernixPDPManager::notifyDynamicStoreRestart();
    drain();
    EXPECT_FALSE(entity(pvn::kEntIPv6));
}

// Down and up again with the same address: the new session's reports are its own, whatever the
// ended session's handling was doing meanwhile.
TEST_F(KernixPDPManagerTest, AnIPv6ReUpWithTheSameAddressAfterATeardownIsTheNewSessionsOwn) {
    std::vector<std::string> fired;
    auto connection = event::data::IPv6ServiceUp.connect(
        [&](int32_t unit, const QRMPacketAddress& address) { fired.push_back(std::to_string(unit) + " " + address.ipAddressToString()); });
    QRMPacketAddress address("2001:db8:1:2::7");
    // The session's report includes the prefix length it was given, so 64 is set here to make the
    // second session report exactly the dictionary below.
    address.setPrefixLength(64);
    // What a session given that address reports.
    const Value given = Value::dictionary({{pvn::kPropConfigMethod, Value(pvn::kValConfigMethodManual)},
                                           {pvn::kPropAddresses, Value::array({Value("2001:db8:1:2::7")})},
                                           {pvn::kPropPrefixLength, Value::array({Value(64)})}});
    // Gives an empty string when the entity is absent and when its address list is absent or
    // empty, so one comparison covers all forms of nothing being published.
    auto publishedAddress = [&]() -> std::string {
        auto v6 = entity(pvn::kEntIPv6);
        if (!v6 || !(*v6)[pvn::kPropAddresses].isArray() || (*v6)[pvn::kPropAddresses].size() == 0) return "";
        return (*v6)[pvn::kPropAddresses][0].stringValue();
    };
    manager();
    putServers({"8.8.8.8"});

    // The first session's report arrives while the data queue takes it down.
    ASSERT_TRUE(manager().goOnline(QRMPacketAddress(), QRMPacketAddress("2001:db8::53"), QRMPacketAddress(),
                                   kDataConnectionFamilyIPv6, 0));
    std::thread offline;
    std::atomic<bool> wentOffline{false};
    // Same interleaving as in the test before: the teardown begins during the walk over the first
    // session's report, and the bounded wait lets the walk go on if it holds the lock.
    platform_->duringFlags = [&] {
        offline = std::thread([&] {
            manager().goOffline(kDataConnectionFamilyIPv6);
            wentOffline = true;
        });
        // Time for the teardown to finish if the walk let it in; held off, it waits for the walk.
        for (int i = 0; i < 50 && !wentOffline; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    sessionReports(given);
    ASSERT_TRUE(offline.joinable());
    offline.join();
    drain();
    ASSERT_FALSE(manager().hasIPv6Session());
    ASSERT_EQ(publishedAddress(), "");

    // Its successor reports the same dictionary: news for it, not a repeat of the ended session's.
    fired.clear();
    // Given a manual address, the new session reports by itself, so draining is enough. If the
    // last handled report were remembered across sessions, this equal one would be dropped as
    // unchanged and the address would stay unpublished.
    ASSERT_TRUE(manager().goOnline(address, QRMPacketAddress("2001:db8::53"), QRMPacketAddress(),
                                   kDataConnectionFamilyIPv6, 0));
    drain();
    EXPECT_EQ(publishedAddress(), "2001:db8:1:2::7") << "the new session's address was never published";
    EXPECT_EQ(fired, std::vector<std::string>{"0 2001:db8:1:2::7"});

    // Down and up again while a change of the running session is being published: only the new
    // session's handling announces the address and sets the record.
    fired.clear();
    std::thread downAndUp;
    // This hook sits later than the other one, between the decision to publish and the write. By
    // the time the write goes through, the session it belongs to has ended, so the handler has to
    // check again before it fires the event or sets the record.
    platform_->duringIPv6Publish = [&] {
        downAndUp = std::thread([&] {
            manager().goOffline(kDataConnectionFamilyIPv6);
            EXPECT_TRUE(manager().goOnline(address, QRMPacketAddress("2001:db8::53"), QRMPacketAddress(),
                                           kDataConnectionFamilyIPv6, 0));
        });
        // The session ends while this write is under way; its withdraw waits for the write.
        while (manager().hasIPv6Session()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // The address is the same, but this dictionary lacks the configuration method, so it differs
    // from the last report and counts as a change.
    sessionReports(ipv6Info({"2001:db8:1:2::7"}, 64));
    ASSERT_TRUE(downAndUp.joinable());
    downAndUp.join();
    // The second thread also brought up a new session, whose report may still be queued. Only
    // after the drain does the single event show that the new session announced the address and
    // the ended one did not.
    drain();
    EXPECT_EQ(fired, std::vector<std::string>{"0 2001:db8:1:2::7"}) << "announced for the ended session too";
    EXPECT_TRUE(logged("IPv6 service 0 went down while its change was handled, ignore"));
    EXPECT_TRUE(manager().hasIPv6Session());
    EXPECT_EQ(manager().getState(kDataConnectionFamilyIPv6), PDPInterfaceModel::kOnline);
    EXPECT_EQ(manager().getIPAddress(kDataConnectionFamilyIPv6).ipAddressToString(), "2001:db8:1:2::7");
    EXPECT_EQ(publishedAddress(), "2001:db8:1:2::7");
    connection.disconnect();
}

// Records change under the manager's lock: readers on another thread see whole values.
TEST_F(KernixPDPManagerTest, RecordsAreReadWholeWhileTheDataQueueChangesThem) {
    // Creates the manager before the reader starts. Otherwise both threads could find managers_
    // empty and change the vector at the same time.
    manager();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            std::string a = manager().getIPAddress(kDataConnectionFamilyIPv4).ipAddressToString();
            // These are the three complete values the record can have: offline, and the two
            // addresses used below. Any other text would be a read of a half-changed address.
            EXPECT_TRUE(a == "0.0.0.0" || a == "10.0.0.2" || a == "10.0.0.3") << a;
            (void)manager().getRecord(kDataConnectionFamilyIPv4);
        }
    });
    for (int i = 0; i < 20; ++i) {
        online4(i % 2 ? "10.0.0.2" : "10.0.0.3");
        manager().goOffline(kDataConnectionFamilyIPv4);
    }
    // The flag and the fixture are used by the reader, so it is stopped and joined before the test
    // returns.
    stop = true;
    reader.join();
}

}  // namespace
}  // namespace kpdptest
