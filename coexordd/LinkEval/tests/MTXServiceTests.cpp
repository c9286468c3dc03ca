// Submission of the link-evaluation records as the five metrics of component 35: the queriable
// callbacks (which only post to the hand-over queue), the fields of each metric, the clearing
// after every submission that built its metric and the records kept when one could not be built.
#include <gtest/gtest.h>

#include <thread>

#include "LinkEvalTestSupport.h"
#include "coexordd/LinkEval/CXO_MTXService.h"
#include "coexordd/LinkEval/CXO_MetricsService.h"
#include "kestros/metrics/Metrics.h"

using namespace linkeval_testing;
using namespace std::chrono_literals;
namespace mx = kestros::metrics;

namespace {

// A test starts with an empty recorder, the records that manager() makes and a streaming holder,
// but without the submission service. That one comes with mtx(), so whatever a test wants refused
// has to be set before it calls mtx().
class MTXServiceTest : public LinkEvalTest {
protected:
    void SetUp() override {
        LinkEvalTest::SetUp();
        mx::recorder().clear();
        manager();  // the queue, and the records it initialises
        metrics = CXO_MetricsService::getSingleton();
        // manager() alone makes no streaming holder: after a restart, a submission with just the
        // manager logs "Streaming metric is not ready". The streaming tests need one, so it is
        // made here.
        metrics->initStreamingMetrics();
    }
    // Runs initMTXService() on the hand-over queue and dereferences the result at once, so the
    // init has to be finished when onQueue() returns. It runs the init again on each call, which
    // is why the tests call it once and then go through metrics->getMTXService().
    CXO_MTXService& mtx() {
        onQueue([&] { metrics->initMTXService(); });
        return *metrics->getMTXService();
    }
    // Copies the recorded submissions of one metric in the order they were made, so sent[0] is the
    // older one. Records of other components or metrics are left out.
    static std::vector<mx::Record> submissions(uint32_t id) {
        std::vector<mx::Record> out;
        for (auto& r : mx::recorder().submissions())
            if (r.component == "35" && r.metricId == id) out.push_back(r);
        return out;
    }
    // What the metrics service does when it wants a metric.
    void query(uint32_t id) {
        // The query only posts work, and without the drain() after it the recorder would still be
        // unchanged. The returned number of callbacks is dropped here, so a query that reaches
        // nobody shows only as a missing submission.
        mx::queryMetric("35", id);
        drain();
    }
    CXO_MetricsService* metrics = nullptr;
};

TEST_F(MTXServiceTest, TheFiveMetricsAreQueriable) {
    // Has to come before mtx(), because the callbacks are registered during the init. The refusal
    // of one metric must not stop the others: the result line shows 0 for prefInit and 1 for the
    // remaining four.
    mx::setQueriableRegistrationRefused(kCXOMetricPrefInit, true);
    mtx();
    EXPECT_TRUE(log().contains("MTX query callback registration"));
    EXPECT_TRUE(log().contains(
        "MTX query callbacks registration result: prefChange1 1 prefChange2 1 prefInit 0 WiFiCallingEnd 1 Streaming 1"));
    // queryMetric() returns how many callbacks it reached, 1 for a registered metric and 0 for the
    // refused one. Nothing is drained, so this checks the registration and not the submissions.
    for (uint32_t id : {kCXOMetricPrefChange1, kCXOMetricPrefChange2, kCXOMetricWiFiCallingEnd, kCXOMetricStreaming})
        EXPECT_EQ(mx::queryMetric("35", id), 1u) << std::hex << id;
    EXPECT_EQ(mx::queryMetric("35", kCXOMetricPrefInit), 0u);
}

// The service may ask from any thread: the work is done on the hand-over queue, not on its thread.
TEST_F(MTXServiceTest, AQueryIsWorkedOffOnTheHandoverQueue) {
    mtx();
    std::thread service([] { mx::queryMetric("35", kCXOMetricPrefChange1); });
    // After the join the callback has certainly returned on the other thread. That the recorder is
    // still empty then shows the submission was not made there; it appears only after drain().
    service.join();
    EXPECT_TRUE(submissions(kCXOMetricPrefChange1).empty());
    drain();
    EXPECT_EQ(submissions(kCXOMetricPrefChange1).size(), 1u);
    EXPECT_TRUE(log().contains("received query for metricType:0x230001"));
}

TEST_F(MTXServiceTest, AChangeMetricCarriesTheCountersAndTheSecondQueryACleanRecord) {
    mtx();
    onQueue([&] {
        // Voice (1) while running (2) in a call, then data (0) in a vehicle (3) without one. The
        // two masks, 0x294 and 0x16B, share no bit and together give 0x3FF, so each of the ten
        // reasons is counted exactly once over the two changes while count reaches 2.
        metrics->updateiRATMetricWifiToCell(true, 1, 2, 0x4 | 0x10 | 0x80 | 0x200);
        metrics->updateiRATMetricWifiToCell(false, 0, 3, 0x1 | 0x2 | 0x8 | 0x20 | 0x40 | 0x100);
    });
    query(kCXOMetricPrefChange1);
    // Moves the clock between the two queries so that their time stamps can be told apart.
    clock().advance(5s);
    query(kCXOMetricPrefChange1);
    const auto sent = submissions(kCXOMetricPrefChange1);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "MTXCXOLinkPrefChange1");
    const Value& p = sent[0].payload;
    // getUInt() gives an optional, so an expected 0 asks for a field that is present and holds 0,
    // and a missing key fails. The keys are compared as they are sent, unusual spellings included.
    const std::pair<const char*, uint64_t> fields[] = {
        {"count", 2},        {"nCallActive", 1},        {"nCallIdle", 1},          {"nData", 1},
        {"nVoice", 1},       {"nStationary", 0},        {"nRunning", 1},           {"nWalking", 0},
        {"nVehicular", 1},   {"nWifiBadBcn", 1},        {"nWifiBadLoad", 1},       {"nWifiBadPER", 1},
        {"nWifiBadRSSI", 1}, {"nWifiBadSNR", 1},        {"nWifiBadTransportRTP", 1}, {"nWifiBadTransportSymptom", 1},
        {"nWifiNotInit", 1}, {"nWifiNotReady", 1},      {"nCellularGood", 1},      {"nPositiveStatusUpdate", 0},
        {"nNegativeStatusUpdate", 0}, {"nUnknownStatusUpdat", 0}, {"nStatusUpdateDelayBin1", 0}, {"nStatusUpdateDelayBin6", 0},
    };
    for (const auto& [key, value] : fields) EXPECT_EQ(p.getUInt(key), value) << key;
    // The stamp counts milliseconds: the clock stood 5 s earlier at the first submission, hence
    // 5000 less than now.
    EXPECT_EQ(p.getUInt("timestamp"), mx::getMTXTimestamp() - 5000);
    // The second: everything 0, a new time stamp.
    EXPECT_EQ(sent[1].payload.getUInt("count"), 0u);
    EXPECT_EQ(sent[1].payload.getUInt("nWifiBadSNR"), 0u);
    EXPECT_EQ(sent[1].payload.getUInt("timestamp"), mx::getMTXTimestamp());
    EXPECT_TRUE(log().contains("Submitted mtx metric PrefChange1 with no error"));
}

