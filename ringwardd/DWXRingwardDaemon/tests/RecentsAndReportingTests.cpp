/*
 * Tests how finished calls become call-history records and how reporters turn call events into
 * power-log entries, metrics and counters. The history tests push fake calls through the call
 * centre, which a live recents controller follows, then read the history store and count the
 * transactions held. The reporter tests either call one reporter directly or register several with
 * the shared reporting controller. The call centre, store, transaction manager and metrics
 * recorder are shared by the whole process, so the fixtures reset them between tests. Queued work
 * has to be drained, and timers advanced, before results are read.
 */
#include <gtest/gtest.h>

#include "Fixture.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "ringwardd/DWXRingwardDaemon/RWDRecentsController.h"
#include "ringwardd/DWXRingwardDaemon/RWDReportingController.h"
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCall.h"

namespace {

using rwdtest::Value;

// A call whose kind, status and facts the test sets.
struct FakeCall : RWDCall {
    using RWDCall::RWDCall;
    // The default stands for a cellular call. The tests set 2 or 3 for internet calls, and 4 for a
    // call that gets no call type in the power log.
    int kind = 1;
    int sourceStatus = DWXCallStatusRinging;
    // In seconds and set by hand. Zero means the call never connected, so the record's status, its
    // date and the wait for data usage all depend on it.
    double duration = 0;
    int service() const override { return kind; }
    int callStatusFromUnderlyingSource() const override { return sourceStatus; }
    double callDuration() const override { return duration; }
};

// Each row changes as few facts as it can, so a failing row points at one rule. Only a missed call
// that was not declined stays unread; a declined one has the same missed status but counts as
// read. A call with no number gives availability 2, and a blocked one gives 1 even though its
// number is empty too, so blocking is decided first.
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
        // The duration alone separates connected from unconnected here: an incoming call of 12
        // seconds is connected, and one of 0 seconds is missed.
        call.duration = c.duration;
        call.setDestinationID(c.destination);
        // The second argument is the moment the call ended, and the record's date is its start.
        // For the 12 second call that gives 1000 - 12 = 988; for a call of no length the two are
        // equal.
        auto r = RWDRecentCallWithCall(call, 1000);
        EXPECT_EQ(r.callStatus, c.status) << c.name;
        EXPECT_EQ(r.read, c.read) << c.name;
        EXPECT_EQ(r.callerIdAvailability, c.availability) << c.name;
        EXPECT_EQ(r.date, 1000 - c.duration) << c.name;
        EXPECT_FALSE(r.bytesOfDataUsed.has_value()) << "a cellular call carries no data use";
    }
    // The same conversion for an internet call: service 2 must select the internet audio type, and
    // the 2048 bytes must be carried over, which the cellular rows above must leave unset.
    FakeCall internet("R2");
    internet.kind = 2;
    internet.setTotalDataUsed(2048);
    auto r = RWDRecentCallWithCall(internet, 1000);
    EXPECT_EQ(r.callType, DWXRecentCallTypeVisoralAudio);
    EXPECT_EQ(r.bytesOfDataUsed, 2048);
}

