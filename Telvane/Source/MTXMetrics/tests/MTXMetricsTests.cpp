#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/testing/DeviceTest.h"

namespace mtx::metrics {
namespace {

using kestros::metrics::recorder;

class MTXMetricsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        resetMTXMetricsForTests();
        recorder().clear();
    }
    static std::vector<kestros::metrics::Record> submissionsOf(uint32_t id) {
        std::vector<kestros::metrics::Record> out;
        for (auto& r : recorder().submissions()) {
            if (r.metricId == id) out.push_back(r);
        }
        return out;
    }
};

TEST_F(MTXMetricsTest, NothingIsSubmittedBeforeInit) {
    EXPECT_FALSE(getMetricsServerConnection());
    submitSmsSendStartMetric(1, 2);
    submitSmsSendEndMetric(46, 95);
    submitAirplaneModeMetric(true);
    submitPdpContextActivationEndMetric(1, true, 2, "10.0.0.1", "a", "b", 3, 4, 5, "", "", "", 6);
    submitMetric(MetricRecord{}.add(1), 0x1234);
    EXPECT_FALSE(metricIsWanted(kMetricSmsSendStart));
    EXPECT_FALSE(metricsForceUpload());
    EXPECT_FALSE(metricsLogConfigurations());
    EXPECT_FALSE(metricsLoadPresetConfiguration());
    EXPECT_FALSE(metricsClearConfiguration());
    advance(std::chrono::seconds(20));
    EXPECT_TRUE(recorder().submissions().empty());

    // The sends before init did not advance the sequence number.
    initMTXMetrics(8);
    submitSmsSendStartMetric(0, 0);
    ASSERT_EQ(submissionsOf(kMetricSmsSendStart).size(), 1u);
    EXPECT_EQ(submissionsOf(kMetricSmsSendStart)[0].payload.getInt("v0"), 1);
}

TEST_F(MTXMetricsTest, SmsSendEndCarriesTheLatestSequenceNumber) {
    initMTXMetrics(8);
    submitSmsSendStartMetric(10, 11);
    submitSmsSendStartMetric(20, 21);
    submitSmsSendEndMetric(46, 95);
    auto starts = submissionsOf(kMetricSmsSendStart);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].payload.getInt("v0"), 1);
    EXPECT_EQ(starts[1].payload.getInt("v0"), 2);
    EXPECT_EQ(starts[1].payload.getInt("v1"), 20);
    auto ends = submissionsOf(kMetricSmsSendEnd);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].payload.getInt("v0"), 2);
    EXPECT_EQ(ends[0].payload.getInt("v1"), 46);
    EXPECT_EQ(ends[0].payload.getInt("v2"), 95);
    EXPECT_EQ(ends[0].component, "8");
}

TEST_F(MTXMetricsTest, ActivationEndMasksTheAddress) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"192.168.1.20", "192.168.0.0"}, {"10.20.30.40", "10.20.0.0"}, {"fe80::1", ""},
        {"10.1", "10.1"},                {"", ""},                     {"1..", "1..0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(maskIpAddress(c.in), c.out) << c.in;

    initMTXMetrics(8);
    submitPdpContextActivationEndMetric(1, true, 2, "192.168.1.20", "apn", "pdp", 3, 4, 5, "", "x", "", 6);
    submitPdpContextActivationEndMetric(1, false, 2, "fe80::1", "apn", "pdp", 3, 4, 5, "", "", "", 6);
    auto recs = submissionsOf(kMetricPdpContextActivationEnd);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].payload.getInt("v1"), 1);
    EXPECT_EQ(recs[0].payload.getString("v3"), "192.168.0.0");
    // Only the non-empty optional text is stored, so the final integer follows it.
    EXPECT_EQ(recs[0].payload.getString("v9"), "x");
    EXPECT_EQ(recs[0].payload.getInt("v10"), 6);
    EXPECT_EQ(recs[1].payload.getInt("v1"), 0);
    EXPECT_EQ(recs[1].payload.getString("v3"), "");
    EXPECT_EQ(recs[1].payload.getInt("v9"), 6);
    EXPECT_FALSE(recs[1].payload.contains("v10"));
}

