// Call-quality tracking: status updates of the telephony client's calls, the Wi-Fi calling
// client's RTP reports and the judgement of a call when it ends.
#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_MetricsService.h"
#include "coexordd/LinkEval/CXO_MobilityContext.h"
#include "coexordd/LinkEval/CXO_VoxlaneController.h"
#include "coexordd/LinkEval/CXO_WiFiCallingController.h"
#include "coexordd/LinkEval/CXO_iRATConfig.h"
#include "coexordd/LinkEval/tests/LinkEvalTestSupport.h"
#include "kestros/device/ActivityAlarm.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/qpc/Convert.h"
#include "kestros/qpc/Testing.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/usernotif/Testing.h"

using namespace linkeval_testing;
using namespace std::chrono_literals;

namespace {

using Records = std::vector<LinkRecord>;

// Starts each test with a hand-over manager that already has Wi-Fi, one link-quality report, a
// calling client and a telephony client. Tests drive it with messages (401 for call status, 201
// for RTP reports) and read the result from mobility contexts, the RTP figures, the log and the
// metrics recorder. Nothing is subscribed yet, so a test that needs a mobility context must
// subscribe first.
class CallQualityTest : public LinkEvalTest {
protected:
    void SetUp() override {
        LinkEvalTest::SetUp();
        registerWiFi();
        linkQualityReport();
        calling = std::make_shared<CXO_WiFiCallingController>();
        manager().updateControllerSession(calling, CXOWiFiCalling);
        drain();
        // Type 7 is the client whose contexts a ClientTelvane subscription fills, so voice() looks
        // them up here.
        telephony = registerClient(7);
    }
    // Sends one status entry as the telephony client. In these tests link 1 is Wi-Fi and 0
    // cellular, and service status 1 means the call is up and 0 that it has ended: status(1, 1, 1)
    // starts a voice call on Wi-Fi, and status(1, 0, 0) ends it on cellular.
    void status(uint64_t app, uint64_t link, uint64_t serviceStatus) {
        send(401,
             Value::dictionary({{"kCXOApplicationTypeList",
                                 Value::array({Value::dictionary({{"kCXOApplicationType", Value(app)},
                                                                  {"kCXOLinkType", Value(link)},
                                                                  {"kCXOServiceStatus", Value(serviceStatus)}})})}}),
             ClientTelvane);
    }
    // The arguments are running totals for the call, not figures for one period: the manager
    // subtracts the totals of the previous report. After a report with 1000 frames played, one
    // with 2000 stands for 1000 new frames.
    void report(uint64_t callId, uint64_t erasures, uint64_t sid, uint64_t played, uint64_t speechErasures,
                uint64_t jitter = 0) {
        send(201, Value::dictionary({{"kCXOWiFiCallingPeriodicReport_CallID", Value(callId)},
                                     {"kCXOWiFiCallingPeriodicReport_TotalErasures", Value(erasures)},
                                     {"kCXOWiFiCallingPeriodicReport_SIDPacketsReceived", Value(sid)},
                                     {"kCXOWiFiCallingPeriodicReport_TotalPlaybacks", Value(played)},
                                     {"kCXOWiFiCallingPeriodicReport_ErasuresInSpeech", Value(speechErasures)},
                                     {"kCXOWiFiCallingPeriodicReport_NominalJitterBufferQueueSize", Value(jitter)}}));
    }
    // Copies the figures on the manager's queue, where reports change them, so a test compares one
    // consistent snapshot instead of reading while a report is being handled.
    CXO_WiFiCallingRTPStats stats() {
        CXO_WiFiCallingRTPStats out;
        onQueue([&] { out = calling->rtp(); });
        return out;
    }
    // Looks the context up afresh on each call, so it follows a telephony client replaced after
    // restart(). It needs a voice subscription first; before that there is no context to use.
    std::shared_ptr<CXO_Mobility_Context> voice() { return telephony->getMobilityContextFromList(FNK_VOICE); }
    // A voice call on Wi-Fi of the given length, then its end on `endLink`.
    void call(std::chrono::seconds length, uint64_t endLink = 1) {
        // The length exists only as test clock time between the two status updates, so no test
        // really waits.
        status(1, 1, 1);
        advance(length);
        status(1, endLink, 0);
    }

