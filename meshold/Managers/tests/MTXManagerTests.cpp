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
#define MTX_TESTS_WITH_BROKER 1
#endif

namespace {

using kestros::plist::Value;
using namespace std::chrono_literals;
namespace metrics = kestros::metrics;
namespace net = kestros::net;

class MTXManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        previousMask_ = kestros::log::setlogmask(0);
        trelvo_log_set_level(7, false);
        metrics::recorder().clear();
    }
    void TearDown() override {
        trelvo_log_set_level(6, false);
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }
    void deliver(const net::SystemInformation& counters) {
        net::SimulatedNetwork::shared().deliverSystemInformation(counters);
        drain();
    }
    std::vector<metrics::Record> aggregates() {
        std::vector<metrics::Record> found;
        for (auto& r : metrics::recorder().submissions())
            if (r.metricId == kMesholdMetricLibtrelvoStatsReport) found.push_back(r);
        return found;
    }
    void withConnectionCounters(uint64_t total, uint64_t successful, uint64_t fallback) {
        NETMTXManager::setConnectionStatsFetcher([=](uint64_t& t, uint64_t& s, uint64_t& f) {
            t = total, s = successful, f = fallback;
            return true;
        });
    }
    int previousMask_ = 0;
};

TEST_F(MTXManagerTest, TwoDeliveriesWithinTheWindowMakeOneMergedSubmission) {
    auto manager = NETMTXManager::sharedMTXManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(NETMTXManager::sharedMTXManager(), manager);
    withConnectionCounters(10, 8, 2);
    deliver({{1, 100}, {2, 200}, {6, 30}, {47, 1}, {29, 1}});
    advance(60ms);
    deliver({{1, 111}, {3, 300}, {47, 2}, {91, 5}});
    EXPECT_EQ(manager->coalescedReportPending(), 2u);
    advance(39ms);
    EXPECT_TRUE(aggregates().empty()) << "100 ms after the first request of the burst";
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
    auto interfaces = p.getArray("tcpECNInterfaceReports");
    ASSERT_TRUE(interfaces);
    ASSERT_EQ(interfaces->size(), 2u) << "one interface record per delivery, appended";
    EXPECT_EQ(interfaces->get(size_t{1})->getUInt("tcpECNIntTotalConnections"), 5u);
    auto daemon = p.getDictionary("mesholdStatisticsReport");
    ASSERT_TRUE(daemon);
    EXPECT_EQ(daemon->getUInt("totalConnectionCount"), 10u);
    EXPECT_EQ(daemon->getUInt("totalSuccessfulConnectionCount"), 8u);
    EXPECT_EQ(daemon->getUInt("fallbackConnectionCount"), 2u);
    EXPECT_FALSE(p.getUInt("reportReason"));
    EXPECT_FALSE(manager->libtrelvoReport()) << "cleared after the submission";
    EXPECT_EQ(manager->coalescedReportPending(), 0u);
    EXPECT_TRUE(logs().contains("Created MTX server connection"));
    EXPECT_TRUE(logs().contains("with component ID 0x29"));
    EXPECT_TRUE(logs().contains("metrid 2686985, successfully reported"));
}

TEST_F(MTXManagerTest, ReportReasonFollowsWhichCountersArrived) {
    struct Case {
        const char* name;
        net::SystemInformation counters;
        std::optional<uint64_t> reason;
    };
    const Case cases[] = {
        {"mbuf only", {{1, 1}, {33, 2}}, 1},
        {"TCP only", {{6, 1}, {13, 2}}, 2},
        {"mbuf and TCP", {{1, 1}, {6, 1}}, std::nullopt},
        {"mbuf and fast open", {{1, 1}, {34, 1}}, std::nullopt},
        {"ECN interface only", {{47, 1}}, std::nullopt},
        {"TCP and ECN", {{6, 1}, {14, 1}}, 2},
    };
    auto manager = NETMTXManager::sharedMTXManager();
    NETMTXManager::setConnectionStatsFetcher([](uint64_t&, uint64_t&, uint64_t&) { return false; });
    for (auto& c : cases) {
        metrics::recorder().clear();
        deliver(c.counters);
        advance(100ms);
        auto sent = aggregates();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].payload.getUInt("reportReason"), c.reason) << c.name;
        EXPECT_FALSE(sent[0].payload.getDictionary("mesholdStatisticsReport"))
            << c.name << ": without connection counters the daemon record is left out";
        EXPECT_TRUE(sent[0].payload.isDictionary());
    }
}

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
    EXPECT_EQ(sent[0].payload.getUInt("reportReason"), 1u);

    metrics::recorder().clear();
    deliver({});
    EXPECT_TRUE(logs().contains("called with null directSystemInformation"));
    advance(200ms);
    EXPECT_TRUE(aggregates().empty()) << "an empty delivery is dropped";
}

