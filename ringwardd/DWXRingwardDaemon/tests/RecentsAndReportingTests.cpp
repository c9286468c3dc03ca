#include <gtest/gtest.h>

#include "Fixture.h"
#include "kestros/metrics/Metrics.h"
#include "ringwardd/DWXRingwardDaemon/RWDRecentsController.h"
#include "ringwardd/DWXRingwardDaemon/RWDReportingController.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCall.h"

namespace {

using rwdtest::Value;

// A call whose kind, status and facts the test sets.
struct FakeCall : RWDCall {
    using RWDCall::RWDCall;
    int kind = 1;
    int sourceStatus = DWXCallStatusRinging;
    double duration = 0;
    int service() const override { return kind; }
    int callStatusFromUnderlyingSource() const override { return sourceStatus; }
    double callDuration() const override { return duration; }
};

TEST(RecentCallRecordTest, StatusReadFlagAndAvailabilityFollowTheCall) {
    struct Case {
        const char* name;
        bool outgoing, declined, blocked;
        int reason;
        double duration;
        const char* destination;
        int status;
        bool read;
        int availability;
    } cases[] = {
        {"missed", false, false, false, 0, 0, "5550150", DWXRecentCallStatusMissed, false, 0},
        {"declined here", false, true, false, 0, 0, "5550150", DWXRecentCallStatusMissed, true, 0},
        {"answered elsewhere", false, false, false, 1, 0, "5550150", DWXRecentCallStatusAnsweredElsewhere, true, 0},
        {"incoming that lasted", false, false, false, 0, 12, "5550150", DWXRecentCallStatusConnectedIncoming, true, 0},
        {"outgoing cancelled", true, false, false, 0, 0, "5550150", DWXRecentCallStatusCancelled, true, 0},
        {"outgoing connected", true, false, false, 0, 5, "5550150", DWXRecentCallStatusConnectedOutgoing, true, 0},
        {"no number", false, false, false, 0, 0, "", DWXRecentCallStatusMissed, false, 2},
        {"blocked", false, false, true, 0, 0, "", DWXRecentCallStatusMissed, false, 1},
    };
    for (const auto& c : cases) {
        FakeCall call("R1");
        call.setOutgoing(c.outgoing);
        call.setWasDeclined(c.declined);
        call.setBlocked(c.blocked);
        call.setDisconnectedReason(c.reason);
        call.duration = c.duration;
        call.setDestinationID(c.destination);
        auto r = RWDRecentCallWithCall(call, 1000);
        EXPECT_EQ(r.callStatus, c.status) << c.name;
        EXPECT_EQ(r.read, c.read) << c.name;
        EXPECT_EQ(r.callerIdAvailability, c.availability) << c.name;
        EXPECT_EQ(r.date, 1000 - c.duration) << c.name;
        EXPECT_FALSE(r.bytesOfDataUsed.has_value()) << "a cellular call carries no data use";
    }
    FakeCall internet("R2");
    internet.kind = 2;
    internet.setTotalDataUsed(2048);
    auto r = RWDRecentCallWithCall(internet, 1000);
    EXPECT_EQ(r.callType, DWXRecentCallTypeVisoralAudio);
    EXPECT_EQ(r.bytesOfDataUsed, 2048);
}

class RecentsControllerTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        recents.reset();
        RWDTransactionManager::resetForTests();
        DWXCallCenter::resetForTests();
        DWXCallHistoryStore::resetForTests();
        DeviceTest::TearDown();
    }
    // The call centre reports a call in its new status, as the in-process client sees it.
    void report(const std::shared_ptr<FakeCall>& call, int status) {
        call->sourceStatus = status;
        std::vector<DWXCallPtr> list;
        if (status != DWXCallStatusDisconnected) list.push_back(call);
        DWXCallCenter::sharedInstance()->handleCurrentCallsChanged(list, status == DWXCallStatusDisconnected ? call : nullptr);
    }
    size_t written() { return DWXCallHistoryStore::sharedInstance()->recentCalls().size(); }
    size_t held() { return RWDTransactionManager::sharedInstance()->transactionCount(); }

    void SetUp() override {
        DeviceTest::SetUp();
        RWDTransactionManager::sharedInstance();  // its start-up grace begins with the test
        recents = RWDRecentsController::create();
    }
    std::shared_ptr<RWDRecentsController> recents;
};

