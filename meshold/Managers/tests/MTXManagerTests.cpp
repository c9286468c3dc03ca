// Statistics reports on the manual clock: records built elsewhere, and the aggregate record of the
// kernel's counters merged over a burst of deliveries and submitted 100 ms after the first.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Managers/NETMTXManager.h"
#include "meshold/Util/trelvo_log.h"
#if __has_include("meshold/Broker/NETClientConnection.h")
#include "meshold/Broker/NETClientConnection.h"
// Set only where the broker's header can be found, so the suite also builds without it; the last
// test, which needs NETClientConnection, is then left out.
#define MTX_TESTS_WITH_BROKER 1
#endif

namespace {

using kestros::plist::Value;
using namespace std::chrono_literals;
namespace metrics = kestros::metrics;
namespace net = kestros::net;

// Gives each test an empty metrics recorder and verbose logging, since many expectations read log
// lines. Time moves only when a test advances it, so window limits can be checked to the
// millisecond.
class MTXManagerTest : public kestros::testing::DeviceTest {
protected:
    // The log mask is saved before the level is raised to 7. The recorder is emptied last, so a
    // test counts only its own submissions.
    void SetUp() override {
        DeviceTest::SetUp();
        previousMask_ = kestros::log::setlogmask(0);
        trelvo_log_set_level(7, false);
        metrics::recorder().clear();
    }
    // The level is set first and the saved mask after it, so the mask found before the test is
    // what remains. The base class is torn down last, in the reverse of SetUp.
    void TearDown() override {
        trelvo_log_set_level(6, false);
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }
    // Passes the counters in through the simulated network, as a kernel delivery, and runs the
    // queued work. On return they are merged into the pending record, but nothing is submitted
    // until the test advances the clock.
    void deliver(const net::SystemInformation& counters) {
        net::SimulatedNetwork::shared().deliverSystemInformation(counters);
        drain();
    }
    // Picks out the aggregate records by metric number, so submissions of other metrics don't
    // disturb the counts.
    std::vector<metrics::Record> aggregates() {
        std::vector<metrics::Record> found;
        for (auto& r : metrics::recorder().submissions())
            if (r.metricId == kMesholdMetricLibtrelvoStatsReport) found.push_back(r);
        return found;
    }
    // Replaces the source of the daemon's connection counters with fixed numbers. The lambda
    // copies its values because the manager calls it later, when the record is submitted and this
    // call has returned. Returning true says the counters are valid; on false the daemon record is
    // left out.
    void withConnectionCounters(uint64_t total, uint64_t successful, uint64_t fallback) {
        NETMTXManager::setConnectionStatsFetcher([=](uint64_t& t, uint64_t& s, uint64_t& f) {
            t = total, s = successful, f = fallback;
            return true;
        });
    }
    int previousMask_ = 0;
};

// Deliveries come at 0 ms and 60 ms. Nothing may be sent at 99 ms, and exactly one merged record
// must be there at 101 ms.
TEST_F(MTXManagerTest, TwoDeliveriesWithinTheWindowMakeOneMergedSubmission) {
    auto manager = NETMTXManager::sharedMTXManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(NETMTXManager::sharedMTXManager(), manager);
    withConnectionCounters(10, 8, 2);
    deliver({{1, 100}, {2, 200}, {6, 30}, {47, 1}, {29, 1}});
    advance(60ms);
    deliver({{1, 111}, {3, 300}, {47, 2}, {91, 5}});
    // The count is of requests, not of timers: each of the two deliveries adds one, though they
    // share a single submission.
    EXPECT_EQ(manager->coalescedReportPending(), 2u);
    advance(39ms);
    EXPECT_TRUE(aggregates().empty()) << "100 ms after the first request of the burst";
    // Now 101 ms after the first delivery but only 41 ms after the second. If the second had
    // restarted the window, the record would not go before 160 ms.
    advance(2ms);
    auto sent = aggregates();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].component, "41") << "component 0x29";
    EXPECT_EQ(sent[0].name, "MTXLibtrelvoStatsReport");
    const Value& p = sent[0].payload;
    auto mbuf = p.getDictionary("mbufStatisticsReport");
    ASSERT_TRUE(mbuf);
    EXPECT_EQ(mbuf->getUInt("mbuf256BTotal"), 111u) << "the later value wins";
    EXPECT_EQ(mbuf->getUInt("mbuf2KBTotal"), 200u) << "a field only the first delivery set is kept";
    EXPECT_EQ(mbuf->getUInt("mbuf4KBTotal"), 300u);
    EXPECT_EQ(p.getDictionary("tcpStatisticsReport")->getUInt("tcpIPv4AvgRTT"), 30u);
    EXPECT_EQ(p.getDictionary("tcpECNStatisticsReport")->getBool("tcpECNClientNegotiationEnabled"), true);
    // Interface counters are not merged by field as the others are. Key 47 came in both deliveries
    // with values 1 and 2, and overwriting would have lost the first interface.
    auto interfaces = p.getArray("tcpECNInterfaceReports");
    ASSERT_TRUE(interfaces);
    ASSERT_EQ(interfaces->size(), 2u) << "one interface record per delivery, appended";
    EXPECT_EQ(interfaces->get(size_t{1})->getUInt("tcpECNIntTotalConnections"), 5u);
    auto daemon = p.getDictionary("mesholdStatisticsReport");
    ASSERT_TRUE(daemon);
    EXPECT_EQ(daemon->getUInt("totalConnectionCount"), 10u);
    EXPECT_EQ(daemon->getUInt("totalSuccessfulConnectionCount"), 8u);
    EXPECT_EQ(daemon->getUInt("fallbackConnectionCount"), 2u);
    // The burst held both mbuf and TCP counters, so no single reason applies and the field is
    // absent rather than zero.
    EXPECT_FALSE(p.getUInt("reportReason"));
    EXPECT_FALSE(manager->libtrelvoReport()) << "cleared after the submission";
    EXPECT_EQ(manager->coalescedReportPending(), 0u);
    EXPECT_TRUE(logs().contains("Created MTX server connection"));
    EXPECT_TRUE(logs().contains("with component ID 0x29"));
    // The metric number carries the component in its upper 16 bits: 2686985 is 0x290009, that is
    // 41 * 65536 + 9.
    EXPECT_TRUE(logs().contains("metrid 2686985, successfully reported"));
}