// Runs a real recents controller against the shared call centre, history store and transaction
// manager. Tests drive it through report() and look only at what was written and what is still
// held.
class RecentsControllerTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        // The controller goes first, while the shared instances it works with still exist.
        // Resetting them before it would leave it tied to instances that later tests do not use.
        recents.reset();
        RWDTransactionManager::resetForTests();
        DWXCallCenter::resetForTests();
        DWXCallHistoryStore::resetForTests();
        DeviceTest::TearDown();
    }
    // The call centre reports a call in its new status, as the in-process client sees it.
    void report(const std::shared_ptr<FakeCall>& call, int status) {
        // The status has to be set before the call centre is told, because the centre reads it
        // from the call.
        call->sourceStatus = status;
        std::vector<DWXCallPtr> list;
        // An ended call is no longer in the list of current calls; it is handed over as the second
        // argument instead. For any other status the list holds this one call and the second
        // argument is null.
        if (status != DWXCallStatusDisconnected) list.push_back(call);
        DWXCallCenter::sharedInstance()->handleCurrentCallsChanged(list, status == DWXCallStatusDisconnected ? call : nullptr);
    }
    size_t written() { return DWXCallHistoryStore::sharedInstance()->recentCalls().size(); }
    // Counts all transactions, including the one held during start-up, so tests either compare
    // with a count taken first or let that period pass.
    size_t held() { return RWDTransactionManager::sharedInstance()->transactionCount(); }

    void SetUp() override {
        DeviceTest::SetUp();
        // The transaction manager must exist before the controller, otherwise the start-up period
        // would begin at whatever later moment first touched it and the counts would shift.
        RWDTransactionManager::sharedInstance();  // its start-up grace begins with the test
        recents = RWDRecentsController::create();
    }
    std::shared_ptr<RWDRecentsController> recents;
};

TEST_F(RecentsControllerTest, CellularCallIsWrittenAtItsFinalStatusAndHoldsATransactionUntilThen) {
    // Taken before any call is reported, so the expectations below count only what the call adds.
    size_t base = held();  // the start-up grace
    auto call = std::make_shared<FakeCall>("C1");
    report(call, DWXCallStatusRinging);
    report(call, DWXCallStatusActive);
    // Neither ringing nor being active may write anything: the record depends on the duration and
    // the reason for ending, which are not final until the call disconnects.
    EXPECT_EQ(written(), 0u);
    EXPECT_EQ(held(), base + 2);  // the call's own, and its call-history one
    report(call, DWXCallStatusDisconnected);
    EXPECT_EQ(written(), 1u);
    // Both transactions are released with the write. One left behind would keep the daemon from
    // going idle.
    EXPECT_EQ(held(), base);
    EXPECT_TRUE(logs().contains("Writing recent call to history: <DWXRecentCall"));
}

// Four independent reasons to leave a call out: it is voicemail, dialling failed, the number
// looked like an MMI code, or the call is hosted on another device.
TEST_F(RecentsControllerTest, CallsThatDoNotBelongInTheHistoryAreNeverWritten) {
    auto voicemail = std::make_shared<FakeCall>("V1");
    voicemail->setVoicemail(true);
    auto dialFailed = std::make_shared<FakeCall>("V2");
    dialFailed->setDisconnectedReason(DWXCallDisconnectedReasonDialFailed);
    auto mmi = std::make_shared<FakeCall>("V3");
    mmi->setDisconnectedReason(DWXCallDisconnectedReasonLooksLikeMMI);
    auto elsewhere = std::make_shared<FakeCall>("V4");
    elsewhere->setHostedOnCurrentDevice(false);
    // Every call becomes active and then ends, so it is the exclusion that keeps it out of the
    // history and not a missing status change.
    for (const auto& c : {voicemail, dialFailed, mmi, elsewhere}) {
        report(c, DWXCallStatusActive);
        report(c, DWXCallStatusDisconnected);
    }
    EXPECT_EQ(written(), 0u);
}

// For an internet call that connected, the end of the call and its data usage arrive separately.
// The record is written when the second arrives, so that it can carry the byte count.
TEST_F(RecentsControllerTest, InternetCallThatLastedWaitsForItsDataUsage) {
    size_t base = held();
    auto call = std::make_shared<FakeCall>("I1");
    call->kind = 3;
    report(call, DWXCallStatusActive);
    // Set before the disconnection is reported, because a nonzero duration is what makes the
    // controller wait; with zero it would write at once.
    call->duration = 30;
    report(call, DWXCallStatusDisconnected);
    EXPECT_EQ(written(), 0u);
    // The call's own transaction has ended with the call. The history one stays, so the daemon is
    // not idle while a record is still unwritten.
    EXPECT_EQ(held(), base + 1);  // the call-history one, until the data usage comes
    call->setTotalDataUsed(4096);
    // This is the signal that ends the wait. Setting the byte count on the call does not write
    // anything by itself.
    recents->callDataUsageFinalized(call);
    EXPECT_EQ(written(), 1u);
    EXPECT_EQ(held(), base);
    EXPECT_EQ(DWXCallHistoryStore::sharedInstance()->recentCalls()[0].bytesOfDataUsed, 4096);
    // Runs past the time-out that was started at the disconnection. If that timer were still able
    // to write, the history would now hold a second record for the same call.
    advance(RWDRecentsController::kDataUsageTimeout);
    EXPECT_EQ(written(), 1u) << "written once";
}

