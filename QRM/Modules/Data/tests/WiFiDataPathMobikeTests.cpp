// The Wi-Fi data path: MOBIKE moves of the IMS tunnel to cellular and back, and their metrics.
#include "QRM/Modules/Data/tests/WiFiDataPathTestFixture.h"

namespace {

using namespace wifidatatest;

// MOBIKE: the IMS connection's tunnel moves to cellular data when Wi-Fi goes.
class MobikeTest : public WiFiDataPathTest {
protected:
    // A move to cellular needs both the setting that supports it and the name of an interface to
    // send over, here pdp_ip0. The base class goes first because controller() and driver() come
    // from it.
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
    // One session with one counted move shows that the existing tunnel was carried over to
    // pdp_ip0. A second session beside the first, or a replacement without a move, would fail
    // these checks.
    ASSERT_EQ(state["Sessions"].size(), 1u);
    EXPECT_EQ(state["Sessions"][0].getString("OutgoingInterface"), "pdp_ip0");
    EXPECT_EQ(state["Sessions"][0].getInt("MOBIKEMoves"), 1);
    EXPECT_TRUE(logged("MOBIKE handover to Cellular"));
}

TEST_F(MobikeTest, TheConnectionsSeeTheTunnelsTransportAndMoveItThroughTheirContext) {
    activateIms();
    ASSERT_TRUE(up(1));
    TechDataContext& ctx = context(1);
    // possible starts false, needed and pended start true: the opposite of what the first block
    // should deliver, so an answer that was not written shows up as a failure.
    bool possible = false, needed = true, pended = true;
    DataContextType over = kDataContextUnknown;
    onQueue([&] {
        // The result and the second argument are separate answers. For Wi-Fi, already in use, the
        // move is possible but not needed; for cellular, asked next, it is both.
        possible = ctx.isMOBIKEPossibleTo(kDataContextTech, needed);
        pended = ctx.shouldHandoverBePended();
        over = ctx.getTransportType();
    });
    EXPECT_TRUE(possible) << "already over Wi-Fi";
    EXPECT_FALSE(needed);
    EXPECT_FALSE(pended) << "a connected tunnel is not transitional";
    EXPECT_EQ(over, kDataContextTech);
    onQueue([&] { possible = ctx.isMOBIKEPossibleTo(kDataContextBB, needed); });
    EXPECT_TRUE(possible);
    EXPECT_TRUE(needed);
    onQueue([&] { ctx.mOBIKEHandoverTo(kDataContextBB, "test"); });
    drain();
    onQueue([&] { over = ctx.getTransportType(); });
    EXPECT_EQ(over, kDataContextBB);
    EXPECT_TRUE(logged("MOBIKE handover succeeded."));
}

// The recorder also takes submissions with other metric ids, so these are filtered out. The
// payloads keep the order in which they were submitted.
std::vector<Value> mobikeMetrics() {
    std::vector<Value> out;
    for (const auto& r : kestros::metrics::recorder().submissions())
        if (r.metricId == TechDataDriver::kMobikeMetricId) out.push_back(r.payload);
    return out;
}

TEST_F(MobikeTest, EachMoveIsMeasuredOnceWithItsOutcome) {
    EpdgScript s;
    // This script refuses the way back to Wi-Fi as well as the move to cellular. Two attempts
    // therefore fail, yet one metric is expected, with Wi-Fi as the transport before and cellular
    // as the target.
    s.mobikeSucceeds = false;
    s.mobikeReason = 2112;
    Epdg::shared().setScript(s);
    activateIms();
    ASSERT_TRUE(up(1));
    // Cleared after the tunnel is up, so that what is counted below comes from the move and not
    // from the activation.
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
    // The move to cellular has already submitted its metric, with success true, before the user's
    // switch comes into play; the end of the tunnel is checked separately through its last error.
    ASSERT_EQ(mobikeMetrics().size(), 1u);
    EXPECT_EQ(mobikeMetrics()[0].getBool("success"), true);
    // A device that places calls itself ignores the switch; this one is data-only.
    getProductCapabilities().fSupportsVoice = false;
    // The false for the app is what turns iWLan over cellular off. A tunnel that has moved to
    // cellular then loses its transport and ends with kIWLANErrorCellularLost.
    onQueue([&] { driver().handleBlacklistedApps({{"com.quillon.visoral", false}}); });
    drain();
    EXPECT_TRUE(logged("User disallows iWLan over cellular"));
    EXPECT_FALSE(up(1));
    EXPECT_EQ(tunnel(1).getLastError(), kIWLANErrorCellularLost);
    bool allowed = true;
    onQueue([&] { allowed = driver().isIWLanOverCellularAllowed(); });
    EXPECT_FALSE(allowed);
}

// Runs on the plain fixture, which does not set "SupportOverCell" as MobikeTest does. The same
// call that ends a tunnel there is logged and ignored here.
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
        // Asked before the move and answered with true although the script will refuse it: the
        // check looks at the tunnel's own conditions and does not foresee the ePDG's answer.
        possible = tunnel(1).isMOBIKEPossibleTo(kDataContextBB);
        tunnel(1).mOBIKEHandoverTo(kDataContextBB, "test");
    });
    EXPECT_TRUE(possible);
    drain();
    EXPECT_TRUE(logged("MOBIKE move failed with 24"));
    // The failed move is followed by one attempt to return to Wi-Fi. The script refuses that too,
    // with the same 24, which leaves the session no working transport, so the tunnel ends with
    // kIWLANErrorStartFailed rather than with 24.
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
        // This form has no separate answer for whether a move is needed, so it says false for the
        // transport in use. The form with a second argument says true for the same question and
        // clears needed.
        EXPECT_FALSE(tunnel(1).isMOBIKEPossibleTo(kDataContextTech));
        // Cellular support is set up and the Internet tunnel is connected, so the refusal comes
        // from the connection it serves: the IMS tunnel in the same state may move.
        EXPECT_FALSE(tunnel(0).isMOBIKEPossibleTo(kDataContextBB));
    });
}

}  // namespace

