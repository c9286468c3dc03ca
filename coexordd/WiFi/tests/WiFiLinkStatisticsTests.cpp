#include <gtest/gtest.h>

#include "../../Platform/tests/TestLogSink.h"
#include "coexordd/WiFi/CXN_WiFiLinkStatistics.h"

namespace coexordd {
namespace {

using kestros::plist::Value;

class WiFiLinkStatisticsTest : public ::testing::Test {
protected:
    void apply(const Value& report) {
        auto r = CXN_WiFiLQMReport::from(report);
        ASSERT_TRUE(r);
        stats.applyLinkQualityReport(*r);
    }
    std::shared_ptr<testing::TestLogSink> sink = std::make_shared<testing::TestLogSink>();
    CXN_WiFiLinkStatistics stats{sink};
};

TEST_F(WiFiLinkStatisticsTest, ReportReadsEveryKeyAndMissingOrWrongTypedKeysAsMissing) {
    EXPECT_FALSE(CXN_WiFiLQMReport::from(Value::array({})));
    auto r = CXN_WiFiLQMReport::from(Value::dictionary({{"RSSI", int64_t(-71)}, {"TXFRAMES", "12"}, {"QBSS_STA_COUNT", int64_t(4)},
                                                        {"TXRATE", int64_t(65000)}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rssi, -71);
    EXPECT_EQ(r->txFrames, kCXNMissingValue) << "text is not a counter";
    EXPECT_EQ(r->snr, kCXNMissingValue);
    EXPECT_TRUE(r->hasStationCount);
    EXPECT_FALSE(r->hasChannelUtilization);
    EXPECT_TRUE(r->hasTxRate);
}

TEST_F(WiFiLinkStatisticsTest, TxStatisticsPerAndValidity) {
    apply(Value::dictionary({{"TXFRAMES", int64_t(100)}, {"TXRETRANS", int64_t(10)}, {"TXFAIL", int64_t(5)}}));
    EXPECT_NEAR(stats.getTxPer(), 0.05, 1e-6);
    EXPECT_EQ(stats.cumulativeTxFrame(), 100);
    EXPECT_EQ(stats.cumulativeTxRetrans(), 10);
    EXPECT_EQ(stats.cumulativeTxFail(), 5);
    EXPECT_DOUBLE_EQ(stats.movingAverageTxFrame(), 100.0 / 6);
    EXPECT_DOUBLE_EQ(stats.movingAverageTxFail(), 5.0 / 6);
    EXPECT_TRUE(stats.isTxPerValid());
    EXPECT_FALSE(stats.isCumulativeTxPerValid());
    EXPECT_TRUE(stats.isCumulativeFwTxPerValid()) << "tests the host frame sum";

    // A report without TXFAIL changes no TX field.
    apply(Value::dictionary({{"TXFRAMES", int64_t(7)}, {"TXRETRANS", int64_t(1)}}));
    EXPECT_EQ(stats.cumulativeTxFrame(), 100);
    EXPECT_NEAR(stats.getTxPer(), 0.05, 1e-6);

    apply(Value::dictionary({{"TXFRAMES", int64_t(10)}, {"TXRETRANS", int64_t(0)}, {"TXFAIL", int64_t(20)}}));
    EXPECT_EQ(stats.getTxPer(), -600);
    EXPECT_FALSE(stats.isTxPerValid());
    EXPECT_TRUE(sink->contains("Invalid TX per number! 2.000000"));

    stats.resetCumulativeCounters();
    EXPECT_EQ(stats.cumulativeTxFrame(), 0);
    EXPECT_EQ(stats.movingAverageTxFrame(), 0);
}

TEST_F(WiFiLinkStatisticsTest, FirmwareTxPer) {
    apply(Value::dictionary({{"TXFWFRAMES", int64_t(20)}, {"TXFWRETRANS", int64_t(2)}, {"TXFWFAIL", int64_t(2)}}));
    EXPECT_NEAR(stats.getFwTxPer(), 0.1, 1e-6);
    EXPECT_NEAR(stats.getCumulativeFwTxPer(), 0.1, 1e-6);
    EXPECT_TRUE(stats.isFwTxPerValid());
    apply(Value::dictionary({{"TXFWFRAMES", int64_t(1)}, {"TXFWRETRANS", int64_t(0)}, {"TXFWFAIL", int64_t(3)}}));
    EXPECT_EQ(stats.getFwTxPer(), -600);
    EXPECT_FALSE(stats.isFwTxPerValid());
}

TEST_F(WiFiLinkStatisticsTest, RxAveragesRatiosAndBeacons) {
    apply(Value::dictionary({{"RXFRAMES", int64_t(120)}, {"RXRETRYFRMS", int64_t(30)},
                             {"RXBEACONFRMS", int64_t(9)}, {"RXBEACONSCHED", int64_t(10)}}));
    EXPECT_EQ(stats.movingAvgRxFrame(), 10);
    EXPECT_EQ(stats.movingAvgRxRetrans(), 2);
    EXPECT_NEAR(stats.getRxRetryPercent(), 0.2, 1e-6);
    EXPECT_NEAR(stats.getRxRatio(), 0.25, 1e-6);
    EXPECT_EQ(stats.getRxPacket(), 150);
    EXPECT_NEAR(stats.getBeaconPer(), 0.1, 1e-6);
    EXPECT_TRUE(stats.isBeaconPerValid());

    apply(Value::dictionary({{"RXBEACONFRMS", int64_t(11)}, {"RXBEACONSCHED", int64_t(10)}}));
    EXPECT_FALSE(stats.isBeaconPerValid());
    EXPECT_NEAR(stats.getBeaconPer(), 0.1, 1e-6) << "the stored counts and loss stay";

    stats.resetWiFiBWEstimationState();
    EXPECT_EQ(stats.movingAvgRxFrame(), 0);
    EXPECT_EQ(stats.getRxRetryPercent(), 0);
}

TEST_F(WiFiLinkStatisticsTest, QbssLoadNeedsBothStationCountAndUtilisation) {
    struct Case {
        Value report;
        int32_t utilization, stations;
        bool valid;
    } cases[] = {
        {Value::dictionary({{"QBSS_CHAN_UTIL", int64_t(128)}, {"QBSS_STA_COUNT", int64_t(9)}}), 50, 9, true},
        {Value::dictionary({{"QBSS_CHAN_UTIL", int64_t(128)}}), 0, 0, false},
        // A station count alone would read the missing utilisation as -600 and claim a negative load.
        {Value::dictionary({{"QBSS_STA_COUNT", int64_t(9)}}), 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report.description());
        apply(c.report);
        EXPECT_EQ(stats.getChannelUtlization(), c.utilization);
        EXPECT_EQ(stats.getStationCountWithPendingData(), c.stations);
        EXPECT_EQ(stats.isQBSSLoadValid(), c.valid);
    }
    stats.updateStationCount(50);
    EXPECT_EQ(stats.getConnectedStationCount(), 0);
    EXPECT_EQ(stats.getStationCountWithPendingData(), 50);
}

TEST_F(WiFiLinkStatisticsTest, PhyRatesAcceptedOnlyInRange) {
    EXPECT_EQ(stats.getRxPhyRate(), 0.0f) << "no rate before the first report";
    apply(Value::dictionary({{"TXRATE", int64_t(65000)}, {"TXFBRATE", int64_t(26000)}, {"RXRATE", int64_t(72200)}}));
    EXPECT_FLOAT_EQ(stats.getTxPhyRate(), 65.0f);
    EXPECT_FLOAT_EQ(stats.getRxPhyRate(), 72.2f);
    apply(Value::dictionary({{"TXRATE", int64_t(65000)}, {"TXFBRATE", int64_t(26000)}, {"RXRATE", int64_t(990000)}}));
    EXPECT_FLOAT_EQ(stats.getRxPhyRate(), 72.2f);
    apply(Value::dictionary({{"TXRATE", int64_t(130000)}, {"TXFBRATE", int64_t(1000)}, {"RXRATE", int64_t(144400)}}));
    EXPECT_FLOAT_EQ(stats.getprevRxPhyRate(), 72.2f);
    EXPECT_FLOAT_EQ(stats.getRxPhyRate(), 144.4f);
    apply(Value::dictionary({{"TXFBRATE", int64_t(1000)}, {"RXRATE", int64_t(2000)}}));
    EXPECT_FLOAT_EQ(stats.getRxPhyRate(), 144.4f) << "no TXRATE, no rate update";
}

TEST_F(WiFiLinkStatisticsTest, PhyRateFromSnrAndL3Throughput) {
    struct Case {
        int64_t snr;
        float phy;
    } phy[] = {{0, 1.0f}, {30, 80.3203f}, {-5, 1.0f}};
    for (const auto& c : phy) {
        stats.setSNR(c.snr);
        EXPECT_NEAR(stats.calculatePhyRate(), c.phy, 1e-4) << c.snr;
    }
    struct L3 {
        float rate, throughput;
    } l3[] = {{100, 73.6842f}, {10, 9.4356f}, {0, 0.0f}};  // 11200 bits over 152 and 1187 us
    for (const auto& c : l3) EXPECT_NEAR(stats.getL3Bandwidth(1400, c.rate), c.throughput, 1e-3) << c.rate;
    EXPECT_TRUE(sink->contains("iRAT: WIFI L3 Pkt Time: 152.00, L3 Throughput : 73.68"));
}

TEST_F(WiFiLinkStatisticsTest, MinMaxAvailableRxBandwidth) {
    stats.updatePhyRates(65000, 26000, 100000);
    stats.updateChanUtilization(128);  // 50 %
    stats.updateStationCount(9);
    CXN_WiFiBandwidthRecord record{0, 0, 0, 0, 77};
    stats.getMinMaxAvailableRxBandwidth(record);
    const float maxL3 = stats.getL3Bandwidth(1400, 50.0f), minL3 = stats.getL3Bandwidth(1400, 50.0f / 3);
    EXPECT_EQ(record[0], uint64_t(minL3 * 1000.0));
    EXPECT_EQ(record[1], uint64_t(maxL3 * 1000.0));
    EXPECT_EQ(record[2], uint64_t(double(minL3 / 12.0f) * 1000.0));
    EXPECT_EQ(record[3], uint64_t(double(maxL3 / 12.0f) * 1000.0));
    EXPECT_EQ(record[4], 77u) << "the caller's slot";

    // Without a load element the CCA stands in for the utilisation and the minimum is half.
    stats.resetStationCount(0);
    stats.updateCCA(20);
    stats.resetWiFiBWEstimationState();
    stats.getMinMaxAvailableRxBandwidth(record);
    EXPECT_EQ(record[1], uint64_t(stats.getL3Bandwidth(1400, 80.0f) * 1000.0));
    EXPECT_EQ(record[0], uint64_t(stats.getL3Bandwidth(1400, 40.0f) * 1000.0));
}

TEST_F(WiFiLinkStatisticsTest, AvailablePhyBandwidthSharesTheRateAndTakesOffRetries) {
    stats.updatePhyRates(60000, 26000, 80000);
    stats.updatePhyRates(60000, 26000, 40000);  // RX average of 80 and 40
    stats.updateStationCount(3);
    stats.updateTxStats(75, 25, 0);
    // No RX packets: the TX retry fraction applies (25 / 100).
    EXPECT_NEAR(stats.getCalculatedAvailableRxPhyBandwidth(), 60.0f / 3 * 0.75f, 1e-4);
    EXPECT_NEAR(stats.getCalculatedAvailableTxPhyBandwidth(), 60.0f / 3 * 0.75f, 1e-4);
    stats.updateRxStats(90, 10);
    stats.updateRxRatio();
    EXPECT_NEAR(stats.getCalculatedAvailableRxPhyBandwidth(), 60.0f / 3 * 0.9f, 1e-4);
    stats.setSNR(30);
    EXPECT_NEAR(stats.getEstimatedAvailableRxPhyBandwidth(), 80.3203f / 3 * 0.9f, 1e-3);
}

}  // namespace
}  // namespace coexordd
