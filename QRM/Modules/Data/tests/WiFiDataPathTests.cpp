// The Wi-Fi data path end to end inside the daemon's data service: the real controller and
// driver, each context's tunnel over the in-process simulated ePDG.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "QRM/Modules/Data/DataCollocation.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataiRatController.h"
#include "QRM/Modules/Data/IWLANDataContext.h"
#include "QRM/Modules/Data/TechDataDriver.h"
#include "QRM/Modules/Data/WiFiKeepAliveController.h"
#include "QRM/Modules/Data/WiFiDataEvents.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Modules/Data/tests/DataTestSupport.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "kestros/kx/Epdg.h"
#include "kestros/kx/KX.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/net/HostResolver.h"
#include "kestros/net/WiFiManagerClient.h"

using kestros::kx::Epdg;
using kestros::kx::EpdgScript;
using kestros::net::HostResolver;
using kestros::plist::Value;
using namespace std::chrono_literals;

namespace {

constexpr const char* kImsi = "310260123456789";
constexpr const char* kImpi = "310260123456789@ims.mnc260.mcc310.3gppnetwork.org";

class WiFiDataPathTest : public datatest::DataServiceTest {
protected:
    bool withTunnel() const override { return false; }
    void SetUp() override {
        TechDataDriver::setSubscriberSource([] { return TechSubscriber{true, kImsi, "310", "26", kImpi}; });
        DataServiceTest::SetUp();
        kestros::kx::resetForTests();
        Epdg::shared().setScript(script());
        HostResolver::setTable({{"epdg.epc.mnc026.mcc310.pub.3gppnetwork.org", {{"2001:db8::10", "192.0.2.10"}, 0ms, 0}}});
        kestros::net::WiFiManagerClient::setDeviceAttached("en0", true);
        // The collocations the data service makes when the radio module starts it.
        fillDataCollocationRegistry(2, false, controller().getQueue());
        deregister_ = event::data::controlServiceOnLowPowerModeTransistion.connect(
            [this](bool deregister) { deregisterRequests_.push_back(deregister); });
        drain();
    }
    void TearDown() override {
        deregister_.disconnect();
        controller().setConnectionActive(kDataConnectionMaskAll, false, kDataProtocolFamilyAny, "test end");
        drain();
        DataServiceTest::TearDown();
        HostResolver::clearTable();
        kestros::kx::resetForTests();
        TechDataDriver::setSubscriberSource(nullptr);
    }
    virtual EpdgScript script() const { return EpdgScript(); }

    TechDataDriver& driver() { return *controller().getTechDataDriver_sync(); }
    IWLANDataContext& tunnel(int32_t pdp) { return *driver().getTunnel(pdp); }
    bool up(int32_t pdp) { return context(pdp).getDataContextState() == kDataContextStateActive; }
    void activateInternet() {
        controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyAny, "test");
        drain();
    }
    void activateIms() {
        controller().setConnectionActive(1u << kDataConnectionIM, true, kDataProtocolFamilyAny, "ims");
        drain();
    }
    // Runs f on the tunnel's queue.
    template <typename F>
    void onQueue(F&& f) {
        controller().getQueue()->sync(std::forward<F>(f));
    }
    // The tunnel is online with its collocation for the family.
    bool online(int32_t pdp, int32_t family) {
        bool on = false;
        onQueue([&] { on = family == kDataProtocolFamilyIPv4 ? tunnel(pdp).fActivatedV4 : tunnel(pdp).fActivatedV6; });
        return on;
    }

    std::vector<bool> deregisterRequests_;
    boost::signals2::scoped_connection deregister_;
    std::vector<Value> policies(int64_t order) {
        std::vector<Value> out;
        const Value state = kestros::kx::copyState();
        for (const Value& p : state["Policies"].elements())
            if (p.getInt("Order") == order) out.push_back(p);
        return out;
    }
};

TEST_F(WiFiDataPathTest, ActivationBuildsTheTunnelWithAddressesDnsAndPolicies) {
    activateInternet();
    ASSERT_TRUE(up(0));
    Value state = kestros::kx::copyState();
    ASSERT_EQ(state["Sessions"].size(), 1u);
    EXPECT_EQ(state["Sessions"][0].getString("Status"), "kKXIPSecNotifyIKEStatusConnected");
    EXPECT_NE(state["Sessions"][0].getInt("ChildSA").value_or(0), 0);
    // The held IPv4 address of the ePDG name, not the first (IPv6) one.
    EXPECT_EQ(state["Sessions"][0]["IKE"].getString("RemoteAddress"), "192.0.2.10");
    const Value* vif = nullptr;
    for (const Value& v : state["Interfaces"].elements())
        if (v.getString("Name") == tunnel(0).getInterfaceName()) vif = &v;
    ASSERT_TRUE(vif);
    EXPECT_EQ((*vif)["Addresses"][0].getString("Address"), "10.64.0.2");
    EXPECT_EQ((*vif)["DNSServers"].getString(0), "10.64.0.53");
    EXPECT_EQ(vif->getInt("MTU"), 50000);
    EXPECT_EQ(vif->getString("DelegateInterface"), "en0");
    ASSERT_EQ(policies(10).size(), 1u);
    EXPECT_EQ(policies(10)[0]["Conditions"][0].getString("Address"), "192.0.2.10");
    EXPECT_EQ(policies(10)[0]["Result"].getString("Result"), "Skip");
    ASSERT_EQ(policies(100).size(), 1u);
    EXPECT_EQ(policies(100)[0]["Result"].getString("TunnelInterface"), tunnel(0).getInterfaceName());
    EXPECT_TRUE(logged("tech active"));
    EXPECT_TRUE(logged("All Conditions met"));
}