namespace {

using namespace wifidatatest;

// Prepared like MobikeTest, with cellular allowed and its interface named, so that a refusal in
// these tests stems from the condition under test and not from missing support.
class MobikeGuardTest : public WiFiDataPathTest {
protected:
    void SetUp() override {
        WiFiDataPathTest::SetUp();
        setTechSettingsForTests(Value::dictionary({{"SupportOverCell", true}}));
        onQueue([&] { driver().setCellularInterfaceName("pdp_ip0"); });
    }
    void TearDown() override {
        setTechSettingsForTests(std::nullopt);
        WiFiDataPathTest::TearDown();
    }
};

TEST_F(MobikeGuardTest, AMoveToTheTransportInUseIsNeededByNoOne) {
    activateIms();
    ASSERT_TRUE(up(1));
    bool possible = false, needed = true, moved = true;
    onQueue([&] {
        possible = tunnel(1).isMOBIKEPossibleTo(kDataContextTech, needed);
        // Nothing is started for a transport already in use: the call returns false, the status
        // stays connected instead of passing through a new negotiation, and no move is counted.
        moved = tunnel(1).mOBIKEHandoverTo(kDataContextTech, "test");
    });
    drain();
    EXPECT_TRUE(possible);
    EXPECT_FALSE(needed);
    EXPECT_FALSE(moved);
    EXPECT_EQ(tunnel(1).getStatus(), kKXIPSecNotifyIKEStatusConnected);
    EXPECT_TRUE(logged("iWLan tunnel is already on kDataContextTech, no need to handover."));
    // The counter may be absent from a session that has not moved, so a missing value is read as
    // 0.
    EXPECT_EQ(kestros::kx::copyState()["Sessions"][0].getInt("MOBIKEMoves").value_or(0), 0);
}

TEST_F(MobikeGuardTest, OnlyAConnectedSessionMoves) {
    EpdgScript s;
    s.outcome = EpdgScript::Outcome::Silent;
    Epdg::shared().setScript(s);
    activateIms();
    // Makes sure that the silent ePDG really left the session connecting; the refusal below
    // depends on that state.
    ASSERT_EQ(tunnel(1).getStatus(), kKXIPSecNotifyIKEStatusConnecting);
    bool moved = true;
    onQueue([&] { moved = tunnel(1).mOBIKEHandoverTo(kDataContextBB, "test"); });
    drain();
    EXPECT_FALSE(moved);
    EXPECT_EQ(tunnel(1).getStatus(), kKXIPSecNotifyIKEStatusConnecting) << "never reasserting";
    EXPECT_TRUE(logged("context is not in kKXIPSecNotifyIKEStatusConnected state, cannot do MOBIKE."));
}

TEST_F(MobikeGuardTest, WithoutCellularForIWLanNoMoveIsPossible) {
    activateIms();
    ASSERT_TRUE(up(1));
    getProductCapabilities().fSupportsVoice = false;
    onQueue([&] { driver().handleBlacklistedApps({{"com.quillon.visoral", false}}); });
    drain();
    bool needed = true, possible = true;
    // Asks about Wi-Fi, the transport in use, for which a test above gets true. With cellular
    // switched off the answer is false, so the support check comes ahead of the comparison with
    // the current transport.
    onQueue([&] { possible = tunnel(1).isMOBIKEPossibleTo(kDataContextTech, needed); });
    EXPECT_FALSE(possible);
    EXPECT_FALSE(needed);
    EXPECT_TRUE(logged("iWLan over Cell is not supported"));
}

}  // namespace

