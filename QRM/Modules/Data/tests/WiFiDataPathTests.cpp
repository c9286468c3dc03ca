// The Wi-Fi data path end to end inside the daemon's data service: activation, identity, loss,
// platform failures, rejects, keep-alive, low power and the held ePDG address.
#include "QRM/Modules/Data/tests/WiFiDataPathTestFixture.h"

namespace {

using namespace wifidatatest;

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

// The ePDG address each context's session was started with, by tunnel interface.
std::map<std::string, std::string> sessionAddresses() {
    std::map<std::string, std::string> out;
    const Value state = kestros::kx::copyState();
    for (const Value& s : state["Sessions"].elements())
        out[s.getString("Interface").value_or("")] = s["IKE"].getString("RemoteAddress").value_or("");
    return out;
}

TEST_F(WiFiDataPathTest, EachWaitingContextGetsTheAddressOfTheNameItAskedFor) {
    const std::string a = "epdg.epc.mnc026.mcc310.pub.3gppnetwork.org";
    HostResolver::setTable({{a, {{"192.0.2.10"}, 100ms, 0}}, {"sos.example", {{"198.51.100.1"}, 0ms, 0}}});
    activateIms();
    // The Internet context asks for another ePDG while the IMS context's name still resolves.
    setTechSettingsForTests(Value::dictionary({{"IKE", Value::dictionary({{"RemoteAddress", "sos.example"}})}}));
    const uint64_t starts = HostResolver::startCount();
    activateInternet();
    EXPECT_EQ(HostResolver::startCount(), starts) << "one resolution at a time";
    advance(100ms);
    drain();
    setTechSettingsForTests(std::nullopt);
    EXPECT_EQ(HostResolver::startCount(), starts + 1) << "the second name is resolved after the first";
    const auto addresses = sessionAddresses();
    EXPECT_EQ(addresses.size(), 2u);
    EXPECT_EQ(addresses.count("ipsec1") ? addresses.at("ipsec1") : "", "192.0.2.10");
    EXPECT_EQ(addresses.count("ipsec0") ? addresses.at("ipsec0") : "", "198.51.100.1")
        << "the Internet context tunnels to the ePDG it asked for";
}

TEST_F(WiFiDataPathTest, UnresolvableEpdgFailsTheActivationWith505) {
    HostResolver::setTable({});
    activateInternet();
    EXPECT_FALSE(up(0));
    EXPECT_EQ(tunnel(0).getLastError(), kIWLANErrorResolveFailed);
}

TEST_F(WiFiDataPathTest, AnAssertionChangeOfTheConnectionReachesTheCollocationOfItsContext) {
    activateInternet();
    ASSERT_TRUE(up(0));
    controller().assertionUpdate(kDataConnectionMaskInternet, false);
    drain();
    EXPECT_TRUE(logged("tearDownNow = false"));
    controller().assertionUpdate(kDataConnectionMaskInternet, true);
    drain();
    EXPECT_TRUE(logged("tearDownNow = true"));
}

TEST_F(WiFiDataPathTest, ATunnelWhoseAssertionIsGoneWaitsForTheInactivityTimeOut) {
    activateInternet();
    ASSERT_TRUE(up(0));
    controller().setPdpAssertionHolders(0, {"Mailer"});
    controller().assertionUpdate(kDataConnectionMaskInternet, false);
    drain();
    controller().setPdpAssertionHolders(0, {});
    controller().assertionUpdate(kDataConnectionMaskInternet, false);
    drain();
    EXPECT_TRUE(logged("tearDownNow = false"));
    EXPECT_TRUE(up(0)) << "the Wi-Fi kind is never torn down the moment it goes idle";
}

}  // namespace