TEST_F(WiFiDataPathTest, IdentityIsFilledButNeverLogged) {
    activateInternet();
    ASSERT_TRUE(up(0));
    EXPECT_TRUE(logged("replacement result (1:0:1:1)"));
    EXPECT_TRUE(logged("fIkeData value is"));
    EXPECT_FALSE(logged(kImsi));
    EXPECT_FALSE(logged("310260123456789@"));
    EXPECT_EQ(kestros::kx::copyState()["Sessions"][0]["IKE"].getString("LocalIdentifier"), "<masked>");
}

TEST_F(WiFiDataPathTest, WifiLossEndsTheSessionAndTheConnectionGoesDown) {
    activateInternet();
    ASSERT_TRUE(up(0));
    kestros::net::WiFiManagerClient::setDeviceAttached("en0", false);
    drain();
    EXPECT_FALSE(up(0));
    EXPECT_EQ(tunnel(0).getLastError(), kIWLANErrorWifiLost);
    EXPECT_EQ(kestros::kx::copyState()["Sessions"].size(), 0u);
    EXPECT_TRUE(policies(10).empty()) << "the released policies were applied away";
}

TEST_F(WiFiDataPathTest, DropByTheEpdgAfterConnectTakesTheConnectionDown) {
    activateInternet();
    ASSERT_TRUE(up(0));
    EXPECT_EQ(Epdg::shared().drop(2001), 1u);
    drain();
    EXPECT_FALSE(up(0));
    EXPECT_EQ(tunnel(0).getLastError(), 2001);
}

TEST_F(WiFiDataPathTest, DeactivationOnRequestInvalidatesTheSession) {
    activateInternet();
    ASSERT_TRUE(up(0));
    controller().setConnectionActive(kDataConnectionMaskInternet, false, kDataProtocolFamilyAny, "done");
    drain();
    EXPECT_FALSE(up(0));
    EXPECT_EQ(kestros::kx::copyState()["Sessions"].size(), 0u);
    EXPECT_TRUE(logged("tech deactivated"));
}

// Each platform failure of the set-up ends the activation with its error, never "tech active".
TEST_F(WiFiDataPathTest, PlatformFailuresFailTheActivationWithTheirCode) {
    struct Case {
        const char* failing;
        int32_t error;
    } cases[] = {
        {"AddAddress", kIWLANErrorBringOnline},
        {"SetDNSServers", kIWLANErrorBringOnline},
        {"PolicyAdd", kIWLANErrorBringOnline},
        {"PolicyApply", kIWLANErrorBringOnline},
        {"SessionCreate", kIWLANErrorStartFailed},
        {"StartConnection", kIWLANErrorStartFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        kestros::kx::failNext(c.failing);
        activateInternet();
        EXPECT_FALSE(up(0));
        EXPECT_EQ(tunnel(0).getLastError(), c.error);
        EXPECT_EQ(kestros::kx::copyState()["Sessions"].size(), 0u);
        controller().setConnectionActive(kDataConnectionMaskInternet, false, kDataProtocolFamilyAny, "next");
        drain();
        kestros::kx::resetForTests();
        Epdg::shared().setScript(script());
    }
    EXPECT_FALSE(logged("tech active"));
}

class RejectingEpdgTest : public WiFiDataPathTest {
protected:
    EpdgScript script() const override {
        EpdgScript s;
        s.outcome = EpdgScript::Outcome::Reject;
        s.rejectReason = 2014;
        return s;
    }
};

TEST_F(RejectingEpdgTest, RejectReachesTheDataServiceAs2014) {
    activateInternet();
    EXPECT_FALSE(up(0));
    EXPECT_EQ(tunnel(0).getLastError(), 2014);
    // The Internet connection hears the ePDG's own reason.
    EXPECT_TRUE(logged("with 2014"));
    EXPECT_TRUE(logged("tech activate fail"));
    EXPECT_FALSE(logged(kImsi));
}

class SilentEpdgTest : public WiFiDataPathTest {
protected:
    EpdgScript script() const override {
        EpdgScript s;
        s.outcome = EpdgScript::Outcome::Silent;
        return s;
    }
};

TEST_F(SilentEpdgTest, ReleasingTheKeepAliveSchedulerClearsItsBitAndWakeOnWifi) {
    WiFiKeepAliveController& ka = *driver().getKeepAliveController();
    ka.startKeepAlive(0);
    ka.startKeepAlive(1);
    ka.stopKeepAlive(0);
    EXPECT_TRUE(ka.isWakeOnWifiEnabled());
    ka.releaseScheduler(1);
    EXPECT_FALSE(ka.isKeepAliveActive(1));
    EXPECT_FALSE(ka.isWakeOnWifiEnabled());
    EXPECT_FALSE(kestros::net::WiFiManagerClient::isWakeOnWirelessEnabled("en0"));
}

TEST_F(WiFiDataPathTest, LowPowerWithoutWakeOnWifiKeepsTheImsTunnelAsksForDeregistrationAndCompletesOnce) {
    activateIms();
    activateInternet();
    ASSERT_TRUE(up(0));
    ASSERT_TRUE(up(1));
    int calls = 0;
    std::optional<bool> result;
    onQueue([&] {
        driver().enterLowPower([&](bool ok) {
            ++calls;
            result = ok;
        });
    });
    drain();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, true);
    // Nothing can take the IMS tunnel over: it stays and IMS de-registers instead.
    EXPECT_EQ(tunnel(1).getLastError(), kIWLANErrorLowPower);
    EXPECT_TRUE(up(1));
    EXPECT_EQ(deregisterRequests_, std::vector<bool>{true});
    EXPECT_TRUE(logged("Not possible to handover, tell SD to de-register"));
    // Only IMS has low-power work; the Internet tunnel is left alone.
    EXPECT_TRUE(up(0));
    EXPECT_EQ(tunnel(0).getLastError(), 0);
    onQueue([&] { driver().exitLowPower(); });
    drain();
    EXPECT_EQ(deregisterRequests_, (std::vector<bool>{true, false}));
    EXPECT_TRUE(logged("notifify SD to exit low power mode"));
}

