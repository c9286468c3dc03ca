#include <gtest/gtest.h>

#include "QRM/Modules/Data/DataServiceInterface.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/MTXMetrics/MetricCounters.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace mtx::metrics {
namespace {

using kestros::metrics::recorder;
using kestros::net::SimulatedNetwork;
using kestros::plist::Value;

class MetricCountersTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        MetricCounters::resetForTests();
        resetMTXMetricsForTests();
        recorder().clear();
        clock().setWall(int64_t{2'000'000} * 1'000'000'000);
        initMTXMetrics(8);
    }
    void TearDown() override {
        MetricCounters::resetForTests();
        DeviceTest::TearDown();
    }
    static std::optional<Value> stored(const std::string& key) {
        return kestros::prefs::copyValue(key, kCountsDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    }
    static void put(const std::string& key, Value v) {
        kestros::prefs::setValue(key, std::move(v), kCountsDomain, kestros::prefs::kCurrentUser,
                                 kestros::prefs::kAnyHost);
        kestros::prefs::synchronize(kCountsDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    }
    static std::vector<kestros::metrics::Record> submissionsOf(uint32_t id) {
        std::vector<kestros::metrics::Record> out;
        for (auto& r : recorder().submissions()) {
            if (r.metricId == id) out.push_back(r);
        }
        return out;
    }
    static void query(uint32_t id) { getMetricsServerConnection()->query(id); }
    // Tears the instance down and builds it again, as a daemon restart does.
    static MetricCounters& restart() {
        MetricCounters::resetForTests();
        return MetricCounters::instance();
    }
};

TEST_F(MetricCountersTest, IncrementsAreReportedOnceAndPersisted) {
    auto& counters = MetricCounters::instance();
    const int64_t start = getWallClockMilliseconds();
    for (int i = 0; i < 3; ++i) counters.moSmsSendSuccessful().increment();
    // Persisted before any report: a restart now keeps them.
    EXPECT_EQ(stored("MOSMSSendSuccessfulCount")->getInt("value"), 3);
    EXPECT_EQ(restart().moSmsSendSuccessful().count(), 3u);

    clock().advance(std::chrono::seconds(60));
    query(0x8001F);
    auto recs = submissionsOf(0x8001F);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].payload.getInt("v0"), 3);
    EXPECT_EQ(recs[0].payload.getInt("v1"), start);
    // After the report the domain holds the new, empty period: a restart does not report 3 again.
    EXPECT_EQ(stored("MOSMSSendSuccessfulCount")->getInt("value"), 0);
    EXPECT_EQ(stored("MOSMSSendSuccessfulCount")->getInt("starttimestamp"), start + 60'000);
    EXPECT_EQ(restart().moSmsSendSuccessful().count(), 0u);

    query(0x8001F);
    recs = submissionsOf(0x8001F);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].payload.getInt("v0"), 0);
    EXPECT_EQ(recs[1].payload.getInt("v1"), start + 60'000);
}

TEST_F(MetricCountersTest, BadStoredDictionariesStartAnEmptyPeriod) {
    const Value cases[] = {
        Value("not a dictionary"),
        Value::dictionary({{"value", Value(5)}}),
        Value::dictionary({{"starttimestamp", Value(5)}}),
        Value::dictionary({{"value", Value("5")}, {"starttimestamp", Value(5)}}),
        Value::dictionary({{"value", Value(-5)}, {"starttimestamp", Value(5)}}),
        Value::dictionary({{"value", Value(true)}, {"starttimestamp", Value(5)}}),
    };
    for (const auto& c : cases) {
        put("MTMMSRecvFailedCount", c);
        auto& counter = restart().mtMmsRecvFailed();
        EXPECT_EQ(counter.count(), 0u);
        EXPECT_EQ(counter.periodStart(), getWallClockMilliseconds());
        auto written = stored("MTMMSRecvFailedCount");
        ASSERT_TRUE(written && written->isDictionary());
        EXPECT_EQ(written->getInt("value"), 0);
        EXPECT_EQ(written->getInt("starttimestamp"), getWallClockMilliseconds());
    }
    put("MTMMSRecvFailedCount", Value::dictionary({{"value", Value(7)}, {"starttimestamp", Value(123)}}));
    EXPECT_EQ(restart().mtMmsRecvFailed().count(), 7u);
    EXPECT_EQ(MetricCounters::instance().mtMmsRecvFailed().periodStart(), 123);
}