TEST_F(RecentsControllerTest, InternetCallWhoseDataUsageNeverComesIsWrittenAfterTheTimeOut) {
    // With the start-up transaction gone, the counts below are absolute: 1 means just the pending
    // history record.
    advance(std::chrono::seconds(10));  // past the start-up grace
    auto call = std::make_shared<FakeCall>("I2");
    call->kind = 2;
    report(call, DWXCallStatusActive);
    call->duration = 12;
    report(call, DWXCallStatusDisconnected);
    EXPECT_EQ(held(), 1u);
    // Stops one second short of the limit and then takes the last second, which pins the time-out
    // to its exact length rather than to some moment before the check.
    advance(RWDRecentsController::kDataUsageTimeout - std::chrono::seconds(1));
    EXPECT_EQ(held(), 1u);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(held(), 0u) << "the daemon can go idle";
    // Losing the byte count is accepted here, losing the record is not: the call is still written,
    // and once only.
    EXPECT_EQ(written(), 1u);
    EXPECT_TRUE(logs().contains("Data usage of call I2 never came; writing it without"));
}

// The duration stays 0, so there is no data usage to wait for and the record is written without
// advancing the clock.
TEST_F(RecentsControllerTest, UnansweredInternetAudioCallIsWrittenAtItsFinalStatus) {
    auto call = std::make_shared<FakeCall>("I3");
    call->kind = 2;
    report(call, DWXCallStatusRinging);
    report(call, DWXCallStatusDisconnected);
    EXPECT_EQ(written(), 1u);
}

// A filtered call is not shown as ringing, so the call centre gets no report of it. The controller
// is not called directly either: handling the call in a data source must be enough to bring it
// into the history.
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
    void SetUp() override {
        ServiceTest::SetUp();
        // A controller or call centre left by an earlier test would observe the notification
        // centre of that test, and a centre that saw these calls would not announce them again.
        RWDReportingController::resetForTests();
        DWXCallCenter::resetForTests();
    }
    void TearDown() override {
        RWDReportingController::resetForTests();
        // The recorder outlives the test. Entries left in it would be counted by the next test,
        // since several here compare the exact number of submissions.
        kestros::metrics::recorder().clear();
        ServiceTest::TearDown();
    }
    // Flattens each power-log entry to "status/callType", for example "callStart/telephonyCall",
    // so a whole sequence compares in one step. A missing status shows as "?" and a missing call
    // type as "-", which keeps an incomplete entry visible instead of dropping it.
    std::vector<std::string> powerLogStatuses() {
        std::vector<std::string> out;
        for (const auto& r : kestros::metrics::recorder().ofKind(kestros::metrics::Kind::PowerLog))
            out.push_back(r.payload.getString("status").value_or("?") + "/" + r.payload.getString("callType").value_or("-"));
        return out;
    }
};