TEST_F(WiFiDataPathTest, ReplacedOrAbandonedLowPowerCompletesWithFalse) {
    EpdgScript s;
    s.outcome = EpdgScript::Outcome::Silent;
    Epdg::shared().setScript(s);
    activateIms();  // connecting, never answered: low power has work for it
    std::vector<bool> results;
    controller().getQueue()->sync([&] {
        driver().enterLowPower([&](bool ok) { results.push_back(ok); });
        driver().enterLowPower([&](bool ok) { results.push_back(ok); });
        driver().exitLowPower();
    });
    drain();
    EXPECT_EQ(results, (std::vector<bool>{false, false}));
}

TEST_F(WiFiDataPathTest, KeepAliveProbesTheEpdgAndGrowsTheInterval) {
    activateInternet();
    ASSERT_TRUE(up(0));
    WiFiKeepAliveController& ka = *driver().getKeepAliveController();
    ASSERT_TRUE(ka.isKeepAliveActive(0));
    EXPECT_TRUE(kestros::net::WiFiManagerClient::isWakeOnWirelessEnabled("en0"));
    auto manager = ka.manager(0);
    EXPECT_EQ(manager->maximumInterval(), 3600s);
    std::vector<int32_t> fired;
    auto c = event::data::TechKeepAlive.connect([&](int32_t id) { fired.push_back(id); });
    advance(60s);
    c.disconnect();
    EXPECT_EQ(fired, std::vector<int32_t>{0});
    EXPECT_EQ(manager->interval(), 120s) << "the ePDG answered the probe";
    EXPECT_EQ(kestros::kx::copyState()["Sessions"][0].getInt("DPDProbes"), 1);
}

TEST_F(WiFiDataPathTest, HeldEpdgAddressServesOnlyTheNameItWasResolvedFor) {
    const std::string a = "epdg.epc.mnc026.mcc310.pub.3gppnetwork.org";
    HostResolver::setTable({{a, {{"2001:db8::10", "192.0.2.10"}, 0ms, 0}}, {"sos.example", {{"198.51.100.1"}, 0ms, 0}}});
    bool waiting0 = false, waiting1 = false, waiting2 = false;
    std::optional<std::string> first, second, other;
    const uint64_t starts = HostResolver::startCount();
    controller().getQueue()->sync([&] {
        first = driver().getResolvedAddress(a, 0, true, waiting0);
        second = driver().getResolvedAddress(a, 1, true, waiting1);
    });
    EXPECT_TRUE(waiting0);
    EXPECT_TRUE(waiting1);
    EXPECT_EQ(HostResolver::startCount(), starts + 1) << "two contexts, one resolution";
    drain();
    EXPECT_EQ(driver().getHeldePDGAddress(), "192.0.2.10");
    controller().getQueue()->sync([&] {
        second = driver().getResolvedAddress(a, 1, true, waiting1);
        other = driver().getResolvedAddress("sos.example", 1, true, waiting2);
    });
    EXPECT_EQ(second, "192.0.2.10");
    EXPECT_FALSE(waiting1);
    EXPECT_EQ(other, std::nullopt) << "another name never gets the held address";
    EXPECT_TRUE(waiting2);
    drain();
    EXPECT_EQ(driver().getHeldePDGAddress(), "198.51.100.1");
}

TEST_F(WiFiDataPathTest, UnresolvableEpdgFailsTheActivationWith505) {
    HostResolver::setTable({});
    activateInternet();
    EXPECT_FALSE(up(0));
    EXPECT_EQ(tunnel(0).getLastError(), kIWLANErrorResolveFailed);
}

class DualStackEpdgTest : public WiFiDataPathTest {
protected:
    EpdgScript script() const override {
        EpdgScript s;
        s.ipv6Address = "2001:db8:5::1";
        s.ipv6Netmask = "ffff:ffff:ffff:ffff::";
        return s;
    }
};

TEST_F(DualStackEpdgTest, ADualStackTunnelCompletesWhenItsIpv6InterfaceIsUp) {
    activateIms();
    ASSERT_TRUE(up(1));
    EXPECT_TRUE(logged("IPv6 Interface is up with address"));
    EXPECT_FALSE(logged("fIPv6ConfigTimer timer fired"));
    EXPECT_TRUE(online(1, kDataProtocolFamilyIPv4));
    EXPECT_TRUE(online(1, kDataProtocolFamilyIPv6));
    bool transitional = true;
    onQueue([&] {
        tunnel(1).ipv6ServiceUp("2001:db8:5::2");
        transitional = tunnel(1).isTransitionalState();
    });
    EXPECT_TRUE(logged("IPv6 has configured or fIPv6ConfigTimer has been triggered already"));
    EXPECT_FALSE(transitional);
    EXPECT_NE(tunnel(1).getIPAddress(kDataProtocolFamilyIPv6), "2001:db8:5::2") << "a late report changes nothing";
}

class V6OnlyEpdgTest : public WiFiDataPathTest {
protected:
    EpdgScript script() const override {
        EpdgScript s;
        s.ipv4Address.clear();
        s.ipv6Address = "2001:db8:5::1";
        s.ipv6Netmask = "ffff:ffff:ffff:ffff::";
        s.dns = {"2001:db8::53"};
        return s;
    }
};

TEST_F(V6OnlyEpdgTest, OnlyAnUnrequestedFamilyAssignedAlwaysReportsTheFailure) {
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "v4 only");
    drain();
    EXPECT_FALSE(up(0));
    EXPECT_EQ(tunnel(0).getLastError(), kIWLANErrorFamilyMissing);
    EXPECT_TRUE(logged("tech activate fail"));
    EXPECT_EQ(kestros::kx::copyState()["Sessions"].size(), 0u);
}