    std::shared_ptr<CXO_WiFiCallingController> calling;
    std::shared_ptr<RecordingClient> telephony;
};

// The loss comes from total erasures less a share for each SID packet: 100 erasures in 1000 frames
// would be 10 per cent, but 10 SID packets bring it to 3 and 20 bring it to 0, not below. Erasures
// in speech are a separate figure: 300 of 1000 gives 30 per cent with a packet loss of 0, and
// moves an average that starts at 0 to (30 + 19 x 0) / 20 = 1.5.
TEST_F(CallQualityTest, RTPReportFigures) {
    struct Case {
        const char* what;
        uint64_t erasures, sid, played, speechErasures;
        const char* line;
    };
    // Each case is the first report of a fresh call, so its totals are its deltas.
    const Case cases[] = {
        {"30 of 1000 frames erased in speech", 100, 10, 1000, 30, "Delta Erasure=100, Delta SID=10, RxPktLoss=3,"},
        {"the SID packets cover every erasure", 100, 20, 1000, 0, "Delta Erasure=100, Delta SID=20, RxPktLoss=0,"},
        {"speech loss", 0, 0, 1000, 300, "RxPktLoss=0, Mov Avg=1.500000, Delta Erasure in Speech=300, Delta Played=1000 Per Pkt=30"},
    };
    uint64_t id = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Clearing the figures also forgets the call id and the last totals. Without this the next
        // case would be discarded as another call, or measured against the previous case's totals.
        onQueue([&] { calling->rtp() = {}; });
        log().clear();
        report(id++, k.erasures, k.sid, k.played, k.speechErasures);
        EXPECT_TRUE(log().contains(k.line));
        // The sample count outlives the pass while the period's loss does not, so the loss can be
        // checked in the log line but not in the figures afterwards.
        EXPECT_EQ(stats().rxRtpMetricsSampleCount, 1u);
        // Taken and reset after the pass.
        EXPECT_EQ(stats().rxPktLoss, 0u);
    }
}

// Two reports of call 7 tell apart the three kinds of average: moving ones that weigh the new
// value 1/20, plain ones over the sample count, and ratios of the call's totals.
TEST_F(CallQualityTest, AveragesAcrossReportsOfOneCall) {
    // A start value other than 0 shows the weight of the old average: 300 of 1000 frames is 30 per
    // cent, and (30 + 19 x 10) / 20 = 11.
    onQueue([&] { calling->rtp().movAvgRxPktLoss = 10.0; });
    report(7, 0, 0, 1000, 300, 200);
    auto r = stats();
    EXPECT_DOUBLE_EQ(r.movAvgRxPktLoss, 11.0);
    // The jitter average starts from 0, so the first 200 counts as 200 / 20 = 10.
    EXPECT_EQ(r.movAvgNominalJitterBufferDelay, 10u);
    EXPECT_EQ(r.averagedNominalJitterBufferDelay, 199u);  // 200 / (1 + 0.000001), truncated
    // Speech erasures stay at 300 while the frames played double, so this period adds 1000 frames
    // and no speech erasure.
    report(7, 0, 0, 2000, 300, 400);
    r = stats();
    EXPECT_EQ(r.rxRtpMetricsSampleCount, 2u);
    EXPECT_EQ(r.cumulativeNominalJitterBufferDelay, 600u);
    // Integer arithmetic: (400 + 190) / 20 = 29.5, kept as 29.
    EXPECT_EQ(r.movAvgNominalJitterBufferDelay, (400 + 19 * 10) / 20u);
    auto* end = CXO_MetricsService::sharedInstance()->wifiCallingEnd();
    // Taken from the call's totals, since this period's delta alone would give 0. The 15 per cent
    // comes out just below 15 and is truncated to 14.
    EXPECT_EQ(end->Mochel_Erasures, 14u);  // 300 of 2000 frames played
    EXPECT_EQ(end->Mochel_Nominal_Jitter_Buffer_Size, r.movAvgNominalJitterBufferDelay);
    EXPECT_EQ(end->Mochel_Dejitter_Buffer_Underflow, r.averagedNominalJitterBufferDelay);
}