TEST_F(MetricCountersTest, ByteCounterAddsTrafficSinceStartToTheStoredValue) {
    auto& net = SimulatedNetwork::shared();
    ASSERT_TRUE(net.addTraffic("pdp_ip0", 300, 5000).ok());  // before start: not counted again
    put("CellularBytesSent", Value::dictionary({{"value", Value(1000)}, {"starttimestamp", Value(77)}}));
    MetricCounters::instance();
    ASSERT_TRUE(net.addInterface("pdp_ip1", kestros::net::kInterfaceUp).ok());
    ASSERT_TRUE(net.addTraffic("pdp_ip0", 1, 200).ok());
    ASSERT_TRUE(net.addTraffic("pdp_ip1", 1, 30).ok());
    ASSERT_TRUE(net.addTraffic("en0", 1, 4000).ok());  // not cellular

    query(MetricCounters::kMetricBytesSent);
    auto recs = submissionsOf(MetricCounters::kMetricBytesSent);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].payload.getInt("v0"), 1230);
    EXPECT_EQ(recs[0].payload.getInt("v1"), 77);
    EXPECT_EQ(stored("CellularBytesSent")->getInt("value"), 0);

    // The interface goes away: its bytes leave the total, which must not wrap.
    net.removeInterface("pdp_ip1");
    ASSERT_TRUE(net.addTraffic("pdp_ip0", 0, 10).ok());
    query(MetricCounters::kMetricBytesSent);
    recs = submissionsOf(MetricCounters::kMetricBytesSent);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].payload.getInt("v0"), 0);
    // The next period counts from the lower total.
    ASSERT_TRUE(net.addTraffic("pdp_ip0", 0, 10).ok());
    query(MetricCounters::kMetricBytesSent);
    EXPECT_EQ(submissionsOf(MetricCounters::kMetricBytesSent).back().payload.getInt("v0"), 10);
}

TEST_F(MetricCountersTest, UnreadableInterfaceListCountsZero) {
    auto& net = SimulatedNetwork::shared();
    ASSERT_TRUE(net.addTraffic("pdp_ip0", 111, 222).ok());
    EXPECT_EQ(MetricCounters::getRawBytesForAllPDPs(true), 222u);
    EXPECT_EQ(MetricCounters::getRawBytesForAllPDPs(false), 111u);
    net.setInterfaceListReadable(false);
    EXPECT_EQ(MetricCounters::getRawBytesForAllPDPs(true), 0u);
    EXPECT_EQ(MetricCounters::getRawBytesForAllPDPs(false), 0u);
    net.setInterfaceListReadable(true);
}

TEST_F(MetricCountersTest, RegistrationDurationsLandInTheirBuckets) {
    auto& counters = MetricCounters::instance();
    struct Case {
        int status, kind;
        uint64_t bits;
        int flagA;
        bool flagB;
        size_t slot;  // 0-16 buckets 1-17, 17-24 totals A-H, 25 unreported
    } cases[] = {
        {0, 0, 0, 1, false, 5},   {0, 1, 0, 0, true, 13},  {0, 2, 0, 0, false, 18}, {0, 3, 0, 1, false, 0},
        {13, 3, 0, 1, false, 3},  {13, 4, 0, 0, true, 11}, {13, 5, 0, 0, false, 22}, {0, 7, 1, 1, false, 16},
        {0, 8, 2, 1, false, 4},   {0, 8, 0, 1, false, 23}, {0, 8, 0, 1, true, 12},  {0, 9, 0, 0, false, 25},
        {0, 6, 0, 1, true, 24},   {0, 6, 0, 0, true, 24},
    };
    for (const auto& c : cases) {
        counters.submitRegistrationDurationMetric();
        counters.addRegistrationDuration(10, c.status, c.kind, c.bits, c.flagA, c.flagB);
        auto b = counters.registrationBuckets();
        for (size_t i = 0; i < b.size(); ++i) {
            EXPECT_EQ(b[i], i == c.slot ? 10u : 0u) << "kind " << c.kind << " slot " << i;
        }
    }
    // Any other kind with neither flag counts nowhere.
    counters.submitRegistrationDurationMetric();
    counters.addRegistrationDuration(10, 0, 6, 0, 0, false);
    for (auto v : counters.registrationBuckets()) EXPECT_EQ(v, 0u);

    recorder().clear();
    counters.addRegistrationDuration(5, 0, 2, 0, 0, false);  // total B
    counters.addRegistrationDuration(7, 0, 6, 0, 0, true);   // total H
    counters.addRegistrationDuration(9, 0, 9, 0, 0, false);  // unreported
    counters.addRegistrationDuration(3, 0, 0, 0, 1, false);  // bucket 6
    counters.submitRegistrationDurationMetric();
    auto recs = submissionsOf(MetricCounters::kMetricRegistrationDuration);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].payload.getInt("v5"), 3);
    EXPECT_EQ(recs[0].payload.getInt("v17"), 12);
    for (auto v : counters.registrationBuckets()) EXPECT_EQ(v, 0u);
}