TEST_F(MTXServiceTest, TheOtherMetricsCarryTheirRecordsFields) {
    mtx();
    onQueue([&] {
        // One change with all six cellular-to-WiFi reason bits set: each of the six reason fields
        // becomes 1, while count goes up by one for the change and not by six.
        metrics->updateiRATMetricCellToWifi(true, 1, 0, 0x10000 | 0x20000 | 0x40000 | 0x80000 | 0x100000 | 0x200000);
        // One start on WiFi and two on cellular. The counts differ on purpose of the check: with 1
        // and 2, fields that were mixed up would be noticed.
        metrics->updateiRATMetricLinkInit(1);
        metrics->updateiRATMetricLinkInit(0);
        metrics->updateiRATMetricLinkInit(0);
        // The numbers filled in are all different, so a value that went out under another field's
        // key would fail below. The record is written on the queue, where the submission reads it
        // too.
        CXOWiFiCallingEnd& e = *metrics->getCXOWiFiCallingEnd();
        e.BSS_Load = 31;
        e.LTE_RSRP = -97;
        e.LTE_Voice_LQM = 60;
        e.Captive_Network = true;
        e.LTE_Signal_bar = 3;
        e.LTE_Data_LQM = 55;
        e.Mochel_Nominal_Jitter_Buffer_Size = 80;
        e.Mochel_RTP_Packet_Loss = 4;
        e.Mochel_Erasures = 7;
        e.Mochel_Dejitter_Buffer_Underflow = 2;
        e.CXO_Recommended_RAT = "WiFi";
        e.WiFi_RSSI = -63;
        e.WiFi_RxRetry = 9;
        e.WiFi_SINR = 28;
        e.WiFi_TxPER = 12;
        e.HO_Capability = true;
        e.iWLAN_Status = true;
        e.WOW_Enabled = false;
        e.Call_End_Reason = "wSNR";
    });
    query(kCXOMetricPrefChange2);
    query(kCXOMetricPrefInit);
    query(kCXOMetricWiFiCallingEnd);

    const auto c2w = submissions(kCXOMetricPrefChange2);
    ASSERT_EQ(c2w.size(), 1u);
    for (const char* key : {"count", "nCallActive", "nVoice", "nStationary", "nWifiGood", "nCellularNotReady", "nCelluarBadRSRP",
                            "nCelluarBadLQM", "nCelluarBadEcio", "nCelluarBadSignal"})
        EXPECT_EQ(c2w[0].payload.getUInt(key), 1u) << key;
    for (const char* key : {"nCallIdle", "nData", "nHandoverPerformed", "nHandoverNotPerformed", "nHandoverUnknown",
                            "nStatusUpdateDelayBin3"})
        EXPECT_EQ(c2w[0].payload.getUInt(key), 0u) << key;
    EXPECT_TRUE(log().contains("Submitted mtx metric PrefChange2 with no error"));

    const auto init = submissions(kCXOMetricPrefInit);
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].payload.getUInt("countWifi"), 1u);
    EXPECT_EQ(init[0].payload.getUInt("countCellular"), 2u);
    // Only the presence of the stamp is checked; its value is traced in the test of the change
    // metric.
    EXPECT_TRUE(init[0].payload.getUInt("timestamp").has_value());

    const auto end = submissions(kCXOMetricWiFiCallingEnd);
    ASSERT_EQ(end.size(), 1u);
    const Value& p = end[0].payload;
    EXPECT_EQ(end[0].name, "MTXCXOWiFiCallingEnd");
    EXPECT_EQ(p.getUInt("BSSLoad"), 31u);
    EXPECT_EQ(p.getInt("LTERSRP"), -97);
    EXPECT_EQ(p.getUInt("LTEVoiceLQM"), 60u);
    EXPECT_EQ(p.getBool("CaptiveNetwork"), true);
    EXPECT_EQ(p.getUInt("SignalBar"), 3u);
    EXPECT_EQ(p.getUInt("LTEDataLQM"), 55u);
    EXPECT_EQ(p.getUInt("MochelNominalJitterBufferSize"), 80u);
    EXPECT_EQ(p.getUInt("MochelRTPPacketLoss"), 4u);
    EXPECT_EQ(p.getUInt("MochelErasures"), 7u);
    EXPECT_EQ(p.getUInt("MochelDejitterBufferUnderflow"), 2u);
    EXPECT_EQ(p.getString("CXORecommendedRAT"), "WiFi");
    EXPECT_EQ(p.getInt("WiFiRSSI"), -63);
    EXPECT_EQ(p.getUInt("WiFiRxRetry"), 9u);
    EXPECT_EQ(p.getUInt("WiFiSINR"), 28u);
    EXPECT_EQ(p.getUInt("WiFiTxPER"), 12u);
    EXPECT_EQ(p.getBool("HOCapability"), true);
    EXPECT_EQ(p.getBool("IWLANStatus"), true);
    // As an optional holding false this still requires the key to be there; an absent field would
    // not compare equal.
    EXPECT_EQ(p.getBool("WOWEnabled"), false);
    // The reason text stays on the device.
    EXPECT_FALSE(p.get("Call_End_Reason"));
    // Tries the spelling without underscores too, since the other fields lose theirs on the way
    // out: CXO_Recommended_RAT, for one, is sent as CXORecommendedRAT.
    EXPECT_FALSE(p.get("CallEndReason"));
    EXPECT_TRUE(log().contains("Submitted mtx metric WiFiCallingEnd with no error timestamp="));
    // All three records were cleared.
    EXPECT_EQ(metrics->getiRATMetricCellularToWifi()->count, 0u);
    EXPECT_EQ(metrics->getiRATMetricLinkPrefInit()->countCellular, 0u);
    EXPECT_EQ(metrics->getCXOWiFiCallingEnd()->WiFi_RSSI, 0);
}