// Every kernel counter number, the sub-record it lands in and its field, as the metrics service's
// record types name them; 29 and 30 are booleans, the rest unsigned 64-bit counters.
TEST_F(MTXManagerTest, EveryKernelKeyLandsInItsSubRecordFieldWithItsType) {
    // The values serve as indexes into the records array further down, so the order here and the
    // order there must stay the same.
    enum class Sub { Mbuf, TCP, ECN, TFO, ECNInterface };
    struct Row {
        int64_t key;
        Sub target;
        const char* field;
        bool boolean;
    };
    // The table covers keys 1 to 91 without a gap. The numbers don't follow the sub-records: 28,
    // 32 and 33 belong to the mbuf record although ECN keys surround them, and 44 to 46 return to
    // ECN after the fast open keys. A range check by key would therefore misplace some of them.
    const Row rows[] = {
        {1, Sub::Mbuf, "mbuf256BTotal", false},
        {2, Sub::Mbuf, "mbuf2KBTotal", false},
        {3, Sub::Mbuf, "mbuf4KBTotal", false},
        {4, Sub::Mbuf, "sockMBcnt", false},
        {5, Sub::Mbuf, "sockAtMBLimit", false},
        {6, Sub::TCP, "tcpIPv4AvgRTT", false},
        {7, Sub::TCP, "tcpIPv6AvgRTT", false},
        {8, Sub::TCP, "tcpSendPLR", false},
        {9, Sub::TCP, "tcpRecvPLR", false},
        {10, Sub::TCP, "tcpSendTLRTO", false},
        {11, Sub::TCP, "tcpSendReorderRate", false},
        {12, Sub::TCP, "tcpConnectionAttempts", false},
        {13, Sub::TCP, "tcpConnectionAccepts", false},
        {14, Sub::ECN, "tcpECNClientSetup", false},
        {15, Sub::ECN, "tcpECNServerSetup", false},
        {16, Sub::ECN, "tcpECNClientSuccess", false},
        {17, Sub::ECN, "tcpECNServerSuccess", false},
        {18, Sub::ECN, "tcpECNNotSupportedPeer", false},
        {19, Sub::ECN, "tcpECNSynLost", false},
        {20, Sub::ECN, "tcpECNSynAckLost", false},
        {21, Sub::ECN, "tcpECNRecvCE", false},
        {22, Sub::ECN, "tcpECNRecvECE", false},
        {23, Sub::ECN, "tcpECNSentECE", false},
        {24, Sub::ECN, "tcpECNConnRecvCE", false},
        {25, Sub::ECN, "tcpECNConnPacketLossNoCE", false},
        {26, Sub::ECN, "tcpECNConnPacketLossCE", false},
        {27, Sub::ECN, "tcpECNConnNoPacketLossCE", false},
        {28, Sub::Mbuf, "mbuf16KBTotal", false},
        {29, Sub::ECN, "tcpECNClientNegotiationEnabled", true},
        {30, Sub::ECN, "tcpECNServerNegotiationEnabled", true},
        {31, Sub::ECN, "tcpECNConnRecvECE", false},
        {32, Sub::Mbuf, "mbufMemReleased", false},
        {33, Sub::Mbuf, "mbufDrainCount", false},
        {34, Sub::TFO, "numTfoSynDataRcv", false},
        {35, Sub::TFO, "numTfoCookieReqRcv", false},
        {36, Sub::TFO, "numTfoCookieSent", false},
        {37, Sub::TFO, "numTfoCookieInvalid", false},
        {38, Sub::TFO, "numTfoCookieReq", false},
        {39, Sub::TFO, "numTfoCookieRcv", false},
        {40, Sub::TFO, "numTfoSynDataSent", false},
        {41, Sub::TFO, "numTfoSynDataAcked", false},
        {42, Sub::TFO, "numTfoFallback", false},
        {43, Sub::TFO, "numTfoBlackholed", false},
        {44, Sub::ECN, "tcpECNFallbackSynLoss", false},
        {45, Sub::ECN, "tcpECNFallbackReorder", false},
        {46, Sub::ECN, "tcpECNFallbackCE", false},
        {47, Sub::ECNInterface, "interfaceType", false},
        {48, Sub::ECNInterface, "ipProtocol", false},
        {49, Sub::ECNInterface, "tcpECNIntClientSetup", false},
        {50, Sub::ECNInterface, "tcpECNIntServerSetup", false},
        {51, Sub::ECNInterface, "tcpECNIntClientSuccess", false},
        {52, Sub::ECNInterface, "tcpECNIntServerSuccess", false},
        {53, Sub::ECNInterface, "tcpECNIntNotSupportedPeer", false},
        {54, Sub::ECNInterface, "tcpECNIntSynLost", false},
        {55, Sub::ECNInterface, "tcpECNIntSynAckLost", false},
        {56, Sub::ECNInterface, "tcpECNIntRecvCE", false},
        {57, Sub::ECNInterface, "tcpECNIntRecvECE", false},
        {58, Sub::ECNInterface, "tcpECNIntSentECE", false},
        {59, Sub::ECNInterface, "tcpECNIntConnRecvCE", false},
        {60, Sub::ECNInterface, "tcpECNIntConnRecvECE", false},
        {61, Sub::ECNInterface, "tcpECNIntConnPLNoCE", false},
        {62, Sub::ECNInterface, "tcpECNIntConnPLCE", false},
        {63, Sub::ECNInterface, "tcpECNIntConnNoPLCE", false},
        {64, Sub::ECNInterface, "tcpECNIntFallbackSynLoss", false},
        {65, Sub::ECNInterface, "tcpECNIntFallbackReorder", false},
        {66, Sub::ECNInterface, "tcpECNIntFallbackCE", false},
        {67, Sub::ECNInterface, "tcpECNIntOnAvgRTT", false},
        {68, Sub::ECNInterface, "tcpECNIntOnRTTVar", false},
        {69, Sub::ECNInterface, "tcpECNIntOnOOBPer", false},
        {70, Sub::ECNInterface, "tcpECNIntOnSACKE", false},
        {71, Sub::ECNInterface, "tcpECNIntOnReorderPer", false},
        {72, Sub::ECNInterface, "tcpECNIntRxmtPer", false},
        {73, Sub::ECNInterface, "tcpECNIntOnDropRxmt", false},
        {74, Sub::ECNInterface, "tcpECNIntOffAvgRTT", false},
        {75, Sub::ECNInterface, "tcpECNIntOffRTTVar", false},
        {76, Sub::ECNInterface, "tcpECNIntOffOOBPer", false},
        {77, Sub::ECNInterface, "tcpECNIntOffSACKE", false},
        {78, Sub::ECNInterface, "tcpECNIntOffReorderPer", false},
        {79, Sub::ECNInterface, "tcpECNIntOffRxmtPer", false},
        {80, Sub::ECNInterface, "tcpECNIntOffDropRxmt", false},
        {81, Sub::ECNInterface, "tcpECNIntOnTotalTxPkts", false},
        {82, Sub::ECNInterface, "tcpECNIntOnTotalRxmtPkts", false},
        {83, Sub::ECNInterface, "tcpECNIntOnTotalRxPkts", false},
        {84, Sub::ECNInterface, "tcpECNIntOnTotalOOPkts", false},
        {85, Sub::ECNInterface, "tcpECNIntOnDropRst", false},
        {86, Sub::ECNInterface, "tcpECNIntOffTotalTxPkts", false},
        {87, Sub::ECNInterface, "tcpECNIntOffTotalRxmtPkts", false},
        {88, Sub::ECNInterface, "tcpECNIntOffTotalRxPkts", false},
        {89, Sub::ECNInterface, "tcpECNIntOffTotalOOPkts", false},
        {90, Sub::ECNInterface, "tcpECNIntOffDropRst", false},
        {91, Sub::ECNInterface, "tcpECNIntTotalConnections", false},
    };
    // Each counter gets a value of its own, so two swapped fields can't pass, and one above 32
    // bits, so a truncated value can't either: key 5 gives 1099511627776 + 5 = 1099511627781. For
    // the booleans, key 29 gets 7 and must read true, while key 30 gets 0 and must be present as
    // false.
    auto valueOf = [](const Row& r) -> uint64_t {
        if (r.boolean) return r.key == 29 ? 7 : 0;  // any non-zero is true
        return (uint64_t{1} << 40) + uint64_t(r.key);
    };
    net::SystemInformation counters;
    // All 91 keys go into one delivery, so keys 47 to 91 have to end up together in a single
    // interface record.
    for (const Row& r : rows) counters[r.key] = valueOf(r);
    auto manager = NETMTXManager::sharedMTXManager();
    deliver(counters);
    EXPECT_TRUE(logs().contains("NETMTXManager::updateLibtrelvoStatsReportFromKernelDict processing kernel SysInfo stats"));
    // An unknown-key message here would mean that a row of the table has no mapping in the
    // manager.
    EXPECT_FALSE(logs().contains("received unknown kernel SysInfo stat"));
    advance(100ms);
    auto sent = aggregates();
    ASSERT_EQ(sent.size(), 1u);
    const Value& p = sent[0].payload;
    auto interfaces = p.getArray("tcpECNInterfaceReports");
    ASSERT_TRUE(interfaces);
    ASSERT_EQ(interfaces->size(), 1u) << "one interface record for one delivery";
    // Same order as Sub, which indexes this array. The interface record is read through element 0,
    // so the size check above has to come first. A sub-record that is missing stays an empty
    // optional and fails in the loop.
    const std::optional<Value> records[] = {p.getDictionary("mbufStatisticsReport"), p.getDictionary("tcpStatisticsReport"),
                                            p.getDictionary("tcpECNStatisticsReport"),
                                            p.getDictionary("tcpTFOStatisticsReport"), *interfaces->get(size_t{0})};
    for (const Row& r : rows) {
        // Adds the key number to each failure message, since the same checks run for all rows.
        SCOPED_TRACE(r.key);
        const auto& record = records[size_t(r.target)];
        ASSERT_TRUE(record && record->isDictionary());
        const Value* v = record->get(r.field);
        ASSERT_TRUE(v) << r.field;
        if (r.boolean) {
            // The stored kind is checked apart from the value, so a boolean kept as the number 1
            // would fail even if it could be read as true.
            ASSERT_TRUE(v->isBool()) << r.field;
            EXPECT_EQ(record->getBool(r.field), r.key == 29) << r.field;
        } else {
            // A signed number would hold the same value here, as 2^40 plus the key is positive, so
            // the kind needs its own check.
            ASSERT_TRUE(v->isNumber() && kestros::plist::isUnsignedKind(v->numberKind())) << r.field;
            EXPECT_EQ(record->getUInt(r.field), valueOf(r)) << r.field;
        }
    }
}