TEST_F(V6OnlyEpdgTest, Ipv6AddressKeepsTheAssignedPrefixAndNoIpv4IsReported) {
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv6, "v6");
    drain();
    ASSERT_TRUE(up(0));
    const std::string v6 = tunnel(0).getIPAddress(kDataProtocolFamilyIPv6);
    EXPECT_EQ(v6.rfind("2001:db8:5:0:", 0), 0u) << v6;
    EXPECT_EQ(tunnel(0).getIPAddress(kDataProtocolFamilyIPv4), "");
}

TEST_F(WiFiDataPathTest, ARequiredFamilyOnAConnectedTunnelNeedsOnlyItself) {
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "v4");
    drain();
    ASSERT_TRUE(up(0));
    bool ok = false;
    controller().getQueue()->sync([&] { ok = tunnel(0).activate(kDataProtocolFamilyIPv4, "again", false); });
    EXPECT_TRUE(ok) << "IPv4 is up; IPv6 is not asked for";
    controller().getQueue()->sync([&] { ok = tunnel(0).activate(kDataProtocolFamilyIPv6, "v6", false); });
    EXPECT_FALSE(ok);
}

TEST_F(WiFiDataPathTest, CellularAssertionIsHeldWhileAnyContextStillActivates) {
    controller().getQueue()->sync([&] {
        EXPECT_TRUE(driver().reportActivatingCheckFirst(0, kDataContextBB)) << "first: initial contact";
        EXPECT_FALSE(driver().reportActivatingCheckFirst(1, kDataContextBB));
        EXPECT_TRUE(driver().holdsIWLanOverCellularAssertion());
        driver().clearActivating(0);
        EXPECT_TRUE(driver().holdsIWLanOverCellularAssertion()) << "context 1 still rides on cellular";
        driver().clearActivating(1);
        EXPECT_FALSE(driver().holdsIWLanOverCellularAssertion());
        EXPECT_TRUE(driver().reportActivatingCheckFirst(0, kDataContextTech));
        EXPECT_FALSE(driver().holdsIWLanOverCellularAssertion()) << "over Wi-Fi no cellular data is needed";
        driver().clearActivating(0);
        driver().clearActivating(7);  // out of range: logged, nothing changes
    });
}

TEST_F(WiFiDataPathTest, ActivationBringsTheFamiliesOnlineWithTheCollocationAndDeactivationTakesThemOffline) {
    activateInternet();
    ASSERT_TRUE(up(0));
    EXPECT_TRUE(online(0, kDataProtocolFamilyIPv4));
    auto collocation = getDataCollocation(0);
    ASSERT_TRUE(collocation);
    EXPECT_EQ(collocation->getActiveFamilies() & kDataProtocolFamilyIPv4, kDataProtocolFamilyIPv4);
    controller().setConnectionActive(kDataConnectionMaskInternet, false, kDataProtocolFamilyAny, "done");
    drain();
    EXPECT_FALSE(up(0));
    EXPECT_FALSE(online(0, kDataProtocolFamilyIPv4));
    EXPECT_TRUE(logged("tech deactivated"));
}

TEST_F(WiFiDataPathTest, SuspensionTakesTheFamiliesOfflineAndResumeBringsThemBack) {
    activateInternet();
    ASSERT_TRUE(up(0));
    // As the data settings reach it: through the context, not the tunnel.
    DataContextInterface& ctx = context(0);
    onQueue([&] { ctx.suspendDataContext(); });
    EXPECT_FALSE(online(0, kDataProtocolFamilyIPv4));
    EXPECT_TRUE(logged("iwlan suspend"));
    // The tunnel itself stays up while suspended.
    EXPECT_EQ(kestros::kx::copyState()["Sessions"].size(), 1u);
    EXPECT_TRUE(up(0));
    onQueue([&] { ctx.resumeDataContext(); });
    EXPECT_TRUE(online(0, kDataProtocolFamilyIPv4));
    EXPECT_TRUE(up(0));
}

TEST_F(WiFiDataPathTest, SuspendingATunnelThatIsNotUpDoesNothing) {
    EpdgScript s;
    s.outcome = EpdgScript::Outcome::Silent;
    Epdg::shared().setScript(s);
    activateInternet();  // connecting
    onQueue([&] { tunnel(0).suspendDataContext(); });
    EXPECT_FALSE(logged("iwlan suspend"));
}

TEST_F(WiFiDataPathTest, AHandoverIsPendedWhileTheTunnelActivates) {
    EpdgScript s;
    s.outcome = EpdgScript::Outcome::Silent;
    Epdg::shared().setScript(s);
    activateInternet();
    bool pended = false;
    onQueue([&] { pended = tunnel(0).shouldHandoverBePended(); });
    EXPECT_TRUE(pended);
    EXPECT_TRUE(logged("Can't handover while in kDataContextStateActivating"));
}

TEST_F(WiFiDataPathTest, AConnectedTunnelDoesNotPendAHandover) {
    activateInternet();
    ASSERT_TRUE(up(0));
    bool pended = true;
    onQueue([&] { pended = tunnel(0).shouldHandoverBePended(); });
    EXPECT_FALSE(pended);
}

