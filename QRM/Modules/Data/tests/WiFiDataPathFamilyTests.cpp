// The Wi-Fi data path: address families, collocations, suspension, pending hand-overs, context
// priority and the interface the tunnel runs over.
#include "QRM/Modules/Data/tests/WiFiDataPathTestFixture.h"

namespace {

using namespace wifidatatest;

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
    // The tunnel has to complete because the IPv6 interface reported itself up. It could also be
    // up after the wait had merely run out, so the absent timer message is what tells the two
    // apart.
    EXPECT_FALSE(logged("fIPv6ConfigTimer timer fired"));
    EXPECT_TRUE(online(1, kDataProtocolFamilyIPv4));
    EXPECT_TRUE(online(1, kDataProtocolFamilyIPv6));
    bool transitional = true;
    onQueue([&] {
        // A second report, with ::2, reaches a tunnel that has already completed. It must neither
        // put the tunnel back into a transitional state nor replace the address it already has.
        tunnel(1).ipv6ServiceUp("2001:db8:5::2");
        transitional = tunnel(1).isTransitionalState();
    });
    EXPECT_TRUE(logged("IPv6 has configured or fIPv6ConfigTimer has been triggered already"));
    EXPECT_FALSE(transitional);
    EXPECT_NE(tunnel(1).getIPAddress(kDataProtocolFamilyIPv6), "2001:db8:5::2") << "a late report changes nothing";
}

class V6OnlyEpdgTest : public WiFiDataPathTest {
protected:
    // Clearing the IPv4 address matters as much as setting the IPv6 one: DualStackEpdgTest leaves
    // it alone and gets both families.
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
    // The connection asks for IPv4 while the ePDG assigns IPv6 alone. No requested family is left,
    // so the activation fails with kIWLANErrorFamilyMissing and the IKE session must not stay
    // behind.
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "v4 only");
    drain();
    EXPECT_FALSE(up(0));
    EXPECT_EQ(tunnel(0).getLastError(), kIWLANErrorFamilyMissing);
    EXPECT_TRUE(logged("tech activate fail"));
    EXPECT_EQ(kestros::kx::copyState()["Sessions"].size(), 0u);
}

TEST_F(V6OnlyEpdgTest, Ipv6AddressKeepsTheAssignedPrefixAndNoIpv4IsReported) {
    // The IMS APN allows both families.
    controller().setConnectionActive(1u << kDataConnectionIM, true, kDataProtocolFamilyIPv6, "v6");
    drain();
    ASSERT_TRUE(up(1));
    const std::string v6 = tunnel(1).getIPAddress(kDataProtocolFamilyIPv6);
    // rfind with position 0 is a starts-with test. The mask covers four groups, so the prefix is
    // 2001:db8:5:0 and the rest may differ. The zero group has to be written out: 2001:db8:5::1,
    // as the script spells it, would not match.
    EXPECT_EQ(v6.rfind("2001:db8:5:0:", 0), 0u) << v6;
    EXPECT_EQ(tunnel(1).getIPAddress(kDataProtocolFamilyIPv4), "");
}

TEST_F(V6OnlyEpdgTest, AFamilyTheApnDoesNotAllowIsNeverAskedOfTheEpdg) {
    // The Internet APN allows IPv4 only.
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv6, "v6");
    drain();
    EXPECT_FALSE(up(0));
    // The request and the APN have no family in common, so the attempt ends without an IKE
    // session. When IPv4 is requested, as two tests above, the ePDG is asked and the failure
    // follows from its answer.
    EXPECT_TRUE(logged("DataSettings does not want us to proceed, bailing"));
    EXPECT_EQ(kestros::kx::copyState()["Sessions"].size(), 0u);
    EXPECT_EQ(context(0).getDataContextState(), kDataContextStateIdle) << "the context has its answer";
}