// The same merge rule for the three other sub-records: a later value replaces an earlier one, and
// a field missing from the later delivery keeps what it had.
TEST_F(MTXManagerTest, TCPECNAndFastOpenRecordsMergeAcrossDeliveries) {
    auto manager = NETMTXManager::sharedMTXManager();
    deliver({{6, 1}, {7, 2}, {14, 3}, {29, 1}, {34, 5}, {35, 6}});
    advance(40ms);
    // Key 29 goes from 1 to 0. The later false must replace the earlier true, so the merge has to
    // go by whether the key is present and not by whether its value is non-zero.
    deliver({{6, 10}, {15, 4}, {30, 1}, {29, 0}, {34, 50}, {40, 8}});
    // 40 + 60 ms: the window ends exactly 100 ms after the first delivery.
    advance(60ms);
    auto sent = aggregates();
    ASSERT_EQ(sent.size(), 1u);
    const Value& p = sent[0].payload;
    auto tcp = p.getDictionary("tcpStatisticsReport");
    auto ecn = p.getDictionary("tcpECNStatisticsReport");
    auto tfo = p.getDictionary("tcpTFOStatisticsReport");
    ASSERT_TRUE(tcp && ecn && tfo);
    EXPECT_EQ(tcp->getUInt("tcpIPv4AvgRTT"), 10u) << "the later value wins";
    EXPECT_EQ(tcp->getUInt("tcpIPv6AvgRTT"), 2u) << "set only by the first delivery";
    EXPECT_EQ(ecn->getUInt("tcpECNClientSetup"), 3u);
    EXPECT_EQ(ecn->getUInt("tcpECNServerSetup"), 4u);
    EXPECT_EQ(ecn->getBool("tcpECNClientNegotiationEnabled"), false);
    EXPECT_EQ(ecn->getBool("tcpECNServerNegotiationEnabled"), true);
    EXPECT_EQ(tfo->getUInt("numTfoSynDataRcv"), 50u);
    EXPECT_EQ(tfo->getUInt("numTfoCookieReqRcv"), 6u);
    EXPECT_EQ(tfo->getUInt("numTfoSynDataSent"), 8u);
}

