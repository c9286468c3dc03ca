// The link-evaluation metric records: the reason names, the change counters, the ten latest
// changes and the records that do not exist before their holders.
#include <gtest/gtest.h>

#include <cstring>

#include "LinkEvalTestSupport.h"
#include "coexordd/LinkEval/CXO_MetricsService.h"

using namespace linkeval_testing;
using namespace std::chrono_literals;

namespace {

// Works without the hand-over manager: the tests call the service directly on their own thread. As
// an init makes new holders, the counters of the shared singleton start from zero in each test.
class MetricsServiceTest : public LinkEvalTest {
protected:
    void SetUp() override {
        LinkEvalTest::SetUp();
        metrics = CXO_MetricsService::getSingleton();
        metrics->initiRATMetrics();
        metrics->initWiFiCallingMetrics();
    }
    CXO_MetricsService* metrics = nullptr;
};

TEST_F(MetricsServiceTest, ReasonBitsAreNamedInTableOrderWithoutSeparators) {
    struct Case {
        int32_t reasons;
        const char* text;
    };
    // 0x5 is 0x1 | 0x4 and gives the two names back to back. A bit without printed text yields
    // "N/A" only when it stands alone; beside named bits, as 0x400000 in the sixth case, it simply
    // disappears. The last mask sets all sixteen printed bits.
    const Case cases[] = {
        {0x0, "NONE"},
        {0x400000, "N/A"},  // named but not printed
        {0x800, "N/A"},
        {0x5, "wNotInitwSNR"},
        {0x110, "wARQwRTP"},
        {0x200 | 0x10000 | 0x400000, "cGoodwGood"},
        {0x3F03FF, "wNotInitwNotReadywSNRwRSSIwARQwLoadwBcnwSymptmwRTPcGoodwGoodcNotReadycSigBarcLQMcRsrpcEcio"},
    };
    for (const Case& c : cases) EXPECT_EQ(CXO_MetricsService::getReasonStr(c.reasons), c.text) << std::hex << c.reasons;
    // 90 is the sum of the lengths of the sixteen names, so the longest text comes out neither cut
    // short nor with separators.
    EXPECT_EQ(CXO_MetricsService::getReasonStr(0x3F03FF).size(), 90u);
}

TEST_F(MetricsServiceTest, ElevenChangesLeaveTheTenLatestOldestFirst) {
    // Even i go from WiFi to cellular in a call, odd i the other way without one, so both
    // directions have to share one cache. The reason carries i, which makes each entry
    // recognisable, and the clock step gives each its own date.
    for (int i = 0; i < 11; ++i) {
        clock().advance(1s);
        if (i % 2) metrics->updateiRATMetricCellToWifi(false, 0, 0, 0x10000 + i);
        else metrics->updateiRATMetricWifiToCell(true, 1, 1, i);
    }
    const auto& cache = *metrics->getiRATMetricHORecordCache();
    ASSERT_EQ(cache.size(), 10u);
    for (size_t k = 0; k < cache.size(); ++k) {
        // Entry 0 is therefore change 1, cellular to WiFi with reason 0x10001, and entry 9 is
        // change 10, WiFi to cellular with reason 10 and an active call.
        const int i = int(k) + 1;  // the first change dropped out
        SCOPED_TRACE(i);
        EXPECT_EQ(cache[k].mType(), i % 2 ? kCXOHORecordCellularToWiFi : kCXOHORecordWiFiToCellular);
        EXPECT_EQ(cache[k].mReason(), i % 2 ? 0x10000 + i : i);
        EXPECT_EQ(cache[k].mCallActive(), i % 2 == 0);
        if (k) {
            // Dates are in seconds, so the clock step of 1 s appears as exactly 1.0.
            EXPECT_EQ(cache[k].getDate() - cache[k - 1].getDate(), 1.0);
        }
    }
}

TEST_F(MetricsServiceTest, AWiFiToCellularChangeCountsCallApplicationMotionAndReasons) {
    struct Case {
        const char* what;
        bool callActive;
        uint64_t app;
        int32_t mob;
        int32_t reasons;
        CXOMetriciRATLinkPrefChangeWiFiToCellular expected;
    };
    // Builds an expected record from a default one: the change itself is counted in all cases, and
    // fill adds the counters particular to one. The parameter is generic so that each case can
    // pass its own lambda.
    auto make = [](auto fill) {
        CXOMetriciRATLinkPrefChangeWiFiToCellular r;
        r.count = 1;
        fill(r);
        return r;
    };
    const Case cases[] = {
        {"active voice, walking, SNR and RSSI", true, 1, 1, 0xC, make([](auto& r) {
             r.callStatus.nCallActive = 1;
             r.appType.nIMSVoIP = 1;
             r.mobStatus.nWalking = 1;
             r.reason.nWiFiBadSNR = r.reason.nWiFiBadRSSI = 1;
         })},
        {"idle data, vehicular, cellular good and a cellular bit", false, 0, 3, 0x200 | 0x10000, make([](auto& r) {
             r.callStatus.nCallIdle = 1;
             r.appType.nData = 1;
             r.mobStatus.nVehicular = 1;
             r.reason.nWiFiCellularGood = 1;
         })},
        {"application 2 and motion 4 count only the change and the call", true, 2, 4, 0, make([](auto& r) {
             r.callStatus.nCallActive = 1;
         })},
        {"not initialised, not ready, RTP", false, 0, 0, 0x103, make([](auto& r) {
             r.callStatus.nCallIdle = 1;
             r.appType.nData = 1;
             r.mobStatus.nStationary = 1;
             r.reason.nWiFiNotInit = r.reason.nWiFiNotReady = r.reason.nWiFiBadRTP = 1;
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counters add up over changes, so without the reset the second case would already find a
        // count of 2.
        metrics->resetiRATMetricWiFiToCellular();
        metrics->updateiRATMetricWifiToCell(c.callActive, c.app, c.mob, c.reasons);
        const auto* r = metrics->getiRATMetricWiFiToCellular();
        // Compares the whole record, so a counter that a case does not name has to be 0. This
        // works only as long as the record consists of plain counters with no padding between
        // them.
        EXPECT_EQ(0, std::memcmp(r, &c.expected, sizeof *r));
        // A change away from WiFi also leaves its reason text in the call-end record, replacing
        // that of the case before.
        EXPECT_EQ(metrics->getCXOWiFiCallingEnd()->Call_End_Reason, CXO_MetricsService::getReasonStr(c.reasons));
    }
    // These lines come from the last case, whose reasons are 0x1 | 0x2 | 0x100 = 0x103.
    EXPECT_TRUE(log().contains("========= updateiRATMetricWifiToCell === reason 0x103 ============="));
    EXPECT_TRUE(log().contains("updateiRATMetricWifiToCell: callActive NO app 0 mob 0 reason 0x103 (wNotInitwNotReadywRTP)"));
    EXPECT_TRUE(log().contains("W2C Stats: count 1 Call [act:0 int:1] App [dat:1 vo:0] Mob [sta:1 wal:0 run:0 veh:0]"));
    EXPECT_TRUE(log().contains("W2C Stats: reason [wifi noInit:1 noReady:1 snr:0 rssi:0 arq:0 load:0 bcn:0 sym:0 rtp:1 Cellular Good:0]"));
}

TEST_F(MetricsServiceTest, ACellularToWiFiChangeCountsTheCellularBitsAndKeepsTheCallEndReason) {
    metrics->updateiRATMetricWifiToCell(true, 1, 0, 0x4);
    // The 0x4 is a WiFi reason and has no counter in this direction. The call-end reason must stay
    // "wSNR" from the change before, since a move to WiFi does not write it.
    metrics->updateiRATMetricCellToWifi(false, 1, 2, 0x10000 | 0x40000 | 0x200000 | 0x4);
    const auto* r = metrics->getiRATMetricCellularToWifi();
    EXPECT_EQ(r->count, 1u);
    EXPECT_EQ(r->callStatus.nCallIdle, 1u);
    EXPECT_EQ(r->appType.nIMSVoIP, 1u);
    EXPECT_EQ(r->mobStatus.nRunning, 1u);
    EXPECT_EQ(r->reason.nWiFiGood, 1u);
    EXPECT_EQ(r->reason.nCellularNotReady, 0u);
    EXPECT_EQ(r->reason.nCelluarBadSigBar, 1u);
    EXPECT_EQ(r->reason.nCelluarBadEcio, 1u);
    EXPECT_EQ(metrics->getCXOWiFiCallingEnd()->Call_End_Reason, "wSNR");
    EXPECT_TRUE(log().contains("C2W Stats: reason [wifiGood:1 cell noReady:0 sigBar:1 LQM:0 RSRP:0 ECIO:1]"));
    EXPECT_TRUE(log().contains("C2W Stats: count 1 Call [act:0 idl:1] App [dat:0 vo:1] Mob [sta:0 wal:0 run:1 veh:0]"));
}

TEST_F(MetricsServiceTest, TheInitialLinkCountsWiFiAndCellularOnly) {
    // 1 counts as WiFi and 0 as cellular; 2 and -1 are neither and are ignored, which leaves 2 and
    // 1.
    for (int32_t link : {1, 0, 1, 2, -1}) metrics->updateiRATMetricLinkInit(link);
    EXPECT_EQ(metrics->getiRATMetricLinkPrefInit()->countWiFi, 2u);
    EXPECT_EQ(metrics->getiRATMetricLinkPrefInit()->countCellular, 1u);
    EXPECT_TRUE(log().contains("LinkInit Stats: Wifi 2 Cell 1"));
    metrics->resetiRATMetricLinkPrefInit();
    EXPECT_EQ(metrics->getiRATMetricLinkPrefInit()->countWiFi, 0u);
}

TEST_F(MetricsServiceTest, RecordsDoNotExistBeforeTheirHolders) {
    // A separate object, because SetUp() has already given the singleton its holders.
    CXO_MetricsService fresh;
    EXPECT_FALSE(fresh.getiRATMetricWiFiToCellular());
    EXPECT_FALSE(fresh.getiRATMetricCellularToWifi());
    EXPECT_FALSE(fresh.getiRATMetricLinkPrefInit());
    EXPECT_FALSE(fresh.getCXOWiFiCallingEnd());
    EXPECT_FALSE(fresh.getCXOStreaming());
    EXPECT_FALSE(fresh.getiRATMetricHORecordCache());
    EXPECT_FALSE(fresh.getMTXService());
    // Nothing to count into or clear, and nothing breaks.
    fresh.updateiRATMetricWifiToCell(true, 1, 1, 0x4);
    fresh.updateiRATMetricCellToWifi(true, 1, 1, 0x10000);
    fresh.updateiRATMetricLinkInit(1);
    fresh.resetiRATMetricWiFiToCellular();
    fresh.resetStreaming();
    fresh.submitCallingEnd();
    // Each init makes a new, zeroed holder.
    fresh.initStreamingMetrics();
    // The 4 is gone after the second init. A record pointer fetched before an init must not be
    // used after it, so the test asks for the record again.
    fresh.getCXOStreaming()->counter = 4;
    fresh.initStreamingMetrics();
    EXPECT_EQ(fresh.getCXOStreaming()->counter, 0u);
}

}  // namespace