// Frames played are the divisor of the loss, so a period without any has no meaningful figure.
// Such a report adds no sample and runs no evaluation pass.
TEST_F(CallQualityTest, AReportWithoutAFramePlayedIsSkipped) {
    report(3, 10, 0, 1000, 10);
    const size_t before = passes();
    report(3, 20, 0, 1000, 20);
    EXPECT_TRUE(log().contains("no frame played since the last report, report skipped"));
    EXPECT_EQ(stats().rxRtpMetricsSampleCount, 1u);
    EXPECT_EQ(passes(), before);
    // The next period measures from the totals the skipped report brought.
    log().clear();
    // Erasures went 10, 20, 30. Measured from the skipped report the delta is 10 of 1000 frames, a
    // loss of 1; measured from the last counted report it would be 20 and a loss of 2.
    report(3, 30, 0, 2000, 20);
    EXPECT_TRUE(log().contains("Delta Erasure=10, Delta SID=0, RxPktLoss=1,"));
}

// The first report fixes the call id. A report with another id, or a message without arguments,
// must leave the id, the totals and the sample count as they were.
TEST_F(CallQualityTest, OnlyReportsOfTheCurrentCallAreCounted) {
    report(5, 0, 0, 100, 0);
    report(6, 0, 0, 200, 0);
    EXPECT_TRUE(log().contains("handlePeriodicRTPMetrics: discard WIFI RTP metrics call id not matching"));
    // Built by hand because report() always supplies arguments.
    manager().updateControllerState(Value::dictionary({{"kMessageId", Value(uint64_t(201))}}));
    drain();
    EXPECT_TRUE(log().contains("Unable to extract content of IMG message"));
    const auto r = stats();
    EXPECT_EQ(r.rxRtpMetricsSampleCount, 1u);
    EXPECT_EQ(r.callIdPrimaryMochelCall, 5u);
    EXPECT_EQ(r.totalPlayBacks, 100u);
}

// A new registration of the calling client starts a new call: its reports are taken again.
TEST_F(CallQualityTest, AReconfigurationStartsANewCall) {
    report(5, 0, 0, 100, 0);
    // Registering the same controller object again is enough to clear the figures; it does not
    // have to be a new one.
    manager().updateControllerSession(calling, CXOWiFiCalling);
    drain();
    auto r = stats();
    EXPECT_FALSE(r.rtpMetricsReportingStarted);
    EXPECT_EQ(r.totalPlayBacks, 0u);
    log().clear();
    report(6, 0, 0, 200, 0);
    EXPECT_FALSE(log().contains("call id not matching"));
    r = stats();
    // With reporting marked as not started, the next report's id is adopted instead of compared
    // with 5. Its 200 frames are counted in full; against the old total of 100 the delta would be
    // 100.
    EXPECT_EQ(r.callIdPrimaryMochelCall, 6u);
    // Counted from the new call's totals.
    EXPECT_TRUE(log().contains("Delta Played=200"));
}

// Enters at the controller's own message handler instead of the manager's, so it covers the hop
// from the calling client to the manager that report() bypasses.
TEST_F(CallQualityTest, TheCallingClientsReportsReachTheManager) {
    auto message = kestros::qpc::fromPlist(
        Value::dictionary({{"kMessageId", Value(uint64_t(201))},
                           {"kMessageArgs", Value::dictionary({{"kCXOWiFiCallingPeriodicReport_CallID", Value(uint64_t(9))},
                                                               {"kCXOWiFiCallingPeriodicReport_TotalPlaybacks", Value(uint64_t(50))}})}}));
    calling->handleMessage(message);
    drain();
    EXPECT_TRUE(log().contains("RTP metrics received from WiFi Calling"));
    EXPECT_EQ(stats().callIdPrimaryMochelCall, 9u);
}