TEST_F(RecentsControllerTest, CellularCallIsWrittenAtItsFinalStatusAndHoldsATransactionUntilThen) {
    size_t base = held();  // the start-up grace
    auto call = std::make_shared<FakeCall>("C1");
    report(call, DWXCallStatusRinging);
    report(call, DWXCallStatusActive);
    EXPECT_EQ(written(), 0u);
    EXPECT_EQ(held(), base + 2);  // the call's own, and its call-history one
    report(call, DWXCallStatusDisconnected);
    EXPECT_EQ(written(), 1u);
    EXPECT_EQ(held(), base);
    EXPECT_TRUE(logs().contains("Writing recent call to history: <DWXRecentCall"));
}

TEST_F(RecentsControllerTest, CallsThatDoNotBelongInTheHistoryAreNeverWritten) {
    auto voicemail = std::make_shared<FakeCall>("V1");
    voicemail->setVoicemail(true);
    auto dialFailed = std::make_shared<FakeCall>("V2");
    dialFailed->setDisconnectedReason(DWXCallDisconnectedReasonDialFailed);
    auto mmi = std::make_shared<FakeCall>("V3");
    mmi->setDisconnectedReason(DWXCallDisconnectedReasonLooksLikeMMI);
    auto elsewhere = std::make_shared<FakeCall>("V4");
    elsewhere->setHostedOnCurrentDevice(false);
    for (const auto& c : {voicemail, dialFailed, mmi, elsewhere}) {
        report(c, DWXCallStatusActive);
        report(c, DWXCallStatusDisconnected);
    }
    EXPECT_EQ(written(), 0u);
}

TEST_F(RecentsControllerTest, InternetCallThatLastedWaitsForItsDataUsage) {
    size_t base = held();
    auto call = std::make_shared<FakeCall>("I1");
    call->kind = 3;
    report(call, DWXCallStatusActive);
    call->duration = 30;
    report(call, DWXCallStatusDisconnected);
    EXPECT_EQ(written(), 0u);
    EXPECT_EQ(held(), base + 1);  // the call-history one, until the data usage comes
    call->setTotalDataUsed(4096);
    recents->callDataUsageFinalized(call);
    EXPECT_EQ(written(), 1u);
    EXPECT_EQ(held(), base);
    EXPECT_EQ(DWXCallHistoryStore::sharedInstance()->recentCalls()[0].bytesOfDataUsed, 4096);
    advance(RWDRecentsController::kDataUsageTimeout);
    EXPECT_EQ(written(), 1u) << "written once";
}

TEST_F(RecentsControllerTest, InternetCallWhoseDataUsageNeverComesIsWrittenAfterTheTimeOut) {
    advance(std::chrono::seconds(10));  // past the start-up grace
    auto call = std::make_shared<FakeCall>("I2");
    call->kind = 2;
    report(call, DWXCallStatusActive);
    call->duration = 12;
    report(call, DWXCallStatusDisconnected);
    EXPECT_EQ(held(), 1u);
    advance(RWDRecentsController::kDataUsageTimeout - std::chrono::seconds(1));
    EXPECT_EQ(held(), 1u);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(held(), 0u) << "the daemon can go idle";
    EXPECT_EQ(written(), 1u);
    EXPECT_TRUE(logs().contains("Data usage of call I2 never came; writing it without"));
}

TEST_F(RecentsControllerTest, UnansweredInternetAudioCallIsWrittenAtItsFinalStatus) {
    auto call = std::make_shared<FakeCall>("I3");
    call->kind = 2;
    report(call, DWXCallStatusRinging);
    report(call, DWXCallStatusDisconnected);
    EXPECT_EQ(written(), 1u);
}

TEST_F(RecentsControllerTest, FilteredCallIsWrittenThoughItNeverRang) {
    auto call = std::make_shared<FakeCall>("F1");
    call->sourceStatus = DWXCallStatusDisconnected;
    auto source = std::make_shared<RWDCallDataSource>();
    source->handleFilteredCall(call);
    EXPECT_EQ(written(), 1u);
    EXPECT_TRUE(logs().contains("Call filtered out"));
}

