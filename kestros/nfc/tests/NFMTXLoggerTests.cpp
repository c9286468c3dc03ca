#include <gtest/gtest.h>

#include "kestros/metrics/Metrics.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros;
using namespace kestros::nfc;
using plist::Value;

class NFMTXLoggerTest : public kestros::testing::DeviceTest {};

TEST_F(NFMTXLoggerTest, RecordsEveryCallInOrderWithItsArguments) {
    auto& logger = NFMTXLogger::sharedMTXLogger();
    EXPECT_FALSE(logger.isQueryMetricsListenerEnabled());
    logger.enableQueryMetricsListener();
    EXPECT_TRUE(logger.isQueryMetricsListenerEnabled());
    logger.postMTXFieldEventWithFieldOn(true, 2);
    logger.updateStats(Value::dictionary({{"totalCEEnable", 1}}), false);
    logger.setActiveAID(Bytes{0xA0, 0x00});
    logger.setActiveAID(std::nullopt);
    logger.postMTXCRSAuthWithStatus(0x9000, 6);
    logger.postMTXVASTransactionException(1, 0x6A83);
    logger.postMTXVersionInfo(Value::dictionary({{"NFCCHWVer", 7}}));

    auto records = logger.records();
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[1].name, "postMTXFieldEventWithFieldOn:withTechnology:");
    EXPECT_EQ(records[1].params.getBool("fieldOn"), true);
    EXPECT_EQ(records[1].params.getInt("technology"), 2);
    EXPECT_EQ(records[2].params["stats"].getInt("totalCEEnable"), 1);
    EXPECT_EQ(records[2].params.getBool("reset"), false);
    EXPECT_EQ(records[3].params.getData("aid"), (Bytes{0xA0, 0x00}));
    EXPECT_FALSE(records[4].params.contains("aid"));
    EXPECT_EQ(records[5].params.getInt("method"), 6);
    EXPECT_EQ(records[6].params.getInt("swStatus"), 0x6A83);
    EXPECT_EQ(logger.recordsNamed("postMTXVersionInfo:").at(0).params.getInt("NFCCHWVer"), 7);
}

TEST_F(NFMTXLoggerTest, KeepsOnlyTheLatestRecords) {
    auto& logger = NFMTXLogger::sharedMTXLogger();
    for (size_t i = 0; i < NFMTXLogger::kMaxRecords + 5; ++i) logger.postMTXCRSDeAuthWithStatus(static_cast<uint32_t>(i));
    auto records = logger.records();
    ASSERT_EQ(records.size(), NFMTXLogger::kMaxRecords);
    EXPECT_EQ(records.front().params.getInt("status"), 5);
}

TEST_F(NFMTXLoggerTest, StatsAreTheDevicesCountersAddedToOrReset) {
    auto& logger = NFMTXLogger::sharedMTXLogger();
    logger.updateStats(Value::dictionary({{"totalCEEnable", 1}}), false);
    logger.updateStats(Value::dictionary({{"totalCEEnable", 1}}), false);
    logger.updateStats(Value::dictionary({{"totalCardsAvailable", 3}}), true);
    logger.updateStats(Value::dictionary({{"totalCardsAvailable", 2}, {"note", "not a number"}}), true);
    auto counters = metrics::recorder().counters();
    EXPECT_EQ(counters["totalCEEnable"], 2);
    EXPECT_EQ(counters["totalCardsAvailable"], 2);
    EXPECT_FALSE(counters.contains("note"));
}