// The judgement at the end of a Wi-Fi voice call, by length, figures and signal.
TEST_F(CallQualityTest, ABadCallOnAStrongSignalSendsVoiceToCellular) {
    struct Case {
        const char* what;
        std::chrono::seconds length;
        double cumulativeTxPer;
        int64_t rssi;
        uint64_t endLink;
        Records sent;  // the notification after the end, if any
        bool judged;
    };
    const Case cases[] = {
        {"40 s with 25 % transmit errors", 40s, 0.25, -50, 1, {{1, 0, 0x110}}, true},
        {"25 s is too short", 25s, 0.25, -50, 1, {}, false},
        {"a weak signal counts as good", 40s, 0.25, -70, 1, {}, true},
        {"good figures", 40s, 0.05, -50, 1, {}, true},
        {"ended on cellular", 40s, 0.25, -50, 0, {}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A bad call leaves voice on cellular with a longer ping-pong timer, which would spoil the
        // next row. After the restart the clients have to be registered again, as SetUp did.
        restart();
        registerWiFi();
        linkQualityReport();
        calling = std::make_shared<CXO_WiFiCallingController>();
        manager().updateControllerSession(calling, CXOWiFiCalling);
        telephony = registerClient(7);
        subscribe(ClientTelvane, {record(1)});
        wifiService->cumulativeTxPer = k.cumulativeTxPer;
        wifiService->currentRSSI = k.rssi;
        // Counted after the subscription, so that a notification sent for subscribing is not taken
        // for one caused by the call's end.
        const size_t sent = telephony->sent.size();
        call(k.length, k.endLink);
        EXPECT_EQ(log().contains("evaluateActiveCallQuality: evaluating audio quality"), k.judged);
        if (k.sent.empty()) {
            EXPECT_EQ(telephony->sent.size(), sent);
            EXPECT_EQ(voice()->getConnectedLinkType(), CXO_IWLAN_WIFI);
        } else {
            ASSERT_EQ(telephony->sent.size(), sent + 1);
            EXPECT_EQ(telephony->sent.back(), k.sent);
            // The raised multiplier goes with the move to cellular; it is checked only for the row
            // that sends a notification.
            EXPECT_EQ(voice()->getPingPongAvoidanceTimerMultiplier(), 90u);
        }
        // Judged or not, the call-end record is filled and submitted, then cleared.
        std::vector<kestros::metrics::Record> ends;
        for (auto& r : kestros::metrics::recorder().submissions())
            if (r.component == "35" && r.metricId == 0x230004) ends.push_back(r);
        // Exactly one record per call, also for calls that are too short or ended on cellular.
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].payload.getInt("WiFiRSSI"), k.rssi);
        EXPECT_EQ(ends[0].payload.getBool("IWLANStatus"), k.endLink == 1);
        EXPECT_EQ(ends[0].payload.getString("CXORecommendedRAT"), "WiFi");
        // Read from the live record, not the submitted copy: 0 here beside k.rssi in the payload
        // shows that clearing comes after submission.
        EXPECT_EQ(CXO_MetricsService::sharedInstance()->getCXOWiFiCallingEnd()->WiFi_RSSI, 0);
        // Holds for the bad call too: the verdict does not stay set once the end has been handled.
        EXPECT_FALSE(CXO_LinkEvalState().mLastVoIPQualityBad);
    }
}

TEST_F(CallQualityTest, ACallStartOnWiFiResetsTheFiguresAndStartsTheMotionAlarms) {
    subscribe(ClientTelvane, {record(1)});
    // A leftover loss from before the call, which the start must clear so that the judgement at
    // the end covers this call alone.
    onQueue([&] { calling->rtp().cumRxPktLoss = 40; });
    status(1, 1, 1);
    EXPECT_TRUE(voice()->getCallState());
    EXPECT_EQ(voice()->getRecommenedLinkType(), CXO_IWLAN_WIFI);
    EXPECT_EQ(wifiService->cumulativeResets, 1);
    EXPECT_EQ(stats().cumRxPktLoss, 0u);
    EXPECT_TRUE(log().contains("HandoverManager: handleSubscribeStatusUpdate: Call on WiFi"));
    // One alarm is armed while the call is on Wi-Fi.
    ASSERT_EQ(kestros::device::armedActivityAlarms().size(), 1u);
    // The call moves to cellular: the alarms stop.
    status(1, 0, 1);
    EXPECT_TRUE(kestros::device::armedActivityAlarms().empty());
    EXPECT_EQ(wifiService->cumulativeResets, 1);  // still the same call
}