// The reporter keeps state between calls: which call it has logged as started and which is in the
// foreground. The last argument of each status report is the number of calls that exist, and the
// stop of an ended call is logged only when that reaches zero.
TEST_F(ReportingTest, PowerLogRecordsStartStopAndVisibility) {
    RWDPowerLogReporter reporter;
    auto controller = RWDReportingController::sharedInstance();
    FakeCall a("P1"), b("P2");
    a.sourceStatus = DWXCallStatusActive;
    reporter.statusChangedForCall(*controller, a, 1);
    b.sourceStatus = DWXCallStatusActive;
    // Hosting on another device turns the call type into the relayed one, so the entries of the
    // two calls can be told apart.
    b.setHostedOnCurrentDevice(false);
    reporter.statusChangedForCall(*controller, b, 2);  // a new active call stops the last first
    b.sourceStatus = DWXCallStatusDisconnected;
    reporter.statusChangedForCall(*controller, b, 1);  // calls remain: no stop
    // Now no calls remain, so the stop is logged, with the type of the call that was last started.
    reporter.statusChangedForCall(*controller, b, 0);
    reporter.callEnteredForeground(*controller, a);
    reporter.allCallsBackgrounded(*controller);
    // The first of the two already logged the move to the background and nothing is in the
    // foreground any more, so the repeat adds no entry.
    reporter.allCallsBackgrounded(*controller);
    EXPECT_EQ(powerLogStatuses(),
              (std::vector<std::string>{"callStart/telephonyCall", "callStop/telephonyCall", "callStart/telephonyRelayCall",
                                        "callStop/telephonyRelayCall", "callForegrounded/telephonyCall",
                                        "callBackgrounded/telephonyCall"}));
}

// Feeds the same kind of message to the metric reporter and to the counter reporter. The metric
// reporter handles three messages but may submit only two, because the third does not come from
// the paired device.
TEST_F(ReportingTest, RelayLatencyIsReportedForPairedDeviceMessagesAndNeverNegative) {
    RWDMTXReporter mtx;
    RWDTallyrelReporter tally;
    auto controller = RWDReportingController::sharedInstance();
    double now = kestros::time::wallSeconds();
    // Sent a quarter of a second ago, which must come out as 250 ms. A quarter is exact in binary,
    // so the subtraction does not round it to 249.
    RWDRelayMessageReport m{1, 40, "Invitation", 9, "U1", now - 0.25};
    mtx.relayMessageReceived(*controller, m, true);
    RWDRelayMessageReport ahead{1, 3, "Answer", 1, "", now + 5};  // the sender's clock runs ahead
    mtx.relayMessageReceived(*controller, ahead, true);
    mtx.relayMessageReceived(*controller, m, false);  // not from the paired device
    tally.relayMessageReceived(*controller, m, true);
    // Submissions are read only after the queues have run; reading them earlier could find fewer
    // than two.
    drain();
    auto subs = kestros::metrics::recorder().submissions();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].metricId, 3604480u);
    EXPECT_EQ(subs[0].payload.getInt("messageType"), 0) << "type 40 is out of range";
    EXPECT_EQ(subs[0].payload.getInt("callService"), 0);
    // The fallback is a value the check would reject, so a missing field fails here. For the same
    // reason the next latency check falls back to 1 and not to the expected 0.
    EXPECT_EQ(subs[0].payload.getUInt("latencyMs").value_or(0), 250u);
    EXPECT_EQ(subs[1].payload.getUInt("latencyMs").value_or(1), 0u);
    // A send time of 11 and a receive time of 10 differ by -1 second. In an unsigned result that
    // would become a huge number, so it is cut to zero.
    EXPECT_EQ(RWDRelayLatencyMilliseconds(10, 11), 0u);
    auto distributions = kestros::metrics::recorder().distributions();
    ASSERT_EQ(distributions.size(), 1u);
    // Only the counter reporter made this entry. The name ends in the send time, so the check
    // looks for the part before it.
    EXPECT_NE(distributions.begin()->first.find("com.quillon.dialwick.ringwardd.Invitation."), std::string::npos);
}

// The totals go 1, 2, 0. The second call does not change whether the device is in a call, so just
// the first and last reports are logged.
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

