#include <cstring>

#include <gtest/gtest.h>

#include "PeltoDiagnostics/Drivers/ZRBFerrox.h"
#include "PeltoDiagnostics/Drivers/ZRBFerroxData.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/device/AccessoryElements.h"
#include "kestros/dispatch/OperationQueue.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace diagnostics {
namespace {

namespace accessory = kestros::device::accessory;
using kestros::plist::Value;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

void putS32(Bytes& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

class FerroxDriverTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        capture = DALogCapture::install();
    }
    void TearDown() override {
        capture->uninstall();
        DeviceTest::TearDown();
    }
    int64_t nowNs() { return kestros::time::monotonicNanoseconds(); }

    std::shared_ptr<DALogCapture> capture;
};

TEST_F(FerroxDriverTest, NoSensorGivesNullAfterTenSecondsAndOneMore) {
    accessory::simulator::addDevice(accessory::simulator::Kind::Other);  // logged, ignored
    const int64_t start = nowNs();
    EXPECT_FALSE(ZRBFerrox::create());
    EXPECT_EQ(nowNs() - start, std::chrono::nanoseconds(11s).count());
    EXPECT_TRUE(capture->contains("ZRBFerrox::init returns nil", kDALogError));
    EXPECT_TRUE(capture->contains("Manager attempted to add unknown Gemrin device: <ElementDevice 1>", kDALogInfo));
    EXPECT_TRUE(capture->contains("Finished waiting, _ferroxDevice = (null)", kDALogInfo));
    EXPECT_EQ(accessory::simulator::managersRunning(), 0);  // the failed driver stopped its manager
}

TEST_F(FerroxDriverTest, ASensorPresentReturnsAfterTheSettleTime) {
    auto sensor = accessory::simulator::addDevice();
    const int64_t start = nowNs();
    auto ferrox = ZRBFerrox::create();
    ASSERT_TRUE(ferrox);
    EXPECT_EQ(nowNs() - start, std::chrono::nanoseconds(1s).count());
    EXPECT_TRUE(ferrox->ferroxAvailable());
    EXPECT_EQ(ferrox->ferroxDevice(), sensor);
    EXPECT_TRUE(capture->contains("Added Gemrin Ferrox device: <HeartRateSensorDevice 1>", kDALogInfo));
    EXPECT_TRUE(capture->contains("Finished waiting, _ferroxDevice = <HeartRateSensorDevice 1>"));
    ferrox.reset();
    EXPECT_EQ(accessory::simulator::managersRunning(), 0);  // dealloc stops the manager
}

TEST_F(FerroxDriverTest, TheRunningDeviceHasASensorOnlyWhenTheFixtureDeclaresOne) {
    auto path = kestros::root::path(accessory::kAccessoryElementsFixturePath);
    std::filesystem::create_directories(path.parent_path());
    Bytes critical(21, 0);
    critical[3] = 1;
    ASSERT_TRUE(kestros::plist::writeFile(
        path,
        Value::array({Value::dictionary({{"class", Value("HeartRateSensor")},
                                         {"scheduleIndex", Value(2)},
                                         {"featureReports", Value::dictionary({{"160", Value::data(critical)}})}})}),
        kestros::plist::Format::Xml));
    auto ferrox = ZRBFerrox::create();
    ASSERT_TRUE(ferrox);
    EXPECT_EQ(ferrox->scanSchedule(), 2);
    EXPECT_EQ(ferrox->getCrititcalErrors(), Value::dictionary({{"FerroxADCInitFailed", Value(uint8_t{1})}}));
}