// Covers a call that starts before voice is subscribed. The update cannot be applied without a
// context, so it is kept, and the subscription that creates the context applies it and clears the
// buffer flag.
TEST_F(CallQualityTest, AStatusUpdateIsBufferedAndReplayedByTheNextSubscription) {
    // No context yet: only the buffer, the flags and the alarms change.
    status(1, 1, 1);
    EXPECT_TRUE(CXO_LinkEvalState().mBufferStatusUpdateMsg);
    EXPECT_TRUE(CXO_LinkEvalState().mCallActive);
    subscribe(ClientTelvane, {record(1)});
    EXPECT_FALSE(CXO_LinkEvalState().mBufferStatusUpdateMsg);
    EXPECT_TRUE(voice()->getCallState());
    EXPECT_TRUE(log().contains("Processing buffered status update message"));
}

// With service type 2 in the policy, a status update for application 1 lands on the FNK_Dv_Call
// context, so looking at the voice context would miss the call.
TEST_F(CallQualityTest, UnderServiceTypeTwoVoiceUpdatesTheRelayedCallContext) {
    subscribe(ClientTelvane, {recordWithPolicy(1, 0, 2)});
    status(1, 1, 1);
    EXPECT_TRUE(log().contains("handleSubscribeStatusUpdate changing mapped application type to FNK_Drumvel"));
    // The lookup can come back empty, so it is asserted before use.
    auto relayed = telephony->getMobilityContextFromList(FNK_Dv_Call);
    ASSERT_TRUE(relayed);
    EXPECT_TRUE(relayed->getCallState());
}

}  // namespace

namespace {

// No notification service runs here; the notices are recorded instead. Lowering the SNR to 10
// moves voice to cellular, while the data client's subscription adds no alert of its own.
TEST_F(CallQualityTest, AVoiceLinkChangeShowsTheHandoverAlertWhenSwitchedOn) {
    kestros::usernotif::testing::startRecording();
    manager().setHOAlertUI(true);
    auto meshold = registerClient(8);
    subscribe(ClientTelvane, {record(1)});
    subscribe(ClientMeshold, {record(0)});
    wifiService->currentSNR = 10;
    advance(6s);
    linkQualityReport();
    // Voice moved, data (not judged on SNR) did not: one alert, for the voice change.
    const auto notices = kestros::usernotif::testing::recordedNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].timeout, 60.0);
    const std::string header = notices[0].contents.getString("AlertHeader").value_or("");
    // Searching from position 0 with a result of 0 tests the prefix only, so the text after the
    // link change may vary.
    EXPECT_EQ(header.rfind("iRAT Handover Alert\n0: vo ->C ", 0), 0u) << header;
    // The reasons by name.
    EXPECT_NE(header.find("(wSNR)\n"), std::string::npos) << header;
    EXPECT_EQ(notices[0].contents.getString("DefaultButtonTitle"), "OK");
    // Nobody served it: nothing is left pending.
    EXPECT_FALSE(manager().hoAlertPending());
    kestros::usernotif::testing::stopRecording();
}

}  // namespace