namespace {

// ---- missed-call notifications ------------------------------------------------------------------

struct NotificationDelegate : RWDRecentsNotificationDelegate {
    // Identifiers of the calls a notification was asked for, in order.
    std::vector<std::string> posted;
    // One entry per request, so an unwanted second request shows up as well as wrong contents. The
    // inner list holds the handles whose notifications must stay.
    std::vector<std::vector<std::string>> cleared;
    void postMissedCallNotificationForCall(const DWXCallPtr& call) override { posted.push_back(call->uniqueProxyIdentifier()); }
    void clearReadNotificationsIgnoringHandleIds(const std::vector<std::string>& ids) override { cleared.push_back(ids); }
};

// All three calls end unanswered and all are written, but only the first one leaves something for
// the user to see: the second was declined here and the third was answered on another device.
TEST_F(RecentsControllerTest, OnlyAnUnreadMissedCallAsksTheDelegateForANotification) {
    auto delegate = std::make_shared<NotificationDelegate>();
    recents->clearNotificationsIfNecessary();  // no delegate: nothing to ask
    recents->setDelegate(delegate);
    auto missed = std::make_shared<FakeCall>("M1");
    missed->setDestinationID("5550170");
    auto declined = std::make_shared<FakeCall>("M2");
    declined->setWasDeclined(true);
    declined->setDestinationID("5550171");
    auto elsewhere = std::make_shared<FakeCall>("M3");
    elsewhere->setDisconnectedReason(DWXCallDisconnectedReasonAnsweredElsewhere);
    for (const auto& c : {missed, declined, elsewhere}) {
        report(c, DWXCallStatusRinging);
        report(c, DWXCallStatusDisconnected);
    }
    EXPECT_EQ(written(), 3u);
    EXPECT_EQ(delegate->posted, std::vector<std::string>{"M1"});
    recents->clearNotificationsIfNecessary();
    // Exactly one request: the one made before a delegate was set is not kept and delivered later.
    ASSERT_EQ(delegate->cleared.size(), 1u);
    // The declined call's number is absent because its record counts as read, so its notifications
    // may be cleared.
    EXPECT_EQ(delegate->cleared[0], std::vector<std::string>{"5550170"}) << "callers that still have unread calls";
}

// ---- reporting controller -----------------------------------------------------------------------

struct RecordingReporter : RWDReporter {
    std::string name;
    // Not owned. The vector belongs to the test and must exist for as long as reports can reach
    // this reporter; several reporters share it so that their relative order is recorded.
    std::vector<std::string>* events;
    RecordingReporter(std::string n, std::vector<std::string>* e) : name(std::move(n)), events(e) {}
    void statusChangedForCall(RWDReportingController&, const DWXCall& c, size_t total) override {
        events->push_back(name + ":status " + c.uniqueProxyIdentifier() + " " + std::to_string(total));
    }
    void callEnteredForeground(RWDReportingController&, const DWXCall& c) override {
        events->push_back(name + ":foreground " + c.uniqueProxyIdentifier());
    }
    void allCallsBackgrounded(RWDReportingController&) override { events->push_back(name + ":background"); }
    void relayMessageReceived(RWDReportingController&, const RWDRelayMessageReport& m, bool paired) override {
        // The suffix appears only for messages from the paired device, so the flag is checked
        // along with the text.
        events->push_back(name + ":relay " + m.typeString + (paired ? " paired" : ""));
    }
};

// Implements one report only: the others stay with the interface's empty ones.
struct BackgroundOnlyReporter : RWDReporter {
    int backgrounded = 0;
    void allCallsBackgrounded(RWDReportingController&) override { ++backgrounded; }
};

// The log of events is shared, so it shows the order across reporters: every report goes to
// "first" and then "second" before the next report begins. A reporter that overrides just one
// method stands between them and must not break the chain.
TEST_F(ReportingTest, EveryReportReachesTheReportersInTheOrderTheyWereAdded) {
    std::vector<std::string> events;
    auto controller = RWDReportingController::sharedInstance();
    controller->addReporter(std::make_shared<RecordingReporter>("first", &events));
    auto only = std::make_shared<BackgroundOnlyReporter>();
    controller->addReporter(only);
    controller->addReporter(std::make_shared<RecordingReporter>("second", &events));
    auto call = std::make_shared<FakeCall>("S1");
    // The status change is not reported to the controller by the test. It must hear of it from the
    // call centre, while the other three reports are made directly.
    DWXCallCenter::sharedInstance()->handleCurrentCallsChanged({call}, nullptr);
    controller->reportCallEnteredForeground(call);
    controller->reportAllCallsBackgrounded();
    RWDRelayMessageReport m{1, 3, "Answer", 1, "S1", 100};
    controller->reportRelayMessageReceived(m, true);
    EXPECT_EQ(events, (std::vector<std::string>{"first:status S1 1", "second:status S1 1", "first:foreground S1",
                                                "second:foreground S1", "first:background", "second:background",
                                                "first:relay Answer paired", "second:relay Answer paired"}));
    EXPECT_EQ(only->backgrounded, 1);
    EXPECT_TRUE(logs().contains("Call status changed for call: <RWDCall"));
    EXPECT_TRUE(logs().contains("-[RWDReportingController reportCallEnteredForeground:] for call: <RWDCall"));
    EXPECT_TRUE(logs().contains("-[RWDReportingController reportAllCallsBackgrounded]"));
    EXPECT_TRUE(logs().contains("-[RWDReportingController reportRelayMessageReceived:fromPairedDevice:] for message: "));
}

// Follows three calls through one reporter. Each new active call first stops the one before, so
// the stop entry must still describe the earlier call, not the one that replaced it.
TEST_F(ReportingTest, PowerLogContextCarriesBundleCallTypeAndCellularSubtype) {
    RWDPowerLogReporter reporter;
    std::vector<Value> delivered;
    auto controller = RWDReportingController::sharedInstance();
    FNKCallFields f;
    f.uuid = "00000000000000000000000000000abc";
    f.status = kFNKCallStatusActive;
    // This subtype has to appear as "WiFi" in the delivered dictionary.
    f.subType = "kFNKCallSubTypeThing2";
    auto wifi = RWDTelephonyCall::withFNKCall(std::make_shared<FNKCall>(f));
    FakeCall audio("A1"), lks("L1");
    audio.kind = 2;
    audio.sourceStatus = DWXCallStatusActive;
    lks.kind = 4;
    lks.sourceStatus = DWXCallStatusActive;
    reporter.statusChangedForCall(*controller, *wifi, 1);  // through the default delivery
    EXPECT_TRUE(logs().contains("Logging event name=CallState dictionary="));
    EXPECT_TRUE(logs().contains("telephonySubtype"));
    // From here entries go to the test instead. The wifi call's start went out the default way
    // above, so the first entry delivered here is its stop.
    reporter.setEventBlock([&](const std::string& name, const Value& d) {
        EXPECT_EQ(name, "CallState");
        delivered.push_back(d);
    });
    reporter.statusChangedForCall(*controller, audio, 2);
    reporter.statusChangedForCall(*controller, lks, 3);
    ASSERT_EQ(delivered.size(), 4u);  // stop wifi, start audio, stop audio, start lks
    EXPECT_EQ(delivered[0].getString("telephonySubtype"), "WiFi");
    EXPECT_EQ(delivered[0].getString("callType"), "telephonyCall");
    EXPECT_EQ(delivered[0].getString("bundleID"), "com.quillon.visoral") << "this device hosts no cellular calls";
    EXPECT_EQ(delivered[1].getString("callType"), "visoralAudioCall");
    // The subtype belongs to cellular calls alone; for others the key is left out rather than sent
    // empty.
    EXPECT_FALSE(delivered[1].contains("telephonySubtype"));
    // Service 4 has no call type of its own. The entry is still sent, as the status below shows,
    // only without that key.
    EXPECT_FALSE(delivered[3].contains("callType"));
    EXPECT_EQ(delivered[3].getString("status"), "callStart");
    // With no block set, reports must neither crash nor reach the earlier block, so the count
    // stays at four.
    reporter.setEventBlock(nullptr);
    reporter.allCallsBackgrounded(*controller);
    reporter.statusChangedForCall(*controller, audio, 0);
    EXPECT_EQ(delivered.size(), 4u) << "no event block: nothing recorded";
    // The fixture's own TearDown does not reset the capabilities, so it is done here to keep what
    // this test caused to be read from reaching later ones.
    RWDCallCapabilities::resetForTests();
}

TEST_F(ReportingTest, RelayMetricIsSkippedWithoutAMetricContainer) {
    // Debug lines are let through for this test, and the former mask is kept so that it can be put
    // back at the end.
    int mask = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));  // the skip is a debug line
    auto mtx = std::make_shared<RWDMTXReporter>();
    // Without a connection there is no container to submit to. The message itself is valid and
    // from the paired device, so nothing else can cause the skip.
    mtx->setServerConnectionForTests(nullptr);
    auto controller = RWDReportingController::sharedInstance();
    RWDRelayMessageReport m{1, 3, "Answer", 1, "", kestros::time::wallSeconds() - 1};
    mtx->relayMessageReceived(*controller, m, true);
    drain();
    EXPECT_TRUE(kestros::metrics::recorder().submissions().empty());
    EXPECT_TRUE(logs().contains("Skipping reporting for metricId=3604480 since no metric container was provided"));
    kestros::log::setlogmask(mask);
}