TEST_F(FerroxDriverTest, SummaryDecodesByteByByte) {
    Bytes s(kFerroxInputSummarySize, 0);
    for (int i = 0; i < 8; ++i) s[i] = static_cast<uint8_t>(i + 1);  // timestamp
    s[8] = 0x20, s[9] = 0x01;   // sampling rate 288
    s[10] = 0x05, s[11] = 0x00;  // frame 5
    s[12] = 7, s[13] = 3, s[14] = 2, s[15] = 1;
    for (int i = 0; i < 6; ++i) s[16 + 2 * i] = static_cast<uint8_t>(10 + i);
    s[35] = 1, s[38] = 1, s[50] = 1;
    for (int i = 0; i < 32; ++i) putS32(s, 52 + 4 * i, i);
    for (int i = 0; i < 48; ++i) putS32(s, 180 + 4 * i, -i);
    const double accel = 1234.5;
    uint64_t bits;
    std::memcpy(&bits, &accel, 8);
    for (int i = 0; i < 8; ++i) s[384 + i] = static_cast<uint8_t>(bits >> (8 * i));
    s[423] = 0xEE;

    ZRBFerroxData d(s);
    EXPECT_EQ(d.timestamp(), 0x0807060504030201ull);
    EXPECT_EQ(d.samplingRate(), 288);
    EXPECT_EQ(d.frameNumber(), 5);
    EXPECT_EQ(d.calibrationCookie(), 7);
    EXPECT_EQ(d.scheduleIndex(), 3);
    EXPECT_EQ(d.digipotSource(), 2);
    EXPECT_EQ(d.formatOptions(), 1);
    EXPECT_EQ(d.tuning(), Value::array({10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(d.valid()[0], Value::array({true, false}));
    EXPECT_EQ(d.valid()[1], Value::array({false, true}));
    EXPECT_EQ(d.valid()[7], Value::array({false, true}));
    ASSERT_EQ(d.values().size(), 8u);
    EXPECT_EQ(d.values()[0], Value::array({Value::array({0, 1}), Value::array({2, 3})}));
    EXPECT_EQ(d.values()[1], Value::array({Value::array({4, 5}), Value::array({6, 7})}));
    EXPECT_EQ(d.values()[7], Value::array({Value::array({28, 29}), Value::array({30, 31})}));
    ASSERT_EQ(d.rawvalues().size(), 8u);
    EXPECT_EQ(d.rawvalues()[0], Value::array({Value::array({0, -1}), Value::array({-2, -3}), Value::array({-4, -5})}));
    EXPECT_EQ(d.rawvalues()[7][2], Value::array({-46, -47}));
    EXPECT_EQ(d.accelTimestamp(), accel);
    EXPECT_EQ(d.summary(), s);

    // Short input reads as zeros past its end; the record still holds 424 bytes.
    ZRBFerroxData shortOne(Bytes{1, 2});
    EXPECT_EQ(shortOne.timestamp(), 0x0201u);
    EXPECT_EQ(shortOne.summary().size(), kFerroxInputSummarySize);
}

class FerroxStreamTest : public FerroxDriverTest {
protected:
    void SetUp() override {
        FerroxDriverTest::SetUp();
        sensor = accessory::simulator::addDevice();
        ferrox = ZRBFerrox::create();
        ASSERT_TRUE(ferrox);
        q1 = kestros::dispatch::OperationQueue::create("ferrox-1");
        q2 = kestros::dispatch::OperationQueue::create("ferrox-2");
    }
    void TearDown() override {
        ferrox->stopFerroxUpdates();
        drain();
        ferrox.reset();
        FerroxDriverTest::TearDown();
    }
    accessory::ElementDevicePtr sensor;
    std::shared_ptr<ZRBFerrox> ferrox;
    kestros::dispatch::OperationQueuePtr q1, q2;
};

TEST_F(FerroxStreamTest, TwoHandlersGetEveryRecordAndOneStopEndsTheStreamOnce) {
    std::vector<std::shared_ptr<ZRBFerroxData>> first, second;
    bool errorSeen = false;
    ferrox->startFerroxUpdatesToQueue(q1, [&](const std::shared_ptr<ZRBFerroxData>& d, const std::optional<DAError>& e) {
        errorSeen |= e.has_value();
        first.push_back(d);
    });
    ferrox->startFerroxUpdatesToQueue(q2, [&](const std::shared_ptr<ZRBFerroxData>& d, const std::optional<DAError>& e) {
        errorSeen |= e.has_value();
        second.push_back(d);
    });
    EXPECT_EQ(accessory::simulator::streamStarts(sensor), 1);  // the second start does not restart it
    EXPECT_TRUE(ferrox->startedDataStream());

    Bytes s(kFerroxInputSummarySize, 0x11);
    ASSERT_TRUE(accessory::simulator::deliverInputSummary(sensor, s));
    ASSERT_TRUE(accessory::simulator::deliverInputSummary(sensor, s));
    drain();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(first[0], second[0]);
    EXPECT_EQ(first[0]->summary(), s);
    EXPECT_EQ(ferrox->ferroxData(), first[1]);
    EXPECT_FALSE(errorSeen);
    EXPECT_TRUE(capture->contains("Started Ferrox data stream", kDALogInfo));

    ferrox->stopFerroxUpdates();
    ferrox->stopFerroxUpdates();
    EXPECT_EQ(accessory::simulator::streamStops(sensor), 1);
    EXPECT_TRUE(ferrox->_operationQueueTable().empty());
    EXPECT_FALSE(ferrox->startedDataStream());
    EXPECT_TRUE(capture->contains("Stopped Ferrox data stream", kDALogInfo));
    accessory::simulator::deliverInputSummary(sensor, s);
    drain();
    EXPECT_EQ(first.size(), 2u);
}

TEST_F(FerroxStreamTest, SameHandlerAgainReplacesItsQueue) {
    int calls = 0;
    auto handler = std::make_shared<const ZRBFerroxHandler>(
        [&](const std::shared_ptr<ZRBFerroxData>&, const std::optional<DAError>&) { ++calls; });
    ferrox->startFerroxUpdatesToQueue(q1, handler);
    ferrox->startFerroxUpdatesToQueue(q2, handler);
    auto table = ferrox->_operationQueueTable();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].second, q2);
    EXPECT_EQ(accessory::simulator::streamStarts(sensor), 1);
    ASSERT_TRUE(accessory::simulator::deliverInputSummary(sensor, Bytes(kFerroxInputSummarySize, 3)));
    drain();
    EXPECT_EQ(calls, 1);
}

TEST_F(FerroxStreamTest, AScriptedSensorReportsWhileItsStreamIsStarted) {
    Bytes summary(kFerroxInputSummarySize, 0);
    summary[10] = 9;  // frame 9
    accessory::simulator::setInputSummary(sensor, summary, std::chrono::milliseconds(500));
    std::vector<std::shared_ptr<ZRBFerroxData>> got;
    ferrox->startFerroxUpdatesToQueue(q1, [&](const std::shared_ptr<ZRBFerroxData>& d, const std::optional<DAError>&) {
        got.push_back(d);
    });
    drain();
    ASSERT_EQ(got.size(), 1u);  // one at the start
    EXPECT_EQ(got[0]->frameNumber(), 9);
    advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(got.size(), 3u);  // then one every interval
    ferrox->stopFerroxUpdates();
    advance(std::chrono::seconds(2));
    EXPECT_EQ(got.size(), 3u);  // none once stopped
    EXPECT_FALSE(sensor->isStreaming());
}

TEST_F(FerroxStreamTest, RecordsQueuedBeforeAStopStillRun) {
    int calls = 0;
    ferrox->startFerroxUpdatesToQueue(q1, [&](const std::shared_ptr<ZRBFerroxData>&, const std::optional<DAError>&) { ++calls; });
    // Delivered at once: decoded and queued on q1, not yet run.
    accessory::simulator::deliverInputSummaryNow(sensor, Bytes(kFerroxInputSummarySize, 1));
    ferrox->stopFerroxUpdates();
    drain();
    EXPECT_EQ(calls, 1);
}

TEST_F(FerroxStreamTest, SettingsPassThroughAndLogRefusals) {
    accessory::simulator::setScheduleIndex(sensor, 1);
    accessory::simulator::setDigipotSource(sensor, 4);
    EXPECT_EQ(ferrox->scanSchedule(), 1);
    EXPECT_TRUE(ferrox->setScanSchedule(3));
    EXPECT_EQ(accessory::simulator::scheduleIndex(sensor), 3);
    EXPECT_EQ(ferrox->digiPotSource(), 4);
    EXPECT_TRUE(ferrox->setDigiPotSource(6));
    EXPECT_EQ(accessory::simulator::digipotSource(sensor), 6);

    accessory::simulator::setSettingsFail(sensor, true, true);
    EXPECT_EQ(ferrox->scanSchedule(), 0);
    EXPECT_EQ(ferrox->digiPotSource(), 0);
    EXPECT_FALSE(ferrox->setScanSchedule(5));
    EXPECT_FALSE(ferrox->setDigiPotSource(7));
    EXPECT_TRUE(capture->contains("Could not get Ferrox scan schedule ID.", kDALogError));
    EXPECT_TRUE(capture->contains("Could not get Ferrox digipot source.", kDALogError));
    EXPECT_TRUE(capture->contains("Could not set Ferrox scan schedule ID to 5: 0", kDALogError));
    EXPECT_TRUE(capture->contains("Could not set Ferrox digipot source to 7: 0", kDALogError));
}

TEST_F(FerroxStreamTest, CriticalErrorReport) {
    struct Case {
        std::optional<Bytes> answer;
        std::optional<Value> expected;
    };
    Bytes dpot(21, 0);
    dpot[0] = 0xA0;
    dpot[4] = 1;
    Bytes counts(21, 0);
    counts[1] = 2;
    counts[5] = 0x10;                 // ADC0 DRDY glitches 16
    counts[17] = 1, counts[20] = 0x80;  // overflow samples 0x80000001
    // Every field non-zero and distinct, so that a wrong offset shows.
    Bytes all(21, 0);
    all[0] = 0xA0;
    for (size_t i = 1; i <= 4; ++i) all[i] = static_cast<uint8_t>(i);  // the four flags 1..4
    for (size_t f = 0; f < 4; ++f)
        for (size_t b = 0; b < 4; ++b) all[5 + 4 * f + b] = static_cast<uint8_t>(0x10 * (f + 1) + b + 1);
    const Case cases[] = {
        {all, Value::dictionary({{"FerroxCalibrationInvalid", Value(uint8_t{1})},
                                 {"FerroxSystemDefaultsLoaded", Value(uint8_t{2})},
                                 {"FerroxADCInitFailed", Value(uint8_t{3})},
                                 {"FerroxDPOTInitFailed", Value(uint8_t{4})},
                                 {"FerroxADC0DRDYGlitchesCount", Value(uint32_t{0x14131211u})},
                                 {"FerroxADCDRDY1ErrorCount", Value(uint32_t{0x24232221u})},
                                 {"FerroxModeSwtichFailureCount", Value(uint32_t{0x34333231u})},
                                 {"FerroxPostProcessorOverflowSamplesCount", Value(uint32_t{0x44434241u})}})},
        {dpot, Value::dictionary({{"FerroxDPOTInitFailed", Value(uint8_t{1})}})},
        {Bytes(21, 0), Value::dictionary({})},
        {counts, Value::dictionary({{"FerroxCalibrationInvalid", Value(uint8_t{2})},
                                    {"FerroxADC0DRDYGlitchesCount", Value(uint32_t{16})},
                                    {"FerroxPostProcessorOverflowSamplesCount", Value(uint32_t{0x80000001u})}})},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        accessory::simulator::setFeatureAnswer(sensor, kFerroxReportCriticalErrors, c.answer);
        EXPECT_EQ(ferrox->getCrititcalErrors(), c.expected);
    }
    EXPECT_TRUE(capture->contains("get ferrox feature report failed!", kDALogError));
    EXPECT_TRUE(capture->contains("Found Ferrox critical error: FerroxDPOTInitFailed", kDALogError));
    EXPECT_TRUE(capture->contains("Found Ferrox critical error: FerroxPostProcessorOverflowSamplesCount 2147483649"));
    EXPECT_TRUE(capture->contains("Received ferrox critical error data: <a0000000 01"));
}

TEST_F(FerroxStreamTest, ARemovedSensorLeavesTheDriverWithNothing) {
    accessory::simulator::addDevice(accessory::simulator::Kind::Other);
    accessory::simulator::removeDevice(accessory::simulator::devices().back());
    drain();
    EXPECT_TRUE(capture->contains("Manager attempted to remove unknown Gemrin device"));
    EXPECT_TRUE(ferrox->ferroxAvailable());

    accessory::simulator::removeDevice(sensor);
    drain();
    EXPECT_TRUE(capture->contains("Removed Gemrin Ferrox device: <HeartRateSensorDevice 1>"));
    EXPECT_FALSE(ferrox->ferroxAvailable());
    EXPECT_EQ(ferrox->scanSchedule(), 0);
    EXPECT_FALSE(ferrox->setScanSchedule(3));
    // No device is a failed read, not an empty report.
    EXPECT_EQ(ferrox->getCrititcalErrors(), std::nullopt);
    int calls = 0;
    ferrox->startFerroxUpdatesToQueue(q1, [&](const std::shared_ptr<ZRBFerroxData>&, const std::optional<DAError>&) { ++calls; });
    EXPECT_FALSE(ferrox->startedDataStream());
}

}  // namespace
}  // namespace diagnostics