TEST_F(WiFiDataPathTest, ContextPriorityFollowsWifiAndThePreferredLink) {
    activateIms();
    ASSERT_TRUE(up(1));
    uint32_t priority = 0;
    onQueue([&] { priority = tunnel(1).getContextPriority(); });
    EXPECT_EQ(priority, 10u) << "no advice from the coexistence service yet";
    DataConnection& ims = connection(kDataConnectionIM);
    onQueue([&] {
        ims.setForceContextType(true, kDataContextTech, false);
        priority = tunnel(1).getContextPriority();
        ims.setForceContextType(true, kDataContextUnknown, false);
    });
    EXPECT_EQ(priority, 12u);
    EXPECT_TRUE(logged("Same as forced link type, high priority"));
    // The coexistence service prefers Wi-Fi for voice.
    startLinkPreference(controller().getQueue());
    drain();
    auto advice = std::make_shared<IRatMessage>();
    advice->fAppType = kiRatTypeVoice;
    advice->fLinkeType = kDataContextTech;
    getiRatController()->handleiRatPrefNotification({advice});
    drain();
    onQueue([&] { priority = tunnel(1).getContextPriority(); });
    EXPECT_EQ(priority, 11u);
    EXPECT_TRUE(logged("Same as preferred link type, high priority"));
    onQueue([&] {
        tunnel(1).handleWifiAvailable(false, {});
        priority = tunnel(1).getContextPriority();
    });
    EXPECT_EQ(priority, 1u) << "without Wi-Fi whatever the preference";
}

TEST_F(WiFiDataPathTest, ExitFromLowPowerProbesTheTunnelWithoutIms) {
    activateInternet();
    ASSERT_TRUE(up(0));
    onQueue([&] { driver().exitLowPower(); });
    drain();
    EXPECT_TRUE(logged("dead peer detection answered"));
    EXPECT_TRUE(deregisterRequests_.empty()) << "no IMS connection to tell";
}

// Interface list changes while the Internet tunnel runs over en0.
struct InterfaceCase {
    const char* name;
    bool available;
    std::vector<std::string> names;
    bool staysUp;
    const char* activeAfter;
};

class WifiInterfaceTest : public WiFiDataPathTest, public ::testing::WithParamInterface<InterfaceCase> {};