TEST_F(ReportingTest, RelayCounterKeepsTheLatencyInSecondsAndSkipsMessagesWithoutSendTime) {
    RWDTallyrelReporter tally;
    auto controller = RWDReportingController::sharedInstance();
    double now = kestros::time::wallSeconds();
    // 12.5 ms, chosen because it is not a whole number of milliseconds: cut to 12 or rounded to 13
    // it would be 0.0005 seconds off, far outside the 0.000001 allowed below.
    tally.relayMessageReceived(*controller, RWDRelayMessageReport{1, 3, "Answer", 1, "", now - 0.0125}, true);
    // A send time of 0 means none was given. Taken literally it would yield a latency of many
    // years, so the message must add no entry.
    tally.relayMessageReceived(*controller, RWDRelayMessageReport{1, 3, "Answer", 1, "", 0}, true);
    auto distributions = kestros::metrics::recorder().distributions();
    ASSERT_EQ(distributions.size(), 1u);
    // The send time is part of the counter's name, printed with six decimals, so messages sent at
    // different times count under different names.
    EXPECT_EQ(distributions.begin()->first, fmt::format("com.quillon.dialwick.ringwardd.Answer.{:f}", now - 0.0125));
    ASSERT_EQ(distributions.begin()->second.size(), 1u);
    EXPECT_NEAR(distributions.begin()->second[0], 0.0125, 1e-6) << "not cut to whole milliseconds";
}

TEST_F(ReportingTest, InCallIsRecordedOnlyOnTheWayIntoAndOutOfCalls) {
    RWDBriselReporter reporter;
    std::vector<bool> sent;
    reporter.setBlockForTests([&](bool inCall) { sent.push_back(inCall); });
    auto controller = RWDReportingController::sharedInstance();
    FakeCall a("B2");
    // Only 0 to 1 and 1 to 0 cross the border between idle and in a call. The first 0 repeats the
    // initial state, the steps through 2 stay inside, and the last 0 changes nothing.
    for (size_t total : {0, 1, 2, 1, 0, 0}) reporter.statusChangedForCall(*controller, a, total);
    drain();
    EXPECT_EQ(sent, (std::vector<bool>{true, false})) << "no call at first sends nothing";
}

}  // namespace
