// The coexistence monitor's counters: starts per condition and band, durations by bucket, errors.
#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_CoexMonitor.h"
#include "coexordd/Coex/tests/CoexTestSupport.h"
#include "kestros/metrics/Metrics.h"

using namespace std::chrono_literals;
namespace metrics = kestros::metrics;
using namespace coexordd_testing;

namespace {

// The monitor keeps counts of its own and also reports to the metrics recorder, so the tests check
// both. Time comes from the fixture's clock, which moves when a test advances it, so durations are
// exact.
class CoexMonitorTest : public CoexTest {
protected:
    // A key that was never written reads as 0, like a counter at zero. Tests that must show
    // nothing was written compare the recorder's whole map instead.
    int64_t counter(const std::string& key) {
        auto all = metrics::recorder().counters();
        auto it = all.find("com.quillon.ltecoex." + key);
        return it == all.end() ? 0 : it->second;
    }
};

TEST_F(CoexMonitorTest, ARepeatedStateCountsOneStartAndABandChangeCountsAnother) {
    auto m = CXN_CoexMonitor::create();
    ASSERT_TRUE(m);
    m->updateCoexCondition(kCXNConditionWiFi, 0, true);
    // The same condition on the same band is already active, so neither the condition's count nor
    // the band's moves.
    m->updateCoexCondition(kCXNConditionWiFi, 0, true);
    EXPECT_EQ(m->getCoexCountFor(kCXNConditionWiFi), 1u);
    EXPECT_EQ(counter("wifi"), 1);
    EXPECT_EQ(counter("band.B7"), 1);
    // Lets time pass on the first band, so a duration recorded at the band change would have
    // something to show.
    clock().advance(10s);
    m->updateCoexCondition(kCXNConditionWiFi, 1, true);
    EXPECT_EQ(m->getCoexCountFor(kCXNConditionWiFi), 2u);
    EXPECT_EQ(counter("band.B40A"), 1);
    // No time was recorded for the first band.
    EXPECT_TRUE(metrics::recorder().distributions().empty());
}

TEST_F(CoexMonitorTest, DurationsFallInTheirBuckets) {
    struct Case {
        double seconds;
        int bucket;
        const char* key;
    };
    // Upper bounds are inclusive: 30 stays in bucket 1 and 30.5 moves to bucket 2. Anything above
    // 1800 lands in bucket 5.
    const Case cases[] = {{5, 0, "5s"},     {30, 1, "30s"},       {30.5, 2, "120s"},    {300, 3, "300s"},
                          {1800, 4, "1800s"}, {1800.5, 5, "longer"}};
    for (const Case& c : cases) EXPECT_EQ(CXN_CoexMonitor::durationBucket(c.seconds), c.bucket) << c.seconds;

    auto m = CXN_CoexMonitor::create();
    m->updateCoexCondition(kCXNConditionBT, 2, true);
    clock().advance(30s);
    m->updateCoexCondition(kCXNConditionBT, 2, false);
    m->updateCoexCondition(kCXNConditionVSR, 5, true);
    clock().advance(30500ms);
    // Ending "all" without a band closes the VSR condition, still active on band 5, after 30.5
    // seconds, which is bucket 2. The BT condition ended earlier at 30 seconds, in bucket 1.
    m->updateCoexCondition(kCXNConditionAll, kCXNBandNone, false);
    EXPECT_EQ(m->getCoexCountDurationFor(1), 1u);
    EXPECT_EQ(m->getCoexCountDurationFor(2), 1u);
    EXPECT_EQ(counter("duration.30s"), 1);
    EXPECT_EQ(counter("duration.120s"), 1);
    auto times = metrics::recorder().distributions();
    ASSERT_EQ(times["com.quillon.ltecoex.time.bt"].size(), 1u);
    EXPECT_DOUBLE_EQ(times["com.quillon.ltecoex.time.bt"][0], 30.0);
    EXPECT_EQ(times["com.quillon.ltecoex.time.vsr"].size(), 1u);
    // Ended conditions start again.
    m->updateCoexCondition(kCXNConditionBT, 2, true);
    EXPECT_EQ(m->getCoexCountFor(kCXNConditionBT), 2u);
}

TEST_F(CoexMonitorTest, ClearingWithNothingActiveChangesNothing) {
    auto m = CXN_CoexMonitor::create();
    m->updateCoexCondition(kCXNConditionAll, kCXNBandNone, false);
    // "All" works for ending conditions; passing it with true starts nothing and counts nothing.
    m->updateCoexCondition(kCXNConditionAll, 0, true);
    EXPECT_TRUE(metrics::recorder().counters().empty());
    EXPECT_TRUE(metrics::recorder().distributions().empty());
}

TEST_F(CoexMonitorTest, ErrorsCountByConditionAndBand) {
    auto m = CXN_CoexMonitor::create();
    m->updateCoexErrorFor(kCXNConditionAll, 3);
    // Comparing the whole map shows that an error for "all" adds to the band's counter and to no
    // condition's.
    EXPECT_EQ(metrics::recorder().counters(), (std::map<std::string, int64_t>{{"com.quillon.ltecoex.band.error.B41A1", 1}}));
    m->updateCoexErrorFor(kCXNConditionWiFiHotspot, kCXNBandNone);
    // Together with the call above, this adds one to the "others" band counter, while the
    // monitor's own count for band 0 stays at 0.
    m->updateCoexErrorFor(5, 0);
    EXPECT_EQ(counter("error.wifihs"), 1);
    EXPECT_EQ(counter("band.error.others"), 1);
    EXPECT_EQ(m->getCoexErrorCountFor(kCXNConditionWiFiHotspot), 1u);
    EXPECT_EQ(m->getCoexBandErrorCountFor(3), 1u);
    EXPECT_EQ(m->getCoexBandErrorCountFor(0), 0u);
}

TEST_F(CoexMonitorTest, NoMonitorWhenTheDeviceKeepsNoCounters) {
    metrics::setAggregateCountersEnabled(false);
    // `create` gives back null here, so a caller has to test the result before using it.
    EXPECT_FALSE(CXN_CoexMonitor::create());
    EXPECT_TRUE(logs().contains("<COEX_Error>: Tallyd is not enabled"));
}

}  // namespace