TEST_P(WifiInterfaceTest, TheTunnelFollowsItsInterface) {
    const InterfaceCase& c = GetParam();
    activateInternet();
    ASSERT_TRUE(up(0));
    EXPECT_EQ(tunnel(0).getActiveInterfaceName(), "en0") << "the tunnel runs over the interface it was set up on";
    onQueue([&] { tunnel(0).handleWifiAvailable(c.available, c.names); });
    drain();
    EXPECT_EQ(up(0), c.staysUp);
    if (!c.staysUp) EXPECT_EQ(tunnel(0).getLastError(), kIWLANErrorWifiLost);
    std::string active;
    onQueue([&] { active = tunnel(0).getActiveInterfaceName(); });
    EXPECT_EQ(active, c.activeAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WifiInterfaceTest,
    ::testing::Values(InterfaceCase{"StillListed", true, {"en1", "en0"}, true, "en0"},
                      InterfaceCase{"WifiGone", false, {}, false, ""},
                      InterfaceCase{"InterfaceReplaced", true, {"en1"}, false, "en1"}),
    [](const ::testing::TestParamInfo<InterfaceCase>& info) { return std::string(info.param.name); });

// The index's other context, able (or not) to take a lost tunnel's families over.
class TakeOverCollocation final : public DataCollocationCommon {
public:
    explicit TakeOverCollocation(kestros::dispatch::QueuePtr parent) : DataCollocationCommon(1, "Test", std::move(parent)) {}
    bool handleDataContextNetworkDisconnect(int32_t families, DataCollocationObserver*) override {
        asked.push_back(families);
        return takesOver;
    }
    std::string getInterfaceName() const override { return "ipsec1"; }
    bool goOnline(DataCollocationObserver*, int32_t, bool) override { return goesOnline; }
    void goOffline(int32_t) override {}
    std::optional<DataCollocationStatistics> getStatistics() const override { return std::nullopt; }
    int32_t getisDataAttached() const override { return 1; }

    bool takesOver = true;
    bool goesOnline = true;
    std::vector<int32_t> asked;
};

class HandoverTest : public WiFiDataPathTest {
protected:
    void SetUp() override {
        WiFiDataPathTest::SetUp();
        other_ = std::make_shared<TakeOverCollocation>(controller().getQueue());
        onQueue([&] { tunnel(1).useCollocation(other_); });
    }
    void TearDown() override {
        WiFiDataPathTest::TearDown();
        other_.reset();
    }
    // The ePDG drops the IMS tunnel: the collocation is asked to hand it over.
    void loseImsNetwork() {
        activateIms();
        ASSERT_TRUE(up(1));
        ASSERT_EQ(Epdg::shared().drop(2001), 1u);
        drain();
        ASSERT_EQ(other_->asked.size(), 1u);
    }
    std::shared_ptr<TakeOverCollocation> other_;
};

TEST_F(HandoverTest, ALostTunnelWaitsForTheOtherContextAndFinishesWhenItTookOver) {
    for (bool conflict : {false, true}) {
        SCOPED_TRACE(conflict ? "with conflict" : "without conflict");
        other_->asked.clear();
        loseImsNetwork();
        EXPECT_TRUE(up(1)) << "the connections stay until the hand-over is done";
        onQueue([&] { tunnel(1).handOverToOther(kDataProtocolFamilyIPv4v6, conflict); });
        drain();
        EXPECT_FALSE(up(1));
        EXPECT_TRUE(logged("Finish the deactivation on kDataProtocolFamilyIPv4v6"));
        EXPECT_EQ(logged("context switch over"), conflict);
        onQueue([&] { EXPECT_FALSE(tunnel(1).isSwitchOverPending(kDataProtocolFamilyAny)); });
    }
}

TEST_F(HandoverTest, AHandoverWithoutAPendingFamilyChangesNothing) {
    activateIms();
    ASSERT_TRUE(up(1));
    onQueue([&] {
        tunnel(1).handOverToOther(kDataProtocolFamilyIPv4v6, true);
        tunnel(1).handOverToOtherFailed(kDataProtocolFamilyIPv4v6);
    });
    drain();
    EXPECT_TRUE(up(1));
    EXPECT_TRUE(logged("Handover is done on kDataProtocolFamilyIPv4v6 with conflict"));
    EXPECT_FALSE(logged("context switch over"));
}

TEST_F(HandoverTest, AFailedHandoverAfterLossEndsTheSession) {
    loseImsNetwork();
    onQueue([&] { tunnel(1).handOverToOtherFailed(kDataProtocolFamilyIPv4v6); });
    drain();
    EXPECT_FALSE(up(1));
    EXPECT_EQ(tunnel(1).getLastError(), 2001);
    EXPECT_TRUE(deregisterRequests_.empty());
}

TEST_F(HandoverTest, AFailedHandoverInLowPowerKeepsTheTunnelAndStillCompletesTheCycle) {
    activateIms();
    ASSERT_TRUE(up(1));
    std::vector<bool> results;
    onQueue([&] { driver().enterLowPower([&](bool ok) { results.push_back(ok); }); });
    drain();
    ASSERT_EQ(other_->asked.size(), 1u) << "low power without wake on Wi-Fi is a network loss";
    EXPECT_TRUE(results.empty()) << "the cycle waits for the hand-over";
    onQueue([&] { tunnel(1).handOverToOtherFailed(kDataProtocolFamilyIPv4v6); });
    drain();
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_EQ(deregisterRequests_, std::vector<bool>{true});
    EXPECT_TRUE(up(1));
    EXPECT_TRUE(logged("Handover failed, tell SD to de-register"));
}

TEST_F(HandoverTest, ADoneHandoverInLowPowerCompletesTheCycle) {
    activateIms();
    ASSERT_TRUE(up(1));
    std::vector<bool> results;
    onQueue([&] { driver().enterLowPower([&](bool ok) { results.push_back(ok); }); });
    drain();
    onQueue([&] { tunnel(1).handOverToOther(kDataProtocolFamilyIPv4v6, false); });
    drain();
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_FALSE(up(1));
}

// An ordinary switch-over of a running tunnel, as the data service starts it.
struct SwitchOverCase {
    const char* name;
    bool conflict;
    bool disconnectPreviousPath;
    bool staysUp;
};

class SwitchOverTest : public HandoverTest, public ::testing::WithParamInterface<SwitchOverCase> {};

TEST_P(SwitchOverTest, TheTunnelLosesItsPoliciesAndGoesAsTheRulesSay) {
    const SwitchOverCase& c = GetParam();
    setTechSettingsForTests(Value::dictionary({{"DisconnectPreviousPathWhenHandover", c.disconnectPreviousPath}}));
    activateIms();
    ASSERT_TRUE(up(1));
    ASSERT_FALSE(policies(100).empty());
    onQueue([&] {
        tunnel(1).setSwitchOverPending(kDataProtocolFamilyIPv4v6);
        tunnel(1).handOverToOther(kDataProtocolFamilyIPv4v6, c.conflict);
    });
    drain();
    EXPECT_TRUE(policies(100).empty()) << "traffic takes the other context's path";
    EXPECT_EQ(up(1), c.staysUp);
    EXPECT_EQ(logged("context switch over"), c.conflict);
    setTechSettingsForTests(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, SwitchOverTest,
                         ::testing::Values(SwitchOverCase{"Conflict", true, false, false},
                                           SwitchOverCase{"KeepsThePreviousPath", false, false, true},
                                           SwitchOverCase{"DisconnectsThePreviousPath", false, true, false}),
                         [](const ::testing::TestParamInfo<SwitchOverCase>& info) { return std::string(info.param.name); });

TEST_F(HandoverTest, AFailedResumeDeactivatesTheContext) {
    activateIms();
    ASSERT_TRUE(up(1));
    onQueue([&] { tunnel(1).suspendDataContext(); });
    other_->goesOnline = false;
    onQueue([&] { tunnel(1).resumeDataContext(); });
    drain();
    EXPECT_FALSE(up(1));
    EXPECT_TRUE(logged("Error bringing interface online for kDataProtocolFamilyIPv4"));
}

// The data service side of a second driver, to see what the driver hands over.
struct RecordingObserver : DataDriverObserver {
    explicit RecordingObserver(kestros::dispatch::QueuePtr q) : queue(std::move(q)) {}
    // Answers as a kind that was activating would: bring it up again when its settings moved.
    bool setDataSettingsForConnection(DataConnectionType type, const std::shared_ptr<DataSettings>& s) override {
        const bool moved = s && s != settings[type];
        settings[type] = s;
        return moved;
    }
    void pdpContextDownCheck() override {}
    kestros::dispatch::QueuePtr getQueue() const override { return queue; }
    bool isConnectionTypeSupported(DataConnectionType type) const override { return unsupported.count(type) == 0; }
    void reactivateConnection(DataConnectionType type) override { reactivated.push_back(type); }

    kestros::dispatch::QueuePtr queue;
    std::map<DataConnectionType, std::shared_ptr<DataSettings>> settings;
    std::set<DataConnectionType> unsupported;
    std::vector<DataConnectionType> reactivated;
};

TEST_F(WiFiDataPathTest, SetupHandsEachKindItsSettingsOnceAndReactivatesOnlyWhatMoved) {
    RecordingObserver observer(controller().getQueue());
    observer.unsupported = {kDataConnectionMMS};
    std::unique_ptr<TechDataDriver> second;
    onQueue([&] {
        second = std::make_unique<TechDataDriver>(observer, 2);
        second->refreshAllDataSettings(DataSettingsUpdateReason::kInitializeController);
    });
    drain();
    EXPECT_FALSE(observer.settings[kDataConnectionMMS]) << "a kind the data service does not offer gets none";
    EXPECT_TRUE(logged("kDataConnectionMMS is configured but not supported at this moment"));
    ASSERT_TRUE(observer.settings[kDataConnectionIM]);
    ASSERT_TRUE(observer.settings[kDataConnectionInternet]);
    EXPECT_EQ(observer.settings[kDataConnectionIM]->getPdpId(), 1);
    EXPECT_EQ(observer.settings[kDataConnectionInternet]->getPdpId(), 0);
    const size_t first = observer.reactivated.size();
    EXPECT_EQ(std::count(observer.reactivated.begin(), observer.reactivated.end(), kDataConnectionIM), 1);
    EXPECT_EQ(std::count(observer.reactivated.begin(), observer.reactivated.end(), kDataConnectionMMS), 0);
    EXPECT_EQ(second->getWiFiAppTypes(), (std::set<int32_t>{kiRatTypeData, kiRatTypeVoice}));
    onQueue([&] { second->refreshAllDataSettings(DataSettingsUpdateReason::kCarrierBundleChange); });
    drain();
    EXPECT_EQ(observer.reactivated.size(), first) << "nothing moved, nothing to bring up again";
    onQueue([&] {
        second->shutdown();
        second.reset();
    });
    drain();
}

// The carrier's preferred technology, at home and roaming.
struct PreferredModeCase {
    const char* name;
    Value policies;
    bool home;
    int32_t mode;
};

class PreferredModeTest : public WiFiDataPathTest, public ::testing::WithParamInterface<PreferredModeCase> {};

TEST_P(PreferredModeTest, CellularWhateverItsCaseGivesTwo) {
    const PreferredModeCase& c = GetParam();
    setTechSettingsForTests(Value::dictionary({{"iRatPolicies", c.policies}}));
    int32_t mode = -1;
    onQueue([&] {
        driver().setInHomeCountry(c.home);
        mode = driver().getHOPreferredMode();
        driver().setInHomeCountry(true);
    });
    EXPECT_EQ(mode, c.mode);
    setTechSettingsForTests(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreferredModeTest,
    ::testing::Values(
        PreferredModeCase{"HomeCellular", Value::dictionary({{"PreferredTechnology", "CeLLular"}}), true, 2},
        PreferredModeCase{"HomeWifi", Value::dictionary({{"PreferredTechnology", "WiFi"}}), true, 0},
        PreferredModeCase{"RoamingReadsItsOwnKey", Value::dictionary({{"PreferredTechnology", "cellular"}}), false, 0},
        PreferredModeCase{"RoamingCellular", Value::dictionary({{"PreferredTechnologyRoaming", "cellular"}}), false, 2},
        PreferredModeCase{"NoKey", Value::dictionary({}), true, 0}),
    [](const ::testing::TestParamInfo<PreferredModeCase>& info) { return std::string(info.param.name); });

TEST_F(WiFiDataPathTest, TheServedApplicationTypesAreSubscribedWithThePreferredLink) {
    startLinkPreference(controller().getQueue());
    drain();
    setTechSettingsForTests(Value::dictionary({{"iRatPolicies", Value::dictionary({{"PreferredTechnology", "cellular"}})}}));
    onQueue([&] { driver().refreshAllDataSettings(DataSettingsUpdateReason::kCarrierBundleChange); });
    drain();
    EXPECT_TRUE(logged("with app Types (0:2 1:2 )"));
    onQueue([&] { driver().addiRatAppTypes({kiRatTypeDrumvelCall}); });
    drain();
    EXPECT_TRUE(logged("with app Types (0:2 1:2 2:2 )"));
    onQueue([&] { driver().removeiRatAppTypes({kiRatTypeDrumvelCall, kiRatTypeVoice}); });
    drain();
    EXPECT_EQ(loggedCount("with app Types (0:2 1:2 )"), 2u) << "voice is still served by the Wi-Fi settings";
    setTechSettingsForTests(std::nullopt);
}

// The user's switch of the video-calling application decides cellular data under the tunnel.
struct SwitchesCase {
    const char* name;
    TechDataDriver::AppSwitches apps;
    bool voiceDevice;
    bool allowed;
};

class AppSwitchesTest : public ::testing::TestWithParam<SwitchesCase> {};

TEST_P(AppSwitchesTest, OnlyTheVideoCallingAppSwitchedOffForbidsIt) {
    const SwitchesCase& c = GetParam();
    ProductCapabilities saved = getProductCapabilities();
    getProductCapabilities().fSupportsVoice = c.voiceDevice;
    EXPECT_EQ(TechDataDriver::userAllowsIWLanOverCellular(c.apps), c.allowed);
    getProductCapabilities() = saved;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppSwitchesTest,
    ::testing::Values(SwitchesCase{"Empty", {}, false, true},
                      SwitchesCase{"OffIgnoringCase", {{"COM.Quillon.Visoral", false}}, false, false},
                      SwitchesCase{"OnThenOff", {{"com.quillon.visoral", true}, {"com.quillon.visoral", false}}, false, false},
                      SwitchesCase{"OtherAppOff", {{"com.example.app", false}}, false, true},
                      SwitchesCase{"VoiceDeviceIgnoresTheSwitch", {{"com.quillon.visoral", false}}, true, true}),
    [](const ::testing::TestParamInfo<SwitchesCase>& info) { return std::string(info.param.name); });

TEST_F(WiFiDataPathTest, ActivationIsMeasuredOnce) {
    kestros::metrics::recorder().clear();
    activateInternet();
    ASSERT_TRUE(up(0));
    std::vector<Value> records;
    for (const auto& r : kestros::metrics::recorder().submissions())
        if (r.metricId == TechDataDriver::kActivationMetricId) records.push_back(r.payload);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].getInt("pdpId"), 0);
    EXPECT_EQ(records[0].getString("reason"), "Telvane");
}

// MOBIKE: the IMS connection's tunnel moves to cellular data when Wi-Fi goes.
class MobikeTest : public WiFiDataPathTest {
protected:
    void SetUp() override {
        WiFiDataPathTest::SetUp();
        setTechSettingsForTests(Value::dictionary({{"SupportOverCell", true}}));
        controller().getQueue()->sync([&] { driver().setCellularInterfaceName("pdp_ip0"); });
    }
    void TearDown() override {
        setTechSettingsForTests(std::nullopt);
        WiFiDataPathTest::TearDown();
    }
};

TEST_F(MobikeTest, WifiLossMovesTheImsTunnelToCellular) {
    activateIms();
    ASSERT_TRUE(up(1));
    EXPECT_FALSE(tunnel(1).getPostedProxies().empty()) << "the ePDG's P-CSCF was posted for IMS";
    kestros::net::WiFiManagerClient::setDeviceAttached("en0", false);
    drain();
    EXPECT_TRUE(up(1));
    EXPECT_EQ(tunnel(1).getTransportType(), kDataContextBB);
    const Value state = kestros::kx::copyState();
    ASSERT_EQ(state["Sessions"].size(), 1u);
    EXPECT_EQ(state["Sessions"][0].getString("OutgoingInterface"), "pdp_ip0");
    EXPECT_EQ(state["Sessions"][0].getInt("MOBIKEMoves"), 1);
    EXPECT_TRUE(logged("MOBIKE handover to Cellular"));
}

std::vector<Value> mobikeMetrics() {
    std::vector<Value> out;
    for (const auto& r : kestros::metrics::recorder().submissions())
        if (r.metricId == TechDataDriver::kMobikeMetricId) out.push_back(r.payload);
    return out;
}

TEST_F(MobikeTest, EachMoveIsMeasuredOnceWithItsOutcome) {
    EpdgScript s;
    s.mobikeSucceeds = false;
    s.mobikeReason = 2112;
    Epdg::shared().setScript(s);
    activateIms();
    ASSERT_TRUE(up(1));
    kestros::metrics::recorder().clear();
    onQueue([&] { tunnel(1).mOBIKEHandoverTo(kDataContextBB, "test"); });
    drain();
    const std::vector<Value> metrics = mobikeMetrics();
    ASSERT_EQ(metrics.size(), 1u) << "the way back is part of the move";
    EXPECT_EQ(metrics[0].getBool("success"), false);
    EXPECT_EQ(metrics[0].getString("failureReason"), "kKXIPSecNotifyIKEStatusReasonAuthFailedEAP");
    EXPECT_EQ(metrics[0].getInt("transportBefore"), kDataContextTech);
    EXPECT_EQ(metrics[0].getInt("target"), kDataContextBB);
    EXPECT_EQ(metrics[0].getString("reason"), "test");
}

TEST_F(MobikeTest, TheUserSwitchingCellularOffEndsATunnelOverCellular) {
    activateIms();
    ASSERT_TRUE(up(1));
    kestros::metrics::recorder().clear();
    kestros::net::WiFiManagerClient::setDeviceAttached("en0", false);
    drain();
    ASSERT_EQ(tunnel(1).getTransportType(), kDataContextBB);
    ASSERT_EQ(mobikeMetrics().size(), 1u);
    EXPECT_EQ(mobikeMetrics()[0].getBool("success"), true);
    // A device that places calls itself ignores the switch; this one is data-only.
    getProductCapabilities().fSupportsVoice = false;
    onQueue([&] { driver().handleBlacklistedApps({{"com.quillon.visoral", false}}); });
    drain();
    EXPECT_TRUE(logged("User disallows iWLan over cellular"));
    EXPECT_FALSE(up(1));
    EXPECT_EQ(tunnel(1).getLastError(), kIWLANErrorCellularLost);
    bool allowed = true;
    onQueue([&] { allowed = driver().isIWLanOverCellularAllowed(); });
    EXPECT_FALSE(allowed);
}

TEST_F(WiFiDataPathTest, WithoutCellularSupportTheUsersSwitchChangesNoTunnel) {
    activateIms();
    ASSERT_TRUE(up(1));
    getProductCapabilities().fSupportsVoice = false;
    onQueue([&] { driver().handleBlacklistedApps({{"com.quillon.visoral", false}}); });
    drain();
    EXPECT_TRUE(logged("iWLan over cellular data not supported. Ignore iWLan allowed over cellular data changed event. Allowed: 0"));
    EXPECT_TRUE(up(1));
}

TEST_F(MobikeTest, AFailedMoveRevertsOnceAndAFailedRevertEndsWith504) {
    EpdgScript s;
    s.mobikeSucceeds = false;
    s.mobikeReason = 24;
    Epdg::shared().setScript(s);
    activateIms();
    ASSERT_TRUE(up(1));
    bool possible = false;
    controller().getQueue()->sync([&] {
        possible = tunnel(1).isMOBIKEPossibleTo(kDataContextBB);
        tunnel(1).mOBIKEHandoverTo(kDataContextBB, "test");
    });
    EXPECT_TRUE(possible);
    drain();
    EXPECT_TRUE(logged("MOBIKE move failed with 24"));
    EXPECT_TRUE(logged("MOBIKE revert failed with 24"));
    EXPECT_FALSE(up(1));
    EXPECT_EQ(tunnel(1).getLastError(), kIWLANErrorStartFailed);
}

TEST_F(MobikeTest, NoMobikeToTheSameTransportOrForInternet) {
    activateIms();
    activateInternet();
    ASSERT_TRUE(up(0));
    ASSERT_TRUE(up(1));
    controller().getQueue()->sync([&] {
        EXPECT_FALSE(tunnel(1).isMOBIKEPossibleTo(kDataContextTech));
        EXPECT_FALSE(tunnel(0).isMOBIKEPossibleTo(kDataContextBB));
    });
}

}  // namespace
