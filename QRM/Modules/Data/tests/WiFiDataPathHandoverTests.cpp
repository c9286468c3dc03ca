// The Wi-Fi data path: hand-over to the index's other context, switch-over and resume.
#include "QRM/Modules/Data/tests/WiFiDataPathTestFixture.h"

namespace {

using namespace wifidatatest;

// The index's other context, able (or not) to take a lost tunnel's families over.
class TakeOverCollocation final : public DataCollocationCommon {
public:
    explicit TakeOverCollocation(kestros::dispatch::QueuePtr parent) : DataCollocationCommon(1, "Test", std::move(parent)) {}
    // Records the families of the request and answers at once whether the other context will take
    // them. A yes only starts the hand-over: the test reports the outcome later through
    // handOverToOther or handOverToOtherFailed.
    bool handleDataContextNetworkDisconnect(int32_t families, DataCollocationObserver*) override {
        asked.push_back(families);
        return takesOver;
    }
    std::string getInterfaceName() const override { return "ipsec1"; }
    // goesOnline has to be true while the tunnel comes up. Set to false afterwards, it makes the
    // next attempt to bring a family online fail, as on a resume.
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
    // The base class goes first because controller() and tunnel(1) come from it. The collocation
    // is put in place before the tests activate anything, so the tunnel under test works with this
    // one from the start.
    void SetUp() override {
        WiFiDataPathTest::SetUp();
        other_ = std::make_shared<TakeOverCollocation>(controller().getQueue());
        onQueue([&] { tunnel(1).useCollocation(other_); });
    }
    // The base class tears down first, so the fixture gives up its reference to the collocation
    // only after that.
    void TearDown() override {
        WiFiDataPathTest::TearDown();
        other_.reset();
    }
    // The ePDG drops the IMS tunnel: the collocation is asked to hand it over.
    void loseImsNetwork() {
        activateIms();
        ASSERT_TRUE(up(1));
        // 2001 is the reason passed with the drop; a later test finds it again as the tunnel's
        // last error. The result 1 shows that one session was hit, and the single entry in asked
        // that the collocation was consulted once. Its yes leaves the tunnel waiting.
        ASSERT_EQ(Epdg::shared().drop(2001), 1u);
        drain();
        ASSERT_EQ(other_->asked.size(), 1u);
    }
    std::shared_ptr<TakeOverCollocation> other_;
};

TEST_F(HandoverTest, ALostTunnelWaitsForTheOtherContextAndFinishesWhenItTookOver) {
    // The round without conflict comes first because it expects no "context switch over" message,
    // and the loop itself does not clear the log between rounds.
    for (bool conflict : {false, true}) {
        SCOPED_TRACE(conflict ? "with conflict" : "without conflict");
        // loseImsNetwork expects exactly one request, so the entry from the previous round has to
        // go.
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
        // A hand-over report takes effect when a loss or setSwitchOverPending came before it.
        // Neither did here, so both outcomes leave the tunnel as it is: the success is logged and
        // goes no further.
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
    // The ePDG has dropped the session and the other context did not take over, so the tunnel
    // ends. Its last error is the 2001 of the drop, and no de-registration is requested, unlike in
    // the low-power test below.
    onQueue([&] { tunnel(1).handOverToOtherFailed(kDataProtocolFamilyIPv4v6); });
    drain();
    EXPECT_FALSE(up(1));
    EXPECT_EQ(tunnel(1).getLastError(), 2001);
    EXPECT_TRUE(deregisterRequests_.empty());
}

TEST_F(HandoverTest, AFailedHandoverInLowPowerKeepsTheTunnelAndStillCompletesTheCycle) {
    activateIms();
    ASSERT_TRUE(up(1));
    // A vector rather than a flag lets the test tell a callback not yet made (empty) from one made
    // once ({true}) or made twice.
    std::vector<bool> results;
    onQueue([&] { driver().enterLowPower([&](bool ok) { results.push_back(ok); }); });
    drain();
    ASSERT_EQ(other_->asked.size(), 1u) << "low power without wake on Wi-Fi is a network loss";
    EXPECT_TRUE(results.empty()) << "the cycle waits for the hand-over";
    // Here the driver declared the loss and the ePDG dropped nothing, so a failed hand-over leaves
    // the tunnel up and asks for de-registration instead. The callback still has to be made, or
    // the change to low power would be left waiting.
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
    // The callback gets true here and after the failed hand-over alike: it says that the cycle may
    // go on, not that the families moved. What differs is the tunnel, which ends once the other
    // context has taken over.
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
    // Without policies at this point, the empty list expected after the switch-over would prove
    // nothing.
    ASSERT_FALSE(policies(100).empty());
    onQueue([&] {
        // The pending mark is what makes handOverToOther act; without it the report changes
        // nothing. No loss came before it, so the tunnel is able to outlive the switch-over.
        tunnel(1).setSwitchOverPending(kDataProtocolFamilyIPv4v6);
        tunnel(1).handOverToOther(kDataProtocolFamilyIPv4v6, c.conflict);
    });
    drain();
    EXPECT_TRUE(policies(100).empty()) << "traffic takes the other context's path";
    EXPECT_EQ(up(1), c.staysUp);
    EXPECT_EQ(logged("context switch over"), c.conflict);
    // SetUp and TearDown of this fixture do not touch the settings, so the test takes its own
    // override back.
    setTechSettingsForTests(std::nullopt);
}

// A conflict ends the tunnel even though the setting would keep the previous path. Without a
// conflict the setting decides: false keeps the tunnel up, true takes it down. The policies go in
// all three cases.
INSTANTIATE_TEST_SUITE_P(Cases, SwitchOverTest,
                         ::testing::Values(SwitchOverCase{"Conflict", true, false, false},
                                           SwitchOverCase{"KeepsThePreviousPath", false, false, true},
                                           SwitchOverCase{"DisconnectsThePreviousPath", false, true, false}),
                         [](const ::testing::TestParamInfo<SwitchOverCase>& info) { return std::string(info.param.name); });

TEST_F(HandoverTest, AFailedResumeDeactivatesTheContext) {
    activateIms();
    ASSERT_TRUE(up(1));
    onQueue([&] { tunnel(1).suspendDataContext(); });
    // Changed after the activation, which needed goOnline to succeed. The resume then meets the
    // refusal, and the context is deactivated rather than left up with its families offline.
    other_->goesOnline = false;
    onQueue([&] { tunnel(1).resumeDataContext(); });
    drain();
    EXPECT_FALSE(up(1));
    EXPECT_TRUE(logged("Error bringing interface online for kDataProtocolFamilyIPv4"));
}

}  // namespace

namespace {

using namespace wifidatatest;

TEST_F(HandoverTest, ANewTunnelAfterAFinishedLossSwitchesOverWithoutEndingItself) {
    loseImsNetwork();
    onQueue([&] { tunnel(1).handOverToOther(kDataProtocolFamilyIPv4v6, false); });
    drain();
    ASSERT_FALSE(up(1));
    controller().setConnectionActive(1u << kDataConnectionIM, false, kDataProtocolFamilyAny, "again");
    drain();
    activateIms();
    ASSERT_TRUE(up(1));
    onQueue([&] {
        tunnel(1).setSwitchOverPending(kDataProtocolFamilyIPv4v6);
        // The same call ended the tunnel in the first half of this test, where a loss had come
        // before it. The new tunnel has lost nothing, so it must behave as in the
        // KeepsThePreviousPath case; anything remembered from the old loss would take it down.
        tunnel(1).handOverToOther(kDataProtocolFamilyIPv4v6, false);
    });
    drain();
    EXPECT_TRUE(up(1)) << "an ordinary switch-over keeps the previous path";
    EXPECT_TRUE(policies(100).empty());
}

}  // namespace

namespace {

using namespace wifidatatest;

// Hears only the network-disconnect reports of the settings it watches.
class DisconnectListener final : public DataSettingsObserver {
public:
    std::vector<std::tuple<int32_t, int, int>> heard;
    std::string getName() const override { return "listener"; }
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
    DataContextType getForceContextType() const override { return kDataContextUnknown; }
    bool deactivateWithReasonAllowed(DataContextDeactivateReason) const override { return true; }
    bool isCurrentSettings(const DataSettings*) const override { return false; }
    bool hasSettingsForContextType(DataContextType) const override { return false; }
    void handleDataSettingsNetworkDisconnect(const std::shared_ptr<DataSettings>&, int32_t value, uint8_t flag,
                                             uint16_t code) override {
        heard.emplace_back(value, flag, code);
    }
};

TEST_F(HandoverTest, TheSettingsHearOfTheLossBeforeTheHandover) {
    activateIms();
    ASSERT_TRUE(up(1));
    DisconnectListener listener;
    std::shared_ptr<DataSettings> settings = context(1).getActiveDataSettings();
    ASSERT_TRUE(settings);
    onQueue([&] { settings->registerObserver(&listener); });
    ASSERT_EQ(Epdg::shared().drop(2001), 1u);
    drain();
    // The listener is a local of this test, so the settings have to let go of it before it goes
    // out of scope.
    onQueue([&] { settings->unregisterObserver(&listener); });
    ASSERT_EQ(other_->asked.size(), 1u);
    ASSERT_EQ(listener.heard.size(), 1u);
    // The report names IPv4 alone, although the hand-over calls in these tests pass both families,
    // and carries the flag 6 and the code 38 in the order in which the listener stores them.
    EXPECT_EQ(listener.heard[0], std::make_tuple(int32_t(kDataProtocolFamilyIPv4), 6, 38));
}

}  // namespace

namespace {

using namespace wifidatatest;

// The index's cellular context, online on IPv4 with an address of its own.
class CellularObserver final : public DataCollocationObserver {
public:
    std::string getName() const override { return "cellular"; }
    DataContextType getDataContextType() const override { return kDataContextBB; }
    DataContextState getDataContextState(int32_t) const override { return kDataContextStateActive; }
    uint32_t getConnectionMask() const override { return 0; }
    DataProtocolFamily getActiveFamilies() const override { return kDataProtocolFamilyIPv4; }
    std::string getIPAddress(int32_t family) const override { return family == kDataProtocolFamilyIPv4 ? "10.9.8.7" : ""; }
    std::string getDNS(int) const override { return {}; }
    bool isAsserted() const override { return false; }
    int32_t getDataMode() const override { return 14; }
    void handOverToOther(int32_t, bool) override {}
    bool deactivateDataContext(int32_t, DataContextDeactivateReason, const std::string&) override { return false; }
};

TEST_F(HandoverTest, AHandoverAsksTheEpdgToKeepTheCellularAddress) {
    CellularObserver cellular;
    cellular.fActivatedV4 = true;
    onQueue([&] { other_->registerObserver(&cellular); });
    // The first round activates without the hand-over flag and the second with it, while the
    // cellular observer stays registered in both. The flag alone therefore decides whether its
    // address is used.
    for (bool handover : {false, true}) {
        SCOPED_TRACE(handover ? "hand-over" : "initial");
        onQueue([&] {
            tunnel(1).startUsing();
            tunnel(1).activate(kDataProtocolFamilyIPv4, "test", handover);
        });
        drain();
        const Value state = kestros::kx::copyState();
        ASSERT_EQ(state["Sessions"].size(), 1u);
        std::optional<std::string> address;
        for (const Value& item : state["Sessions"][0]["IKE"]["ConfigurationAttributeRequest"].elements())
            if (item.getString("Name") == "AssignedIPv4Address") address = item.getString("Address");
        EXPECT_EQ(address, handover ? std::optional<std::string>("10.9.8.7") : std::nullopt);
        // The session has to be gone before the next round, which again expects exactly one in the
        // copied state.
        onQueue([&] { tunnel(1).deactivate(kDataProtocolFamilyIPv4v6, kDataContextDeactivateDataSettings); });
        drain();
    }
    // The mode in this message comes from the observer: its getDataMode returns 14, which is
    // logged as kLTE.
    EXPECT_TRUE(logged("handOver:true, QMI dataMode:kLTE, HandOverRequestAllowed:true"));
    onQueue([&] { other_->unregisterObserver(&cellular); });
}

TEST_F(HandoverTest, TheTunnelTellsItsCollocationItsIkeStatusAndWhatItsSettingsAllow) {
    onQueue([&] {
        // Without settings: no switch-over, no preferred transport.
        EXPECT_FALSE(tunnel(1).isSwitchOverSupported());
        EXPECT_EQ(tunnel(1).getPreferredDataContextType(kDataContextBB), kDataContextUnknown);
    });
    activateIms();
    ASSERT_TRUE(up(1));
    onQueue([&] {
        const DataHandoverRecord record = tunnel(1).getHandoverRecord(kDataProtocolFamilyIPv4);
        // The first value of the record is the IKE status, so it is compared with the tunnel's own
        // status in the same block, where the two cannot drift apart between the calls.
        EXPECT_EQ(record.values[0], tunnel(1).getStatus());
        EXPECT_TRUE(record.holdsAnything());
        EXPECT_EQ(tunnel(1).checkActivation(), 0);
    });
    drain();
}

}  // namespace