// A query submits whatever the streaming record holds, fed or not since the last submission.
TEST_F(MTXServiceTest, TheStreamingMetricIsOneThroughputEvaluation) {
    mtx();
    onQueue([&] {
        CXOMetricsiRATStreaming& s = *metrics->getCXOStreaming();
        // Filled by position, from the time stamp 77 and the counter 3 to the closing true. A
        // member added or moved in the record shifts these values without necessarily failing to
        // compile, so this line has to follow the declaration.
        s = {77, 3, 30000, 12000, 15000, -800, 50000, 20000, 45000, 18000, -58, 390, 12, 4, true};
    });
    query(kCXOMetricStreaming);
    query(kCXOMetricStreaming);
    const auto sent = submissions(kCXOMetricStreaming);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "MTXCXOStreamingReport");
    EXPECT_EQ(sent[0].payload.getUInt("counter"), 3u);
    // The record's time stamp is not part of the payload; the 77 turns up only in the log line
    // checked further down.
    EXPECT_FALSE(sent[0].payload.get("timestamp"));
    // The values of the evaluation lie one level down, in the first element of instValues, whereas
    // the counter stands at the top of the payload.
    const Value& e = sent[0].payload.get("instValues")->elements()[0];
    // Every field but the RSSI is unsigned 32-bit: a negative deviation goes out as its 32-bit
    // two's complement.
    const std::pair<const char*, uint64_t> fields[] = {
        {"actualHighBandwidth", 30000},    {"actualLowBandwidth", 12000},     {"maxOfActualLowBandwidth", 15000},
        {"deviation", uint32_t(-800)},     {"estimatedHighBandwidth", 50000}, {"estimatedLowBandwidth", 20000},
        {"movingAvgHighBandwidth", 45000}, {"movingAvgLowBandwidth", 18000},  {"phyRate", 390},
        {"cca", 12},                       {"qbssLoad", 4},
    };
    // For the deviation, -800 is expected as 4294966496, which is 2^32 - 800. The stored kind is
    // checked as well as the value, because a positive number alone would not show whether it was
    // written as unsigned.
    for (const auto& [key, value] : fields) {
        EXPECT_EQ(e.getUInt(key), value) << key;
        EXPECT_TRUE(kestros::plist::isUnsignedKind(e.get(key)->numberKind())) << key;
    }
    EXPECT_EQ(e.getInt("wifiRssi"), -58);
    EXPECT_TRUE(log().contains("Submitted mtx metric Streaming with no error timestamp=77"));
    // The second went out from the cleared record.
    EXPECT_EQ(sent[1].payload.getUInt("counter"), 0u);
    EXPECT_FALSE(metrics->getCXOStreaming()->metricsUpdate);
}