namespace {

// While an alert waits for its answer, further link changes are logged but not shown. The three
// flips therefore give two requests: shown, suppressed, and shown again after the answer.
TEST_F(CallQualityTest, OneAlertAtATimeAndItsAnswerMakesRoomForTheNext) {
    // Switched on before the service starts, so that the service and the manager meet inside the
    // test process. It is switched off again at the end, once the service is gone, so that later
    // tests are not affected.
    kestros::qpc::testing::useInProcessTransport(true);
    auto shell = kestros::usernotif::testing::TestService::start();
    ASSERT_TRUE(shell);
    manager().setHOAlertUI(true);
    subscribe(ClientTelvane, {record(1)});
    const auto flip = [&](int64_t snr) {
        wifiService->currentSNR = snr;
        advance(6s);
        linkQualityReport();
    };
    flip(10);  // to cellular: shown
    ASSERT_TRUE(manager().hoAlertPending());
    flip(40);  // back to Wi-Fi while it waits: nothing more
    // Still the first request: the change back to Wi-Fi is dropped and not queued, so it does not
    // appear after the answer either.
    EXPECT_EQ(shell->requests().size(), 1u);
    EXPECT_TRUE(log().contains("showHOAlertUI"));
    EXPECT_TRUE(log().contains("Notification is already pending!"));
    // The identifier is read back from the request, so the answer is matched to the alert that is
    // waiting.
    ASSERT_TRUE(shell->respond(shell->requests()[0].getUInt("kIdentifier").value_or(0), 0));
    // The answer comes on the main run loop.
    for (int i = 0; i < 50 && manager().hoAlertPending(); ++i) {
        drain();
        // Each round waits at most 10 ms, so a lost answer ends the loop after 50 rounds and fails
        // the check below instead of hanging the test.
        kestros::runloop::RunLoop::main()->runOnce(kestros::runloop::kDefaultMode, std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(manager().hoAlertPending());
    flip(10);
    EXPECT_EQ(shell->requests().size(), 2u);
    shell->stop();
    shell.reset();
    kestros::qpc::testing::useInProcessTransport(false);
}

}  // namespace

namespace {

// The report's figures are the hand-over manager's lines: they follow its mask, not the
// calling controller's.
TEST_F(CallQualityTest, TheReportLinesFollowTheManagersMask) {
    // The average shows 2 although the loss is 3: one sample counts as 1.000001, so 3 / 1.000001
    // is truncated to 2.
    const char* const lines[] = {"Rx periodic Average RTP packet loss=2", "Rx periodic RTP metrics, Total Erasure=100",
                                 "Delta Erasure=100, Delta SID=10, RxPktLoss=3,"};
    uint64_t callId = 1;
    for (uint32_t mask : {uint32_t(IRAT_TrHOMgr), uint32_t(IRAT_TrRTP)}) {
        SCOPED_TRACE(mask);
        // Both rounds send the same totals under different call ids. Without the reset the second
        // report would be discarded, and its lines would be missing for that reason and not
        // because of the mask.
        onQueue([&] { calling->rtp() = {}; });
        CXN_Logging::setCurrentLogLevel(mask);
        log().clear();
        report(callId++, 100, 10, 1000, 30);
        // Checks both directions: the lines appear under the manager's mask and are absent under
        // the RTP one.
        for (const char* line : lines) EXPECT_EQ(log().contains(line), mask == IRAT_TrHOMgr) << line;
    }
}

// The two rows differ in what must be passed on or withheld. A transmit error rate of 0.125 is
// recorded as 12, truncated from 12.5, when the rate is valid, and as 0 when it is not, although
// the value is still there.
TEST_F(CallQualityTest, TheCallEndRecordTakesTheWiFiFiguresAtTheEnd) {
    struct Case {
        const char* what;
        bool valid;
        bool activeHandover;
        uint64_t endLink;
        int32_t beacon, txPer;
        bool captive;
        uint8_t wow;
    };
    const Case cases[] = {
        {"valid rates, ended on Wi-Fi", true, true, 1, 3, 12, true, 1},
        {"rates not valid, ended on cellular", false, false, 0, 0, 0, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        restart();
        registerWiFi();
        linkQualityReport();
        calling = std::make_shared<CXO_WiFiCallingController>();
        manager().updateControllerSession(calling, CXOWiFiCalling);
        telephony = registerClient(7);
        subscribe(ClientTelvane, {record(1)});
        // Set after restart() and the subscription, on the manager's queue, so that the state read
        // at the call's end holds the row's value.
        onQueue([&] { CXO_LinkEvalState().mActiveHandoverSupported = k.activeHandover; });
        wifiService->beaconPerValid = wifiService->txPerValid = k.valid;
        wifiService->beaconPer = 0.034;
        wifiService->txPer = 0.125;
        wifiService->currentRSSI = -58;
        wifiService->currentSNR = 27;
        wifiService->cca = 33;
        wifiService->captive = k.captive;
        wifiService->wow = k.wow;
        status(1, 1, 1);
        // One report within the call supplies the voice figures checked below. Jitter 80 gives 80
        // / 20 = 4 as the moving average and 80 / 1.000001, truncated to 79, as the plain one.
        report(3, 100, 10, 1000, 30, 80);
        status(1, k.endLink, 0);
        // The record as submitted (it is cleared once it went out).
        std::vector<kestros::metrics::Record> ends;
        for (auto& r : kestros::metrics::recorder().submissions())
            if (r.component == "35" && r.metricId == 0x230004) ends.push_back(r);
        ASSERT_EQ(ends.size(), 1u);
        const auto& e = ends[0].payload;
        EXPECT_EQ(e.getBool("HOCapability"), k.activeHandover);
        EXPECT_EQ(e.getInt("WiFiTxPER"), k.txPer);
        EXPECT_EQ(e.getInt("WiFiRSSI"), -58);
        EXPECT_EQ(e.getInt("WiFiSINR"), 27);
        EXPECT_EQ(e.getInt("BSSLoad"), 33);
        EXPECT_EQ(e.getBool("CaptiveNetwork"), k.captive);
        // The setting is a number but the record holds a flag, so any value other than 0 reads as
        // true.
        EXPECT_EQ(e.getBool("WOWEnabled"), k.wow != 0);
        EXPECT_EQ(e.getBool("IWLANStatus"), k.endLink == 1);
        // Nothing marks the device attached to a cellular network.
        EXPECT_EQ(e.getString("CXORecommendedRAT"), "WiFi");
        // The voice figures of the call's report.
        EXPECT_EQ(e.getInt("MochelRTPPacketLoss"), 2);  // 3 over one report counted as 1.000001
        EXPECT_EQ(e.getInt("MochelErasures"), 2);       // 30 of 1000 frames, truncated
        EXPECT_EQ(e.getInt("MochelNominalJitterBufferSize"), 4);
        EXPECT_EQ(e.getInt("MochelDejitterBufferUnderflow"), 79);
        EXPECT_TRUE(log().contains(std::string("HandoverManager: feedMTXCallEndStats RAT  WiFi, WiFi_RSSI: -58 LTE_RSRP: 0 iWLAN Status: ") +
                                   (k.endLink == 1 ? "1" : "0") +
                                   " LTE_Voice_LQM: 0, Mochel_RTP_Packet_Loss: 2,Mochel_Erasures: 2,Mochel_Nominal_Jitter_Buffer_Size: 4,"
                                   " Mochel_Nominal_Jitter_BufferCall: 0"));
        // The call's averages go once it is recorded.
        EXPECT_EQ(CXO_LinkEvalState().mAveragedNominalJitterBufferDelay, 0);
        EXPECT_EQ(CXO_LinkEvalState().mMovAvgRxPktLoss, 0);
    }
}

// What the calling and IP telephony clients send, as the hand-over manager takes it.
TEST_F(CallQualityTest, OnlyTheRTPReportChangesTheManager) {
    // Builds the message as it comes over the connection. With asSigned the unsigned id is
    // replaced by a signed one of the same value.
    const auto wire = [](uint64_t id, bool asSigned) {
        kestros::qpc::qpc_object_t m = kestros::qpc::fromPlist(
            Value::dictionary({{"kMessageId", Value(id)},
                               {"kMessageArgs", Value::dictionary({{"kCXOWiFiCallingPeriodicReport_CallID", Value(uint64_t(9))},
                                                                   {"kCXOWiFiCallingPeriodicReport_TotalPlaybacks", Value(uint64_t(50))}})}}));
        if (asSigned) kestros::qpc::qpc_dictionary_set_int64(m, "kMessageId", int64_t(id));
        return m;
    };
    auto voxlane = std::make_shared<CXO_VoxlaneController>();
    manager().updateControllerSession(voxlane, CXOVoxlane);
    drain();
    // Taken after the IP telephony client is registered, so that a pass run for the registration
    // is not counted against the messages.
    const size_t before = passes();
    calling->handleMessage(wire(202, false));
    // Message 700 and the calling client's 202 reach the manager, as their log lines show, but
    // neither runs a pass nor touches the RTP figures.
    voxlane->handleMessage(wire(700, false));
    drain();
    EXPECT_TRUE(log().contains("Periodic RTP metrics received from WiFi Calling"));
    EXPECT_TRUE(log().contains("IP Telephony event received"));
    EXPECT_EQ(passes(), before);
    EXPECT_FALSE(stats().rtpMetricsReportingStarted);
    EXPECT_EQ(stats().totalPlayBacks, 0u);
    // A report sent signed is still a report.
    calling->handleMessage(wire(201, true));
    drain();
    EXPECT_TRUE(log().contains("came as a signed integer"));
    EXPECT_EQ(stats().callIdPrimaryMochelCall, 9u);
    // One more pass than before, so the earlier two messages added none and the signed report
    // added its own.
    EXPECT_EQ(passes(), before + 1);
}

}  // namespace