TEST_F(MTXManagerTest, ASubmissionRequestWithoutARecordOnlyResetsThePendingCount) {
    auto manager = NETMTXManager::sharedMTXManager();
    manager->coalescedReport();
    manager->coalescedReport();
    EXPECT_EQ(manager->coalescedReportPending(), 2u);
    advance(100ms);
    EXPECT_EQ(manager->coalescedReportPending(), 0u);
    EXPECT_TRUE(metrics::recorder().submissions().empty());
}

TEST_F(MTXManagerTest, RecordsBuiltElsewhereAreSubmittedOrFailWithALog) {
    auto manager = NETMTXManager::sharedMTXManager();
    NETMTXRecord record{"MTXPipenelReport", Value::dictionary({{"bytes", Value::integer(int64_t{7})}})};
    EXPECT_FALSE(manager->reportStats(nullptr, kMesholdMetricRelayReport));
    EXPECT_TRUE(logs().contains("called with null report"));

    EXPECT_TRUE(manager->reportStats(&record, kMesholdMetricRelayReport));
    auto sent = metrics::recorder().submissions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].metricId, kMesholdMetricRelayReport);
    EXPECT_EQ(sent[0].name, "MTXPipenelReport");
    EXPECT_EQ(sent[0].payload.getInt("bytes"), 7);

    metrics::setMetricWanted(kMesholdMetricEndpointListReport, false);
    EXPECT_FALSE(manager->reportStats(&record, kMesholdMetricEndpointListReport));
    EXPECT_TRUE(logs().contains("newMetricContainerWithIdentifier failed for metric 2686977"));

    metrics::setSubmissionFails(kMesholdMetricConnectionStatsReport, true);
    EXPECT_FALSE(manager->reportStats(&record, kMesholdMetricConnectionStatsReport));
    EXPECT_TRUE(logs().contains("metrid 2686983, failed to report"));
    metrics::setSubmissionFails(kMesholdMetricConnectionStatsReport, false);
    metrics::setMetricWanted(kMesholdMetricEndpointListReport, true);
    EXPECT_TRUE(manager->sharedMTXServerConnection()->blocksOnConfiguration());
}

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

TEST_F(MTXManagerTest, WithoutTheStatisticsClientOtherRecordsStillGoOut) {
    net::SimulatedNetwork::shared().setStatisticsAvailable(false);
    auto manager = NETMTXManager::sharedMTXManager();
    ASSERT_TRUE(manager);
    EXPECT_TRUE(logs().contains("NWStatisticsManager init failed"));
    deliver({{1, 1}});
    advance(200ms);
    EXPECT_TRUE(aggregates().empty());
    NETMTXRecord record{"MTXPipenelClientReport", Value::dictionary({})};
    EXPECT_TRUE(manager->reportStats(&record, kMesholdMetricRelayClientReport));
    EXPECT_EQ(manager->privateDescription(), "-- MTX Stats Reporting Manager --\n");
}

#if MTX_TESTS_WITH_BROKER
TEST_F(MTXManagerTest, TheDaemonRecordCarriesTheClientConnectionsCountersAndResetsThem) {
    auto manager = NETMTXManager::sharedMTXManager();
    NETClientConnection::countConnection(true, false);
    NETClientConnection::countConnection(true, false);
    NETClientConnection::countConnection(false, true);
    deliver({{6, 1}});
    advance(100ms);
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