// The record goes whatever the service answers: a refused submission is not kept for the next burst.
TEST_F(MTXManagerTest, AFailedAggregateSubmissionStillClearsTheRecordAndThePendingCount) {
    auto manager = NETMTXManager::sharedMTXManager();
    metrics::setSubmissionFails(kMesholdMetricLibtrelvoStatsReport, true);
    deliver({{1, 1}});
    advance(100ms);
    // The refusal is lifted only after the first window has ended, so it hits that submission and
    // leaves the next burst free to go out.
    metrics::setSubmissionFails(kMesholdMetricLibtrelvoStatsReport, false);
    EXPECT_TRUE(logs().contains("metrid 2686985, failed to report"));
    EXPECT_FALSE(manager->libtrelvoReport());
    EXPECT_EQ(manager->coalescedReportPending(), 0u);
    EXPECT_TRUE(aggregates().empty());

    deliver({{6, 2}});
    // One and not two: the failed burst reset the count, so this delivery opens a new window of
    // its own.
    EXPECT_EQ(manager->coalescedReportPending(), 1u);
    advance(100ms);
    auto sent = aggregates();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].payload.getDictionary("mbufStatisticsReport")) << "the refused record's counters are gone";
    // Reason 2 stands for TCP counters without mbuf ones. Had key 1 survived from the refused
    // record, both kinds would be present and there would be no reason.
    EXPECT_EQ(sent[0].payload.getUInt("reportReason"), 2u);
}