namespace {

using namespace wifidatatest;

// A connection that insists on the cellular link.
class ForcesCellular final : public DataSettingsObserver {
public:
    std::string getName() const override { return "forces cellular"; }
    uint32_t getConnectionMaskFor(const DataSettings*) const override { return 0; }
    bool hasDataAssertions(const DataSettings*) const override { return false; }
    void handleDataSettingsActivating(const std::shared_ptr<DataSettings>&) override {}
    void handleDataSettingsActivated(const std::shared_ptr<DataSettings>&) override {}
    bool handleDataSettingsActivateFailed(const std::shared_ptr<DataSettings>&, int32_t, int64_t) override { return false; }
    void handleDataSettingsDeactivated(const std::shared_ptr<DataSettings>&) override {}
    void handleDataSettingsAborted(const std::shared_ptr<DataSettings>&) override {}
    uint32_t handleDataSettingsBeforeActive(const std::shared_ptr<DataSettings>&, bool, bool&, bool) override { return 0; }
    bool isInternalUse(const DataSettings*) const override { return false; }
    bool isOriginator(const DataSettings*) const override { return false; }
    bool needsInternetIfSamePdp(const DataSettings*) const override { return false; }
    DataConnectionType getConnectionType() const override { return kDataConnectionIM; }
    // The one answer that matters to these tests: while this observer is registered with the
    // settings, they ask for the cellular link. The remaining overrides are neutral.
    DataContextType getForceContextType() const override { return kDataContextBB; }
    bool deactivateWithReasonAllowed(DataContextDeactivateReason) const override { return true; }
    bool isCurrentSettings(const DataSettings*) const override { return false; }
    bool hasSettingsForContextType(DataContextType) const override { return false; }
};

TEST_F(MobikeGuardTest, ACellularLinkNeedsTheCellularInternetAndTheLeaveToUseIt) {
    activateIms();
    ASSERT_TRUE(up(1));
    std::shared_ptr<DataSettings> settings = context(1).getActiveDataSettings();
    ASSERT_TRUE(settings);
    ForcesCellular cellular;
    struct Case {
        const char* name;
        bool forceCellular;
        bool wifi;
        const char* cellularInterface;
        int32_t expected;
    } cases[] = {
        {"wifi link with wifi", false, true, "pdp_ip0", 0},
        {"wifi link without wifi", false, false, "pdp_ip0", -5},
        {"cellular link", true, false, "pdp_ip0", 0},
        {"cellular link without the Internet connection", true, true, "", -1},
    };
    // With cellular not forced, Wi-Fi decides: 0 with it, -5 without, even though pdp_ip0 is
    // available. With cellular forced, the interface name decides: pdp_ip0 gives 0 without Wi-Fi,
    // and an empty name gives -1 although Wi-Fi is there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 99 is none of the expected results, so a check that did not run cannot pass for a 0.
        int32_t error = 99;
        onQueue([&] {
            // Registering, setting the conditions, asking and unregistering share one block on the
            // queue. The forced link thus applies to this one question and is gone before the next
            // case.
            if (c.forceCellular) settings->registerObserver(&cellular);
            driver().setCellularInterfaceName(c.cellularInterface);
            tunnel(1).handleWifiAvailable(c.wifi, c.wifi ? std::vector<std::string>{"en0"} : std::vector<std::string>{});
            error = tunnel(1).canActivate(settings.get());
            if (c.forceCellular) settings->unregisterObserver(&cellular);
        });
        EXPECT_EQ(error, c.expected);
    }
}

TEST_F(MobikeTest, TheCellularInternetGoingDownEndsATunnelOverIt) {
    activateIms();
    activateInternet();
    ASSERT_TRUE(up(0));
    ASSERT_TRUE(up(1));
    // The Internet tunnel still runs over Wi-Fi, so losing the cellular Internet connection does
    // not concern it. The same event ends the IMS tunnel below once that has moved to cellular.
    onQueue([&] { tunnel(0).handleInternetDeactivated(); });
    EXPECT_TRUE(logged("Not over Cellular, ignore Internet deactivated event."));
    EXPECT_TRUE(up(0));
    kestros::net::WiFiManagerClient::setDeviceAttached("en0", false);
    drain();
    // The event matters only to a tunnel over cellular, so the test has to be sure that the move
    // is complete before sending it.
    ASSERT_EQ(tunnel(1).getTransportType(), kDataContextBB);
    onQueue([&] { tunnel(1).handleInternetDeactivated(); });
    drain();
    EXPECT_TRUE(logged("Internet Context down"));
    EXPECT_FALSE(up(1));
    EXPECT_EQ(tunnel(1).getLastError(), kIWLANErrorCellularLost);
}

}  // namespace