TEST_F(MetricCountersTest, RegistrationQueryFiresTheCollectionEvent) {
    MetricCounters::instance();
    int fired = 0;
    auto conn = mtxRegCollection.connect([&] { ++fired; });
    query(MetricCounters::kMetricRegistrationDuration);
    EXPECT_EQ(fired, 1);
    conn.disconnect();
}

TEST_F(MetricCountersTest, SignalBarQueriesReportAndReset) {
    auto& counters = MetricCounters::instance();
    counters.recordSignalBars(3);
    counters.recordSignalBars(3);
    counters.recordSignalBars(9);  // beyond the scale: the top level
    query(MetricCounters::kMetricSignalBarHistogram);
    auto recs = submissionsOf(MetricCounters::kMetricSignalBarHistogram);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].payload.getInt("v3"), 2);
    EXPECT_EQ(recs[0].payload.getInt("v5"), 1);
    for (auto v : counters.signalBarCounts()) EXPECT_EQ(v, 0u);

    // The fluctuation record carries the time of the previous one, once there was one.
    query(MetricCounters::kMetricSignalBarFluctuation);
    const int64_t first = getWallClockMilliseconds();
    clock().advance(std::chrono::seconds(5));
    query(MetricCounters::kMetricSignalBarFluctuation);
    recs = submissionsOf(MetricCounters::kMetricSignalBarFluctuation);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_FALSE(recs[0].payload.contains("v6"));
    EXPECT_EQ(recs[1].payload.getInt("v6"), first);
}

class InterfaceHistogramTest : public MetricCountersTest {
protected:
    InterfaceHistogramCounter& histogram() {
        auto& counters = MetricCounters::instance();
        counters.startInterfaceHistogram();
        return *counters.interfaceHistogram();
    }
};

TEST_F(InterfaceHistogramTest, ReportRoundsBytesDownToWholeKiB) {
    auto& h = histogram();
    h.account(InterfaceHistogramCounter::kCellularIPv4, InterfaceCounts{},
              InterfaceCounts{2047, 1023, 4096, 10, 20, 30, 0});
    h.snapshot();
    query(InterfaceHistogramCounter::kMetricId);
    auto recs = submissionsOf(InterfaceHistogramCounter::kMetricId);
    ASSERT_EQ(recs.size(), 1u);
    const auto& entries = recs[0].payload["v0"];
    ASSERT_EQ(entries.size(), 4u);  // one snapshot per kind
    EXPECT_EQ(entries[0].getInt("kind"), 1);
    EXPECT_EQ(entries[0].getInt("rxBytes"), 1024);
    EXPECT_EQ(entries[0].getInt("txBytes"), 0);
    EXPECT_EQ(entries[0].getInt("retransmittedBytes"), 4096);
    EXPECT_EQ(entries[0].getInt("rttMinimum"), 10);
    EXPECT_EQ(entries[3].getInt("kind"), 4);
    EXPECT_TRUE(h.history(1).empty());
}

TEST_F(InterfaceHistogramTest, FortyNinthSnapshotDropsTheOldest) {
    auto& h = histogram();
    for (uint32_t i = 1; i <= 49; ++i) {
        h.account(InterfaceHistogramCounter::kOtherIPv6, InterfaceCounts{}, InterfaceCounts{i, 0, 0, 0, 0, 0, 0});
        h.snapshot();
    }
    const auto& hist = h.history(InterfaceHistogramCounter::kOtherIPv6);
    ASSERT_EQ(hist.size(), InterfaceHistogramCounter::kMaxHistory);
    EXPECT_EQ(hist.front().rxBytes, 2u);
    EXPECT_EQ(hist.back().rxBytes, 49u);
}