// One manager runs through all cases, each in a burst of its own, so a case also shows that
// nothing is left over from the one before.
TEST_F(MTXManagerTest, ReportReasonFollowsWhichCountersArrived) {
    struct Case {
        const char* name;
        net::SystemInformation counters;
        std::optional<uint64_t> reason;
    };
    // Mbuf counters alone give 1 and TCP counters alone give 2. Mbuf together with TCP or fast
    // open gives no reason, and neither does an ECN interface record by itself. ECN counters
    // beside TCP don't take the 2 away.
    const Case cases[] = {
        {"mbuf only", {{1, 1}, {33, 2}}, 1},
        {"TCP only", {{6, 1}, {13, 2}}, 2},
        {"mbuf and TCP", {{1, 1}, {6, 1}}, std::nullopt},
        {"mbuf and fast open", {{1, 1}, {34, 1}}, std::nullopt},
        {"ECN interface only", {{47, 1}}, std::nullopt},
        {"TCP and ECN", {{6, 1}, {14, 1}}, 2},
    };
    auto manager = NETMTXManager::sharedMTXManager();
    // A fetcher that returns false has no counters to offer. The aggregate record must still go
    // out, only without its daemon part.
    NETMTXManager::setConnectionStatsFetcher([](uint64_t&, uint64_t&, uint64_t&) { return false; });
    for (auto& c : cases) {
        // Empties the recorder so that the size check below counts this case's submission alone.
        metrics::recorder().clear();
        deliver(c.counters);
        advance(100ms);
        auto sent = aggregates();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        // Both sides are optionals, so a case with nullopt requires the field to be absent; a
        // reason of 0 would fail.
        EXPECT_EQ(sent[0].payload.getUInt("reportReason"), c.reason) << c.name;
        EXPECT_FALSE(sent[0].payload.getDictionary("mesholdStatisticsReport"))
            << c.name << ": without connection counters the daemon record is left out";
        EXPECT_TRUE(sent[0].payload.isDictionary());
    }
}