TEST_F(MTXMetricsTest, RecordsAreStampedUnlessTheCallerDidIt) {
    clock().setWall(int64_t{5000} * 1'000'000'000);
    initMTXMetrics(8);
    submitAirplaneModeMetric(true);
    MetricRecord stamped;
    stamped.timestamp = 42;
    submitMetric(std::move(stamped.add(7)), 0x9999);
    auto recs = recorder().submissions();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].payload.getInt("timestamp"), 5'000'000);
    EXPECT_EQ(recs[0].payload["v0"].boolValue(), true);
    EXPECT_EQ(recs[1].payload.getInt("timestamp"), 42);
}

TEST_F(MTXMetricsTest, StartMetricIsSubmittedFifteenSecondsAfterInit) {
    initMTXMetrics(8);
    advance(std::chrono::milliseconds(14'999));
    EXPECT_TRUE(submissionsOf(kMetricTelvaneStart).empty());
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(submissionsOf(kMetricTelvaneStart).size(), 1u);
}

TEST_F(MTXMetricsTest, ConfigurationChangeReplacesTheWantedList) {
    initMTXMetrics(8);
    int fired = 0;
    auto conn = mtxConfigChange.connect([&] { ++fired; });
    auto client = getMetricsServerConnection();
    client->deliverConfigChange({kMetricSmsSendStart, kMetricAirplaneMode}, {});
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(isMetricConfigured(kMetricAirplaneMode));
    EXPECT_TRUE(metricIsWanted(kMetricSmsSendStart));
    EXPECT_FALSE(isMetricConfigured(kMetricSmsSendEnd));
    client->deliverConfigChange({}, {kMetricSmsSendStart});
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(isMetricConfigured(kMetricAirplaneMode));
    EXPECT_FALSE(isMetricConfigured(kMetricSmsSendStart));
    conn.disconnect();
}

// The service reaches the client through the platform's connection of component 8, not only
// through the client's own entry points.
TEST_F(MTXMetricsTest, ThePlatformsQueriesReachTheRegisteredCallbacks) {
    initMTXMetrics(8);
    auto client = getMetricsServerConnection();
    std::vector<std::string> asked;
    client->setQueryCallback(kMetricAirplaneMode, [&](uint32_t id) { asked.push_back("metric:" + std::to_string(id)); });
    client->setLoggingCallback([&](const kestros::plist::Value& r) { asked.push_back("logging:" + r.getString("dump").value_or("")); });

    EXPECT_EQ(kestros::metrics::queryMetric("8", kMetricAirplaneMode), 1u);
    EXPECT_EQ(kestros::metrics::queryLogging("8", kestros::plist::Value::dictionary({{"dump", "true"}})), 1u);
    EXPECT_EQ(asked, (std::vector<std::string>{"metric:" + std::to_string(kMetricAirplaneMode), "logging:true"}));

    // A removed callback is not run; one set again is, without a second registration.
    client->setQueryCallback(kMetricAirplaneMode, nullptr);
    kestros::metrics::queryMetric("8", kMetricAirplaneMode);
    EXPECT_EQ(asked.size(), 2u);
    client->setQueryCallback(kMetricAirplaneMode, [&](uint32_t) { asked.push_back("again"); });
    EXPECT_EQ(kestros::metrics::queryMetric("8", kMetricAirplaneMode), 1u);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked.back(), "again");
}

TEST_F(MTXMetricsTest, WallClockMillisecondsTruncatesMicroseconds) {
    clock().setWall(int64_t{1000} * 1'000'000'000 + 999'999'000 + 999);
    EXPECT_EQ(getWallClockMilliseconds(), 1'000'999);
}

TEST_F(MTXMetricsTest, SwitchStateNames) {
    EXPECT_STREQ(getSwitchStateName(0), "mtx::metrics::kSwitchDisabled");
    EXPECT_STREQ(getSwitchStateName(1), "mtx::metrics::kSwitchEnabled");
    EXPECT_STREQ(getSwitchStateName(2), "mtx::metrics::kSwitchInvalid");
    EXPECT_STREQ(getSwitchStateName(3), "switch state unknown?");
    EXPECT_STREQ(getSwitchStateName(-1), "switch state unknown?");
}

TEST_F(MTXMetricsTest, FinishRetrieveStoresTheThirdIntegerOnlyWhenNotZero) {
    initMTXMetrics(8);
    submitMmsFinishRetrieveMetric(1, 2, "t", 0);
    submitMmsFinishRetrieveMetric(1, 2, "t", 9);
    auto recs = submissionsOf(kMetricMmsFinishRetrieve);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_FALSE(recs[0].payload.contains("v3"));
    EXPECT_EQ(recs[1].payload.getInt("v3"), 9);
}

}  // namespace
}  // namespace mtx::metrics