namespace {

// One resolution from the driver's side: what the name resolves to and what the context hears.
struct ResolveCase {
    const char* label;
    std::string name;
    bool overWifi;
    std::vector<std::string> addresses;
    int32_t errorCode;
    bool waiting;                     // the first call is told to wait
    std::optional<std::string> held;  // the address held after the resolution
    const char* log;
};

class ePDGResolveTest : public WiFiDataPathTest, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(ePDGResolveTest, TheHeldAddressAndItsLogFollowTheAnswer) {
    const ResolveCase& c = GetParam();
    HostResolver::setTable({{"epdg.example", {c.addresses, 0ms, c.errorCode}}});
    bool waiting = !c.waiting;
    std::optional<std::string> first;
    onQueue([&] {
        driver().setCellularInterfaceName("");
        first = driver().getResolvedAddress(c.name, 0, c.overWifi, waiting);
    });
    EXPECT_EQ(first, std::nullopt);
    EXPECT_EQ(waiting, c.waiting);
    drain();
    EXPECT_EQ(driver().getHeldePDGAddress(), c.held);
    EXPECT_TRUE(logged(c.log)) << c.log;
    onQueue([&] { driver().clearActivating(0); });
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ePDGResolveTest,
    ::testing::Values(
        ResolveCase{"V4AfterV6", "epdg.example", true, {"2001:db8::10", "192.0.2.10"}, 0, true, "192.0.2.10",
                    "Found an IPv4 address 192.0.2.10, use as ePDGAddress."},
        ResolveCase{"OnlyV6", "epdg.example", true, {"2001:db8::10", "2001:db8::11"}, 0, true, "2001:db8::10",
                    "use 2001:db8::10 as ePDGAddress."},
        ResolveCase{"ZeroAddressSkipped", "epdg.example", true, {"0.0.0.0", "::", "2001:db8::12"}, 0, true,
                    "2001:db8::12", "use 2001:db8::12 as ePDGAddress."},
        ResolveCase{"OnlyZeroAddresses", "epdg.example", true, {"0.0.0.0"}, 0, true, std::nullopt,
                    "Failed to resolve DNS name for ePDG (0:0)"},
        ResolveCase{"ZeroAddressInLongForm", "epdg.example", true, {"no-address", "0:0:0:0:0:0:0:0", "::0", "2001:db8::13"}, 0, true,
                    "2001:db8::13", "use 2001:db8::13 as ePDGAddress."},
        ResolveCase{"MappedV6IsNoV4", "epdg.example", true, {"::ffff:192.0.2.20", "2001:db8::14"}, 0, true,
                    "::ffff:192.0.2.20", "use ::ffff:192.0.2.20 as ePDGAddress."},
        ResolveCase{"NoSuchName", "epdg.example", true, {}, 1, true, std::nullopt,
                    "Failed to resolve DNS name for ePDG (1:1)"},
        ResolveCase{"NoCellularInterface", "epdg.example", false, {"192.0.2.10"}, 0, false, std::nullopt,
                    "No interface to resolve ePDG epdg.example"},
        ResolveCase{"NoName", "", true, {"192.0.2.10"}, 0, false, std::nullopt, "domainName is nullptr"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

namespace {

TEST_F(WiFiDataPathTest, ASecondNameThatCannotStartResolvingIsAnsweredWithNone) {
    HostResolver::setTable({{"a.example", {{"192.0.2.10"}, 100ms, 0}}, {"b.example", {{"198.51.100.1"}, 0ms, 0}}});
    bool waitingA = false, waitingB = false;
    const uint64_t starts = HostResolver::startCount();
    onQueue([&] {
        driver().setCellularInterfaceName("");
        driver().getResolvedAddress("a.example", 1, true, waitingA);
        driver().getResolvedAddress("b.example", 0, false, waitingB);
    });
    EXPECT_TRUE(waitingA);
    EXPECT_TRUE(waitingB) << "the second name waits for its turn";
    advance(100ms);
    drain();
    EXPECT_TRUE(logged("No interface to resolve ePDG b.example"));
    EXPECT_EQ(HostResolver::startCount(), starts + 1);
    EXPECT_EQ(driver().getHeldePDGAddress(), std::nullopt) << "A's address is not kept for B";
    onQueue([&] {
        driver().clearActivating(0);
        driver().clearActivating(1);
    });
}

}  // namespace

namespace {

using namespace wifidatatest;

// A probe's outcome moves the scheduler's interval only as the one who asked may.
struct ProbeCase {
    const char* name;
    bool fromScheduler;
    bool answers;
    bool grows;
    bool shrinks;
};

class KeepAliveProbeTest : public WiFiDataPathTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(KeepAliveProbeTest, TheIntervalFollowsTheAnswerAndTheAsker) {
    const ProbeCase& c = GetParam();
    EpdgScript s;
    s.dpdAnswers = c.answers;
    Epdg::shared().setScript(s);
    activateInternet();
    ASSERT_TRUE(up(0));
    const size_t grown = loggedCount("Enlarge keep alive interval");
    const size_t shrunk = loggedCount("Shrink keep alive interval");
    onQueue([&] { tunnel(0).sendKeepAlive(c.fromScheduler); });
    drain();
    EXPECT_TRUE(logged("sending keep alive"));
    EXPECT_EQ(loggedCount("Enlarge keep alive interval") > grown, c.grows);
    EXPECT_EQ(loggedCount("Shrink keep alive interval") > shrunk, c.shrinks);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepAliveProbeTest,
                         ::testing::Values(ProbeCase{"SchedulerAnswered", true, true, true, false},
                                           ProbeCase{"SchedulerUnanswered", true, false, false, true},
                                           ProbeCase{"OtherAnswered", false, true, false, false},
                                           ProbeCase{"OtherUnanswered", false, false, false, true}),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

TEST_F(WiFiDataPathTest, WifiCallingAbroadIsAllowedUnlessTheCarrierForbidsIt) {
    struct Case {
        const char* name;
        std::optional<Value> settings;
        bool staysUp;
    } cases[] = {
        {"no key", std::nullopt, true},
        {"allowed", Value::dictionary({{"WifiCallingAllowedInRoaming", true}}), true},
        {"forbidden", Value::dictionary({{"WifiCallingAllowedInRoaming", false}}), false},
    };
    onQueue([&] { driver().setInHomeCountry(false); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setTechSettingsForTests(c.settings);
        activateIms();
        EXPECT_EQ(up(1), c.staysUp);
        controller().setConnectionActive(1u << kDataConnectionIM, false, kDataProtocolFamilyAny, "next");
        drain();
    }
    setTechSettingsForTests(std::nullopt);
    onQueue([&] { driver().setInHomeCountry(true); });
    EXPECT_TRUE(logged("got WifiCallingAllowedInRoaming value as false."));
}

}  // namespace

namespace {

using namespace wifidatatest;

TEST_F(WiFiDataPathTest, AStartTheChecksRefuseFailsWith504AfterTheCallerHasItsAnswer) {
    onQueue([&] {
        tunnel(1).handleWifiAvailable(false, {});
        tunnel(1).startUsing();
        EXPECT_FALSE(tunnel(1).activate(kDataProtocolFamilyIPv4, "test", false));
        EXPECT_EQ(tunnel(1).getLastError(), kIWLANErrorStartFailed);
        EXPECT_NE(tunnel(1).getRequestedFamilies(), 0u) << "the failure is not reported yet";
    });
    drain();
    EXPECT_EQ(tunnel(1).getRequestedFamilies(), 0u);
    EXPECT_TRUE(logged("canActivate check failed with error ???, failed")) << "no Wi-Fi: -5 has no name";
}

TEST_F(WiFiDataPathTest, TheConnectionRecordKeepsTheActivationAndTheLastDeactivation) {
    const int64_t before = kestros::time::wallNanoseconds() / 1000000;
    activateInternet();
    ASSERT_TRUE(up(0));
    IWLANDataContext::ConnectionRecord r = tunnel(0).getConnectionRecord();
    EXPECT_EQ(r.texts[0], "Telvane");
    EXPECT_EQ(r.texts[1], "");
    EXPECT_GE(r.startMs, before);
    onQueue([&] {
        tunnel(0).deactivateDataContext(kDataProtocolFamilyAny, kDataContextDeactivateHandoverConflict, "Telvane");
    });
    drain();
    EXPECT_FALSE(up(0));
    r = tunnel(0).getConnectionRecord();
    EXPECT_EQ(r.texts[0], "Telvane");
    EXPECT_EQ(r.texts[1], getDataContextDeactivateReasonName(kDataContextDeactivateHandoverConflict));
    EXPECT_EQ(r.texts[2], "Telvane");
    EXPECT_EQ(r.error, kIWLANErrorDeactivated);
}

}  // namespace

namespace {

using namespace wifidatatest;

TEST_F(WiFiDataPathTest, TheStateDumpWritesSixLines) {
    activateInternet();
    ASSERT_TRUE(up(0));
    onQueue([&] { tunnel(0).dumpState(); });
    drain();
    EXPECT_TRUE(logged("\tfStatus=kKXIPSecNotifyIKEStatusConnected\n"));
    EXPECT_TRUE(logged("\tfInDNSResolving=false\n"));
    EXPECT_TRUE(logged("\tfIPV4Address=10.64.0.2, fIPV4NetMask=255.255.255.255, fIPV4Dns[0]=10.64.0.53, fIPV4Dns[1]=\n"));
    EXPECT_TRUE(logged("\tfIPV6Address=, fIPV6NetMask=, fIPV6Dns[0]=, fIPV6Dns[1]=\n"));
    EXPECT_TRUE(logged("\tfWiFiAvailable=true, fWaitingForKeepAliveReponse=false, fInDisconnectingHandover=false, "
                       "fInHandlingLowPower=false, \n"));
    EXPECT_TRUE(logged("\tfActiveInterfaceName=en0, fActiveInterfaces={en0,}\n"));
}

TEST_F(WiFiDataPathTest, ActiveFamiliesAreTheRequestedConnectedOnesOfAConnectedTunnel) {
    EXPECT_EQ(tunnel(0).getActiveFamilies(), kDataProtocolFamilyAny);
    activateInternet();
    ASSERT_TRUE(up(0));
    EXPECT_EQ(tunnel(0).getActiveFamilies(), kDataProtocolFamilyIPv4);
    onQueue([&] {
        EXPECT_EQ(tunnel(0).getIPAddress(kDataProtocolFamilyIPv4v6), "");
        tunnel(0).deactivate(kDataProtocolFamilyIPv4, kDataContextDeactivateDataSettings);
        EXPECT_EQ(tunnel(0).getActiveFamilies(), kDataProtocolFamilyAny) << "disconnecting";
    });
    EXPECT_TRUE(logged("called with wrong Family"));
}

TEST_F(WiFiDataPathTest, AFailedTransferProbesTheTunnel) {
    activateInternet();
    ASSERT_TRUE(up(0));
    onQueue([&] { tunnel(0).processDataTransferFailure(); });
    drain();
    EXPECT_TRUE(logged("pdp=0, interface=ipsec0"));
    EXPECT_EQ(kestros::kx::copyState()["Sessions"][0].getInt("DPDProbes"), 1);
}

}  // namespace

namespace {

using namespace wifidatatest;

// Notifications the connected tunnel must not act on, and the one that ends a MOBIKE move.
TEST_F(WiFiDataPathTest, StrayNotificationsChangeNothing) {
    activateInternet();
    ASSERT_TRUE(up(0));
    const size_t conditionsMet = loggedCount("All Conditions met");
    onQueue([&] {
        IWLANDataContext& t = tunnel(0);
        const KXIPSecIKESessionRef session = t.getSession();
        const uint32_t down = kKXIPSecNotifyStatusBase | kKXIPSecNotifyIKEStatusDisconnected;
        t.onNotification(KXIPSecIKESessionRef(), 0, down, Value());
        t.onNotification(session, t.getChildId() + 1, down, Value());
        // A child configuration without local selectors is not the one the policies need.
        t.onNotification(session, t.getChildId(), kKXIPSecNotifyConfiguration,
                         Value::dictionary({{"TrafficSelectorsRemote", Value::array({})}}));
        // The platform's status during a move, then connected again.
        t.onNotification(session, 0, kKXIPSecNotifyStatusBase | kKXIPSecNotifyIKEStatusReasserting, Value());
        EXPECT_EQ(t.getStatus(), kKXIPSecNotifyIKEStatusReasserting);
        t.onNotification(session, 0, kKXIPSecNotifyStatusBase | kKXIPSecNotifyIKEStatusConnected, Value());
        EXPECT_EQ(t.getStatus(), kKXIPSecNotifyIKEStatusConnected);
    });
    drain();
    EXPECT_TRUE(up(0));
    EXPECT_TRUE(logged("did not match. Invalid notification"));
    EXPECT_TRUE(logged("Can't find the specific ChildSA, type=0x1101"));
    EXPECT_TRUE(logged("TechDataContext::TechDataContextCallback: for FirstChild, type=0x1200"));
    EXPECT_TRUE(logged("Back to connected from MOBIKE handover."));
    EXPECT_EQ(loggedCount("All Conditions met"), conditionsMet) << "the conditions are not checked again";
    KXIPSecIKESessionRef old;
    onQueue([&] {
        old = tunnel(0).getSession();
        tunnel(0).deactivate(kDataProtocolFamilyIPv4v6, kDataContextDeactivateDataSettings);
    });
    drain();
    onQueue([&] {
        tunnel(0).onNotification(old, 0, kKXIPSecNotifyStatusBase | kKXIPSecNotifyIKEStatusConnected, Value());
        EXPECT_EQ(tunnel(0).getStatus(), kKXIPSecNotifyIKEStatusInvalid);
    });
    EXPECT_TRUE(logged("fSessionRef is empty, ignoring the notification"));
}

}  // namespace
