// The Wi-Fi data path: hand-over to the index's other context, switch-over and resume.
#include "QRM/Modules/Data/tests/WiFiDataPathTestFixture.h"

namespace {

using namespace wifidatatest;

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

}  // namespace

namespace {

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
        EXPECT_EQ(record.values[0], tunnel(1).getStatus());
        EXPECT_TRUE(record.holdsAnything());
        EXPECT_EQ(tunnel(1).checkActivation(), 0);
    });
    drain();
}

}  // namespace