TEST_F(WiFiDataPathTest, ARequiredFamilyOnAConnectedTunnelNeedsOnlyItself) {
    controller().setConnectionActive(kDataConnectionMaskInternet, true, kDataProtocolFamilyIPv4, "v4");
    drain();
    ASSERT_TRUE(up(0));
    bool ok = false;
    // On a connected tunnel the result tells whether the requested family is up: true for IPv4,
    // false for IPv6. The last argument marks a hand-over; both calls here are plain activations.
    controller().getQueue()->sync([&] { ok = tunnel(0).activate(kDataProtocolFamilyIPv4, "again", false); });
    EXPECT_TRUE(ok) << "IPv4 is up; IPv6 is not asked for";
    controller().getQueue()->sync([&] { ok = tunnel(0).activate(kDataProtocolFamilyIPv6, "v6", false); });
    EXPECT_FALSE(ok);
}

TEST_F(WiFiDataPathTest, CellularAssertionIsHeldWhileAnyContextStillActivates) {
    // The driver keeps track of activations per context index, and the assertion follows the
    // cellular ones. Two are reported, clearing index 0 leaves index 1, and clearing index 1 lets
    // the assertion go.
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
    // The families are bits, so the mask is reduced to the IPv4 bit before the comparison; another
    // family being online as well would not fail the test.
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
    // The script has to be in place before the activation, since the silent ePDG is what keeps the
    // tunnel connecting after activateInternet returns.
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
    // Starts at the value the test does not want, so the check below passes only if the block on
    // the queue ran and wrote its answer. Other tests here preset their results the same way.
    bool pended = true;
    onQueue([&] { pended = tunnel(0).shouldHandoverBePended(); });
    EXPECT_FALSE(pended);
}

TEST_F(WiFiDataPathTest, ContextPriorityFollowsWifiAndThePreferredLink) {
    activateIms();
    ASSERT_TRUE(up(1));
    uint32_t priority = 0;
    // The readings in this test rank the reasons: 1 without Wi-Fi, 10 with Wi-Fi and no advice, 11
    // when the coexistence service prefers this link, 12 when the connection forces it.
    onQueue([&] { priority = tunnel(1).getContextPriority(); });
    EXPECT_EQ(priority, 10u) << "no advice from the coexistence service yet";
    DataConnection& ims = connection(kDataConnectionIM);
    onQueue([&] {
        ims.setForceContextType(true, kDataContextTech, false);
        priority = tunnel(1).getContextPriority();
        // The forced type is taken back in the same block, before any advice arrives. Left in
        // place, it could hide the 11 expected further down.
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
        // The voice advice from above has not been withdrawn, so the drop from 11 to 1 shows that
        // Wi-Fi availability outweighs the preference.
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

TEST_F(WiFiDataPathTest, TheExitLowPowerEventReachesTheTunnels) {
    activateInternet();
    ASSERT_TRUE(up(0));
    event::global::exitLowPower.fire();
    drain();
    EXPECT_TRUE(logged("Exiting low power mode"));
    EXPECT_TRUE(logged("dead peer detection answered"));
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
    // What counts is whether en0 is still listed, not where it stands: {"en1", "en0"} keeps the
    // tunnel although en1 comes first. With {"en1"} the tunnel does not change over to en1; it
    // ends with kIWLANErrorWifiLost.
    onQueue([&] { tunnel(0).handleWifiAvailable(c.available, c.names); });
    drain();
    EXPECT_EQ(up(0), c.staysUp);
    if (!c.staysUp) {
        EXPECT_EQ(tunnel(0).getLastError(), kIWLANErrorWifiLost);
    }
    std::string active;
    onQueue([&] { active = tunnel(0).getActiveInterfaceName(); });
    // The name follows the interface list even when the tunnel ends. After the replacement the
    // tunnel is down, yet the name reads en1; with Wi-Fi gone it is empty.
    EXPECT_EQ(active, c.activeAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WifiInterfaceTest,
    ::testing::Values(InterfaceCase{"StillListed", true, {"en1", "en0"}, true, "en0"},
                      InterfaceCase{"WifiGone", false, {}, false, ""},
                      InterfaceCase{"InterfaceReplaced", true, {"en1"}, false, "en1"}),
    [](const ::testing::TestParamInfo<InterfaceCase>& info) { return std::string(info.param.name); });

}  // namespace