// Keys 0 and 92 lie just outside the known range of 1 to 91, and -3 shows that keys are signed. A
// delivery made up only of such keys must leave the counters already collected as they are.
TEST_F(MTXManagerTest, UnknownKeysAreSkippedAndStillLeadToASubmission) {
    auto manager = NETMTXManager::sharedMTXManager();
    deliver({{1, 4}});
    deliver({{0, 1}, {92, 2}, {-3, 3}});
    EXPECT_TRUE(logs().contains("received unknown kernel SysInfo stat '92' -> '2'"));
    EXPECT_TRUE(logs().contains("received unknown kernel SysInfo stat '-3' -> '3'"));
    EXPECT_TRUE(logs().contains("did not get any known SysInfo stats from"));
    advance(100ms);
    auto sent = aggregates();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.getDictionary("mbufStatisticsReport")->getUInt("mbuf256BTotal"), 4u);
    // The skipped keys don't count as another kind of counter: the reason is still the one for
    // mbuf alone.
    EXPECT_EQ(sent[0].payload.getUInt("reportReason"), 1u);

    // The record of the first burst is removed, so whatever the recorder holds after the next
    // delivery can only come from that delivery.
    metrics::recorder().clear();
    deliver({});
    EXPECT_TRUE(logs().contains("called with null directSystemInformation"));
    // Twice the window, so a submission started by the empty delivery would have shown up by now.
    advance(200ms);
    EXPECT_TRUE(aggregates().empty()) << "an empty delivery is dropped";
}

// Calls the request directly, with no counters delivered. The two calls are counted like
// deliveries, and when the window ends there is no record to send, so the count returns to 0 and
// the service is not called on to take anything.
TEST_F(MTXManagerTest, ASubmissionRequestWithoutARecordOnlyResetsThePendingCount) {
    auto manager = NETMTXManager::sharedMTXManager();
    manager->coalescedReport();
    manager->coalescedReport();
    EXPECT_EQ(manager->coalescedReportPending(), 2u);
    advance(100ms);
    EXPECT_EQ(manager->coalescedReportPending(), 0u);
    EXPECT_TRUE(metrics::recorder().submissions().empty());
}

// Here reportStats is called directly. It works within the call and outside the 100 ms window, so
// the results are read without advancing the clock, and its return value tells whether the record
// was accepted.
TEST_F(MTXManagerTest, RecordsBuiltElsewhereAreSubmittedOrFailWithALog) {
    auto manager = NETMTXManager::sharedMTXManager();
    NETMTXRecord record{"MTXPipenelReport", Value::dictionary({{"bytes", Value::integer(int64_t{7})}})};
    EXPECT_FALSE(manager->reportStats(nullptr, kMesholdMetricRelayReport));
    EXPECT_TRUE(logs().contains("called with null report"));

    // The caller keeps ownership: the record lives on this test's stack and is passed again by
    // address in the calls below.
    EXPECT_TRUE(manager->reportStats(&record, kMesholdMetricRelayReport));
    auto sent = metrics::recorder().submissions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].metricId, kMesholdMetricRelayReport);
    EXPECT_EQ(sent[0].name, "MTXPipenelReport");
    EXPECT_EQ(sent[0].payload.getInt("bytes"), 7);

    // An unwanted metric fails at the first step, when no container can be made for it, so there
    // is nothing to submit. The number in the log is 0x290001.
    metrics::setMetricWanted(kMesholdMetricEndpointListReport, false);
    EXPECT_FALSE(manager->reportStats(&record, kMesholdMetricEndpointListReport));
    EXPECT_TRUE(logs().contains("newMetricContainerWithIdentifier failed for metric 2686977"));

    // This time the container is made and the submission itself is refused. The return value is
    // false as before, and only the log line tells the two failures apart.
    metrics::setSubmissionFails(kMesholdMetricConnectionStatsReport, true);
    EXPECT_FALSE(manager->reportStats(&record, kMesholdMetricConnectionStatsReport));
    EXPECT_TRUE(logs().contains("metrid 2686983, failed to report"));
    // These switches are set through functions of the metrics library and not on the manager, so
    // the test puts them back itself.
    metrics::setSubmissionFails(kMesholdMetricConnectionStatsReport, false);
    metrics::setMetricWanted(kMesholdMetricEndpointListReport, true);
    EXPECT_TRUE(manager->sharedMTXServerConnection()->blocksOnConfiguration());
}