TEST_F(InterfaceHistogramTest, AccumulatesDeltasAndClampsNegativeOnes) {
    auto& h = histogram();
    const int kind = InterfaceHistogramCounter::kCellularIPv6;
    h.account(kind, InterfaceCounts{100, 100, 0, 0, 0, 0, 0}, InterfaceCounts{150, 90, 5, 40, 50, 60, 0});
    h.account(kind, InterfaceCounts{0, 0, 0, 0, 0, 0, 0}, InterfaceCounts{10, 10, 0, 0, 70, 0, 0});
    h.account(kind, InterfaceCounts{0, 0, 0, 0, 0, 0, 0}, InterfaceCounts{0, 0, 0, 30, 0, 0, 0});
    const auto& b = h.bucket(kind);
    EXPECT_EQ(b.rxBytes, 60u);
    EXPECT_EQ(b.txBytes, 10u);  // 90 - 100 counts as nothing, not as four billion
    EXPECT_EQ(b.retransmittedBytes, 5u);
    EXPECT_EQ(b.rttMinimum, 30u);   // the smaller non-zero one
    EXPECT_EQ(b.rttAverage, 70u);   // the latest non-zero one
    EXPECT_EQ(b.rttVariance, 60u);
    h.account(99, InterfaceCounts{}, InterfaceCounts{1, 1, 1, 1, 1, 1, 0});  // unknown kind: ignored
}

kestros::net::RouteDescription defaultRoute(const std::string& interfaceName, bool v4 = true) {
    kestros::net::RouteDescription d;
    d.family = v4 ? kestros::net::AddressFamily::IPv4 : kestros::net::AddressFamily::IPv6;
    const size_t n = v4 ? 4 : 16;
    d.destination.assign(n, 0);
    d.mask = std::vector<uint8_t>(n, 0);
    d.gateway.assign(n, 1);
    d.flags = kestros::net::kRouteUp | kestros::net::kRouteGateway;
    d.interfaceName = interfaceName;
    return d;
}

TEST_F(InterfaceHistogramTest, HourlySnapshotsOfDefaultRouteTraffic) {
    auto& net = SimulatedNetwork::shared();
    auto& h = histogram();
    const uint64_t cellular = net.addRoute(defaultRoute("pdp_ip0"));
    const uint64_t wifi6 = net.addRoute(defaultRoute("en0", false));
    auto host = defaultRoute("pdp_ip0");
    host.flags |= kestros::net::kRouteHost;
    net.addRoute(host);
    auto network = defaultRoute("pdp_ip0");
    network.mask = std::vector<uint8_t>{255, 255, 0, 0};
    net.addRoute(network);
    // Without a mask only an IPv4 route counts as a default route.
    auto unmasked6 = defaultRoute("en0", false);
    unmasked6.mask.reset();
    net.addRoute(unmasked6);
    drain();
    EXPECT_EQ(h.trackedSources(), 2u);

    ASSERT_TRUE(net.addRouteTraffic(cellular, 2047, 3000, 0, 0.010, 0.020, 0.001).ok());
    ASSERT_TRUE(net.addRouteTraffic(wifi6, 100, 5000).ok());
    advance(std::chrono::seconds(InterfaceHistogramCounter::kSnapshotIntervalSeconds));
    ASSERT_EQ(h.history(InterfaceHistogramCounter::kCellularIPv4).size(), 1u);
    EXPECT_EQ(h.history(InterfaceHistogramCounter::kCellularIPv4)[0].rttMinimum, 10'000u);

    query(InterfaceHistogramCounter::kMetricId);
    auto recs = submissionsOf(InterfaceHistogramCounter::kMetricId);
    ASSERT_EQ(recs.size(), 1u);
    const auto& entries = recs[0].payload["v0"];
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].getInt("rxBytes"), 1024);
    EXPECT_EQ(entries[0].getInt("txBytes"), 2048);
    EXPECT_EQ(entries[3].getInt("kind"), 4);
    EXPECT_EQ(entries[3].getInt("txBytes"), 4096);

    // A removed source that was counted adds its last counts before it goes.
    ASSERT_TRUE(net.addRouteTraffic(cellular, 4096, 0).ok());
    advance(std::chrono::seconds(InterfaceHistogramCounter::kSnapshotIntervalSeconds));
    EXPECT_EQ(h.history(InterfaceHistogramCounter::kCellularIPv4).back().rxBytes, 4096u);

    // The hour is wall-clock time: a time change past it takes the snapshot at once.
    const size_t before = h.history(InterfaceHistogramCounter::kCellularIPv4).size();
    clock().setWall(clock().wallNanoseconds() + int64_t(InterfaceHistogramCounter::kSnapshotIntervalSeconds) * 1'000'000'000);
    drain();
    EXPECT_EQ(h.history(InterfaceHistogramCounter::kCellularIPv4).size(), before + 1);
}