// ---- reporters ----------------------------------------------------------------------------------

class ReportingTest : public rwdtest::ServiceTest {
protected:
    void TearDown() override {
        RWDReportingController::resetForTests();
        kestros::metrics::recorder().clear();
        ServiceTest::TearDown();
    }
    std::vector<std::string> powerLogStatuses() {
        std::vector<std::string> out;
        for (const auto& r : kestros::metrics::recorder().ofKind(kestros::metrics::Kind::PowerLog))
            out.push_back(r.payload.getString("status").value_or("?") + "/" + r.payload.getString("callType").value_or("-"));
        return out;
    }
};

TEST_F(ReportingTest, PowerLogRecordsStartStopAndVisibility) {
    RWDPowerLogReporter reporter;
    auto controller = RWDReportingController::sharedInstance();
    FakeCall a("P1"), b("P2");
    a.sourceStatus = DWXCallStatusActive;
    reporter.statusChangedForCall(*controller, a, 1);
    b.sourceStatus = DWXCallStatusActive;
    b.setHostedOnCurrentDevice(false);
    reporter.statusChangedForCall(*controller, b, 2);  // a new active call stops the last first
    b.sourceStatus = DWXCallStatusDisconnected;
    reporter.statusChangedForCall(*controller, b, 1);  // calls remain: no stop
    reporter.statusChangedForCall(*controller, b, 0);
    reporter.callEnteredForeground(*controller, a);
    reporter.allCallsBackgrounded(*controller);
    reporter.allCallsBackgrounded(*controller);
    EXPECT_EQ(powerLogStatuses(),
              (std::vector<std::string>{"callStart/telephonyCall", "callStop/telephonyCall", "callStart/telephonyRelayCall",
                                        "callStop/telephonyRelayCall", "callForegrounded/telephonyCall",
                                        "callBackgrounded/telephonyCall"}));
}

TEST_F(ReportingTest, RelayLatencyIsReportedForPairedDeviceMessagesAndNeverNegative) {
    RWDMTXReporter mtx;
    RWDTallyrelReporter tally;
    auto controller = RWDReportingController::sharedInstance();
    double now = kestros::time::wallSeconds();
    RWDRelayMessageReport m{1, 40, "Invitation", 9, "U1", now - 0.25};
    mtx.relayMessageReceived(*controller, m, true);
    RWDRelayMessageReport ahead{1, 3, "Answer", 1, "", now + 5};  // the sender's clock runs ahead
    mtx.relayMessageReceived(*controller, ahead, true);
    mtx.relayMessageReceived(*controller, m, false);  // not from the paired device
    tally.relayMessageReceived(*controller, m, true);
    drain();
    auto subs = kestros::metrics::recorder().submissions();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].metricId, 3604480u);
    EXPECT_EQ(subs[0].payload.getInt("messageType"), 0) << "type 40 is out of range";
    EXPECT_EQ(subs[0].payload.getInt("callService"), 0);
    EXPECT_EQ(subs[0].payload.getUInt("latencyMs").value_or(0), 250u);
    EXPECT_EQ(subs[1].payload.getUInt("latencyMs").value_or(1), 0u);
    EXPECT_EQ(RWDRelayLatencyMilliseconds(10, 11), 0u);
    auto distributions = kestros::metrics::recorder().distributions();
    ASSERT_EQ(distributions.size(), 1u);
    EXPECT_NE(distributions.begin()->first.find("com.quillon.dialwick.ringwardd.Invitation."), std::string::npos);
}

TEST_F(ReportingTest, InCallTransitionsAreLoggedOncePerChange) {
    RWDBriselReporter reporter;
    auto controller = RWDReportingController::sharedInstance();
    FakeCall a("B1");
    reporter.statusChangedForCall(*controller, a, 1);
    reporter.statusChangedForCall(*controller, a, 2);
    reporter.statusChangedForCall(*controller, a, 0);
    drain();
    EXPECT_EQ(logs().count("Logging inCall=1"), 1u);
    EXPECT_EQ(logs().count("Logging inCall=0"), 1u);
}

}  // namespace