// The refusal is set before the first report, because the connection to the service is made when a
// report first needs it. The failure is then remembered: after the refusal is lifted the second
// report still returns false, and the creation failure is logged once rather than twice.
TEST_F(MTXManagerTest, ARefusedServiceConnectionIsNotTriedAgain) {
    metrics::setConnectionRefused("41", true);
    auto manager = NETMTXManager::sharedMTXManager();
    NETMTXRecord record{"MTXPipenelReport", Value::dictionary({})};
    EXPECT_FALSE(manager->reportStats(&record, kMesholdMetricRelayReport));
    metrics::setConnectionRefused("41", false);
    EXPECT_FALSE(manager->reportStats(&record, kMesholdMetricRelayReport));
    EXPECT_EQ(logs().count("MTX server connection creation failed with component ID 0x29"), 1u);
    EXPECT_TRUE(metrics::recorder().submissions().empty());
}

// Statistics have to be made unavailable before the manager is first asked for, since it tries to
// set up its statistics client as it is created. That failure must not make the manager null: only
// the kernel counters are lost.
TEST_F(MTXManagerTest, WithoutTheStatisticsClientOtherRecordsStillGoOut) {
    net::SimulatedNetwork::shared().setStatisticsAvailable(false);
    auto manager = NETMTXManager::sharedMTXManager();
    ASSERT_TRUE(manager);
    EXPECT_TRUE(logs().contains("NWStatisticsManager init failed"));
    deliver({{1, 1}});
    advance(200ms);
    // With no statistics client the delivery reaches nobody, so no window is opened and there is
    // nothing to send after 200 ms.
    EXPECT_TRUE(aggregates().empty());
    NETMTXRecord record{"MTXPipenelClientReport", Value::dictionary({})};
    EXPECT_TRUE(manager->reportStats(&record, kMesholdMetricRelayClientReport));
    EXPECT_EQ(manager->privateDescription(), "-- MTX Stats Reporting Manager --\n");
}

#if MTX_TESTS_WITH_BROKER
// This test sets no fetcher of its own, so the counters come from NETClientConnection.
TEST_F(MTXManagerTest, TheDaemonRecordCarriesTheClientConnectionsCountersAndResetsThem) {
    auto manager = NETMTXManager::sharedMTXManager();
    // Three connections are created, two of them succeed and one falls back, which gives the
    // totals 3, 2 and 1 expected below.
    for (int i = 0; i < 3; ++i) NETClientConnection::countCreated();
    NETClientConnection::countConnection(true, false);
    NETClientConnection::countConnection(true, false);
    NETClientConnection::countConnection(false, true);
    deliver({{6, 1}});
    advance(100ms);
    // The first window is over, so this makes a second record. No connection was counted in
    // between, and its total must be 0 and not 3 again.
    deliver({{6, 2}});
    advance(100ms);
    auto sent = aggregates();
    ASSERT_EQ(sent.size(), 2u);
    auto first = sent[0].payload.getDictionary("mesholdStatisticsReport");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getUInt("totalConnectionCount"), 3u);
    EXPECT_EQ(first->getUInt("totalSuccessfulConnectionCount"), 2u);
    EXPECT_EQ(first->getUInt("fallbackConnectionCount"), 1u);
    EXPECT_EQ(sent[1].payload.getDictionary("mesholdStatisticsReport")->getUInt("totalConnectionCount"), 0u)
        << "read and reset in one step";
}
#endif

}  // namespace