TEST_F(InterfaceHistogramTest, OtherInterfacesCountAsEn0OnlyWhenItExists) {
    auto& net = SimulatedNetwork::shared();
    ASSERT_TRUE(net.addInterface("utun3", kestros::net::kInterfaceUp).ok());
    auto& h = histogram();
    net.addRoute(defaultRoute("utun3"));
    drain();
    EXPECT_EQ(h.trackedSources(), 1u);

    net.removeInterface("en0");
    net.addRoute(defaultRoute("utun3", false));
    drain();
    EXPECT_EQ(h.trackedSources(), 1u);
}

// The cellular interface is the one the data service numbered the internet connection's
// context with; without a data service it is interface 0.
TEST_F(InterfaceHistogramTest, CellularTrafficIsTheInterfaceOfTheInternetContext) {
    struct NumberedDataService : DataServiceInterface {
        int32_t getIdByMask(uint32_t mask) override { return mask == kDataConnectionMaskInternet ? 2 : -1; }
    };
    EXPECT_EQ(InterfaceHistogramCounter::cellularInterface(), "pdp_ip0");
    setSharedDataService(std::make_shared<NumberedDataService>());
    struct Unset {
        ~Unset() { setSharedDataService(nullptr); }
    } unset;
    EXPECT_EQ(InterfaceHistogramCounter::cellularInterface(), "pdp_ip2");

    auto& net = SimulatedNetwork::shared();
    auto& h = histogram();
    ASSERT_TRUE(net.addInterface("pdp_ip2", kestros::net::kInterfaceUp).ok());
    const uint64_t context = net.addRoute(defaultRoute("pdp_ip2"));
    const uint64_t first = net.addRoute(defaultRoute("pdp_ip0"));
    drain();
    ASSERT_TRUE(net.addRouteTraffic(context, 1024, 0).ok());
    ASSERT_TRUE(net.addRouteTraffic(first, 2048, 0).ok());
    advance(std::chrono::seconds(InterfaceHistogramCounter::kSnapshotIntervalSeconds));
    ASSERT_EQ(h.history(InterfaceHistogramCounter::kCellularIPv4).size(), 1u);
    EXPECT_EQ(h.history(InterfaceHistogramCounter::kCellularIPv4)[0].rxBytes, 1024u);
    // Another packet-data interface is not the context's: it counts as other traffic.
    ASSERT_EQ(h.history(InterfaceHistogramCounter::kOtherIPv4).size(), 1u);
    EXPECT_EQ(h.history(InterfaceHistogramCounter::kOtherIPv4)[0].rxBytes, 2048u);
}

TEST_F(InterfaceHistogramTest, NoStatisticsServiceTracksNothing) {
    SimulatedNetwork::shared().setStatisticsAvailable(false);
    auto& h = histogram();
    SimulatedNetwork::shared().addRoute(defaultRoute("pdp_ip0"));
    drain();
    EXPECT_EQ(h.trackedSources(), 0u);
    SimulatedNetwork::shared().setStatisticsAvailable(true);
}

TEST_F(InterfaceHistogramTest, StartsOnlyOnce) {
    auto& counters = MetricCounters::instance();
    counters.startInterfaceHistogram();
    auto* first = counters.interfaceHistogram();
    counters.startInterfaceHistogram();
    EXPECT_EQ(counters.interfaceHistogram(), first);
}

}  // namespace
}  // namespace mtx::metrics