TEST_F(MTXServiceTest, AnUnknownQueryChangesNothing) {
    mtx();
    onQueue([&] {
        // Gives a record something to lose: the count that is still 1 at the end shows that the
        // unknown type cleared nothing.
        metrics->updateiRATMetricWifiToCell(true, 1, 0, 0x4);
        // Calls the handler directly, past the registered callbacks, with an id that none of the
        // five metrics has.
        metrics->getMTXService()->processMetricQuery(0x230009);
    });
    EXPECT_TRUE(log().contains("received query for metricType:0x230009"));
    EXPECT_TRUE(log().contains("Unknown metricType:0x230009"));
    EXPECT_TRUE(mx::recorder().submissions().empty());
    EXPECT_EQ(metrics->getiRATMetricWiFiToCellular()->count, 1u);
}

// Whatever stops a metric before it is built leaves the record to go out with the next
// submission; a submission the service refused was built, so its record is cleared all the same.
TEST_F(MTXServiceTest, ARecordIsKeptOnlyWhenItsMetricCannotBeBuilt) {
    // One change more in a record, and what it counts there and in its metric.
    struct Metric {
        uint32_t id;
        // The service is passed in because the cases restart everything and fetch the singleton
        // anew. The lambdas capture nothing, so they convert to plain function pointers.
        void (*change)(CXO_MetricsService*);
        uint64_t (*held)(CXO_MetricsService*);
        const char* field;
    };
    const Metric wifiToCellular{kCXOMetricPrefChange1,
                                [](CXO_MetricsService* m) { m->updateiRATMetricWifiToCell(true, 1, 0, 0x4); },
                                [](CXO_MetricsService* m) { return uint64_t(m->getiRATMetricWiFiToCellular()->count); },
                                "count"};
    const Metric cellularToWiFi{kCXOMetricPrefChange2,
                                [](CXO_MetricsService* m) { m->updateiRATMetricCellToWifi(true, 1, 0, 0x10000); },
                                [](CXO_MetricsService* m) { return uint64_t(m->getiRATMetricCellularToWifi()->count); },
                                "count"};
    const Metric prefInit{kCXOMetricPrefInit, [](CXO_MetricsService* m) { m->updateiRATMetricLinkInit(0); },
                          [](CXO_MetricsService* m) { return uint64_t(m->getiRATMetricLinkPrefInit()->countCellular); },
                          "countCellular"};
    // This record has no change counter, so BSS_Load is raised by one per change and serves as the
    // count.
    const Metric callingEnd{kCXOMetricWiFiCallingEnd, [](CXO_MetricsService* m) { ++m->getCXOWiFiCallingEnd()->BSS_Load; },
                            [](CXO_MetricsService* m) { return uint64_t(m->getCXOWiFiCallingEnd()->BSS_Load); },
                            "BSSLoad"};
    struct Case {
        const char* what;
        const Metric& metric;
        bool refused;  // else no container
        const char* line;
        // Without a container the count of 1 stays, and one more change makes the next submission
        // carry 2. After a refusal the record is already back at 0, so the same further change
        // sends 1.
        uint64_t countAfter;  // in the record after the failed attempt
        uint64_t countSent;   // in the next submission, one more change later
    };
    const Case cases[] = {
        {"no container", wifiToCellular, false, "submitMetricWifiToCellular: metricContainer is not ready", 1, 2},
        {"PrefChange1 refused", wifiToCellular, true, "Failed to submit mtx metric PrefChange1", 0, 1},
        {"PrefChange2 refused", cellularToWiFi, true, "Failed to submit mtx metric PrefChange2", 0, 1},
        {"PrefInit refused", prefInit, true, "Failed to submit mtx metric PrefInit", 0, 1},
        {"WiFiCallingEnd refused", callingEnd, true, "Failed to submit mtx metric WiFiCallingEnd", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Metric& m = c.metric;
        // Counts, log lines and submissions of one case must not reach the next. The metrics
        // pointer is fetched again afterwards, as the old one belongs to the time before the
        // restart.
        restart();
        mx::recorder().clear();
        manager();
        metrics = CXO_MetricsService::getSingleton();
        mtx();
        onQueue([&] { m.change(metrics); });
        // Two ways to fail: a refused submission has its metric built first, while an unwanted
        // metric gets no container to fill.
        if (c.refused) mx::setSubmissionFails(m.id, true);
        else mx::setMetricWanted(m.id, false);
        query(m.id);
        EXPECT_TRUE(log().contains(c.line));
        EXPECT_EQ(m.held(metrics), c.countAfter);
        // The obstacle is taken away before the second query, which has to succeed, and so that
        // the next case does not inherit it.
        if (c.refused) mx::setSubmissionFails(m.id, false);
        else mx::setMetricWanted(m.id, true);
        onQueue([&] { m.change(metrics); });
        query(m.id);
        const auto sent = submissions(m.id);
        // Exactly one, although two queries were made: the failed attempt must leave no entry in
        // the recorder. It also guards sent[0]; on failure the whole test ends, later cases
        // included.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].payload.getUInt(m.field), c.countSent);
        EXPECT_EQ(m.held(metrics), 0u);
    }
}

// The streaming record is cleared after a refused submission too, its feed mark with it.
TEST_F(MTXServiceTest, ARefusedStreamingSubmissionClearsTheRecord) {
    mtx();
    onQueue([&] {
        auto* r = metrics->getCXOStreaming();
        r->actualLowBandwidth = 4200;
        r->metricsUpdate = true;
    });
    // query() drains before it returns, so the refusal covers the whole submission and can be
    // lifted right after it.
    mx::setSubmissionFails(kCXOMetricStreaming, true);
    query(kCXOMetricStreaming);
    mx::setSubmissionFails(kCXOMetricStreaming, false);
    EXPECT_TRUE(log().contains("Failed to submit mtx metric Streaming"));
    EXPECT_EQ(metrics->getCXOStreaming()->actualLowBandwidth, 0u);
    EXPECT_FALSE(metrics->getCXOStreaming()->metricsUpdate);
}

TEST_F(MTXServiceTest, WithoutAConnectionOrARecordNothingIsSubmitted) {
    // The connection is made during the init, so the refusal has to be in place before mtx().
    // Without a connection the registration of the callbacks is not even tried.
    mx::setConnectionRefused("35", true);
    mtx();
    EXPECT_TRUE(log().contains("failed to create the MTX server connection"));
    EXPECT_FALSE(log().contains("MTX query callback registration"));
    onQueue([&] {
        metrics->updateiRATMetricWifiToCell(true, 1, 0, 0x4);
        // The submit methods are called directly, as no callback is registered that a query could
        // reach. They give up before touching the record, which is why the count is still 1 below.
        metrics->getMTXService()->submitMetricWifiToCellular();
        metrics->getMTXService()->submitMericStreaming();
    });
    EXPECT_TRUE(log().contains("submitMetricWifiToCellular: mtx server connection is not ready"));
    EXPECT_TRUE(log().contains("submitMericStreaming: mtx server connection is not ready"));
    EXPECT_EQ(metrics->getiRATMetricWiFiToCellular()->count, 1u);

    // With a connection, before the bandwidth evaluator made the streaming holder.
    restart();
    mx::recorder().clear();
    manager();
    // A service of its own, made and destroyed on the queue within this one statement. The
    // fixture's metrics pointer dates from before the restart and is not used from here on.
    onQueue([&] { CXO_MTXService().submitMericStreaming(); });
    EXPECT_TRUE(log().contains("submitMericStreaming: Streaming metric is not ready"));
    EXPECT_TRUE(mx::recorder().submissions().empty());

    // Before the hand-over manager: no queue for the queries and no records yet.
    restart();
    {
        // Made on the test's own thread, since there is no hand-over queue yet. The constructor
        // logs the missing queue but leaves an object whose submit methods can still be called;
        // each then stops at its missing record.
        CXO_MTXService early;
        early.submitMetricWifiToCellular();
        early.submitMetricPrefInit();
        early.submitMericWiFiCallingEnd();
    }
    EXPECT_TRUE(log().contains("failed to create the MTX client queue"));
    EXPECT_TRUE(log().contains("submitMetricWifiToCellular: iRAT metric is not ready"));
    EXPECT_TRUE(log().contains("submitMetricPrefInit: iRAT metric is not ready"));
    EXPECT_TRUE(log().contains("submitMericWiFiCallingEnd: WiFiCallingEnd metric is not ready"));
    EXPECT_TRUE(mx::recorder().submissions().empty());
}

// The telephony client's registration brings the submission service, and a call that ends goes
// out as the call-end metric.
TEST_F(MTXServiceTest, TheTelephonyClientsRegistrationStartsTheSubmissions) {
    // SetUp() made the manager and the records, yet no submission service: that is left to the
    // registration below.
    EXPECT_FALSE(metrics->getMTXService());
    registerClient(7);
    ASSERT_TRUE(metrics->getMTXService());
    EXPECT_TRUE(log().contains("Init iRAT MTX service."));
    // No query is involved: submitCallingEnd() submits by itself, and the submission is already
    // recorded when onQueue() returns.
    onQueue([&] { metrics->submitCallingEnd(); });
    EXPECT_EQ(submissions(kCXOMetricWiFiCallingEnd).size(), 1u);
}

}  // namespace
