// The running device's own sensors: the fixtures root install places declare a crown optical
// sensor and a heart-rate sensor that report while they stream, so the live-data checks (4001,
// 4000) find them, as the registry does.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "PeltoDiagnostics/Drivers/ZRBFerrox.h"
#include "PeltoDiagnostics/Drivers/ZRBVesmo.h"
#include "PeltoDiagnostics/Sensors/DADigitalCrownDataTest.h"
#include "PeltoDiagnostics/Sensors/DAHeartRateSensorDataTest.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "kestros/device/AccessoryElements.h"
#include "kestros/device/HIDDeviceManager.h"
#include "kestros/launch/RootInstall.h"
#include "kestros/root/Root.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace diagnostics {
namespace {

namespace hid = kestros::device::hid;
namespace accessory = kestros::device::accessory;
using namespace std::chrono_literals;

// Places the two sensor fixtures as root install does, from its table; false when the table has
// no entry for one of them.
bool installSensorFixtures() {
    int placed = 0;
    for (const auto& file : kestros::launch::systemFiles()) {
        const std::string device = file.devicePath;
        if (device != hid::kHIDDevicesFixturePath && device != accessory::kAccessoryElementsFixturePath) continue;
        auto result = kestros::launch::placeFile(std::filesystem::path(KESTROS_SOURCE_DIR) / file.from,
                                                 kestros::root::path(device), kestros::launch::PlaceAs::Copy);
        if (!result) return false;
        ++placed;
    }
    return placed == 2;
}

template <class T>
std::shared_ptr<T> withResult(int64_t id) {
    auto test = std::make_shared<T>();
    test->setTestResult(DATestResult::resultsWithPredicates(kestros::plist::Value(), id));
    return test;
}

class SensorFixtureTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        log = DALogCapture::install();
    }
    void TearDown() override {
        stopAdvancing = true;
        if (advancer.joinable()) advancer.join();
        log->uninstall();
        ThreadedDeviceTest::TearDown();
    }
    double now() const { return kestros::time::monotonicNanoseconds() / 1e9; }
    // Moves the clock as time passing would until the heart-rate driver has done its waiting.
    void advanceThroughTheDriversWait() {
        advancer = std::thread([this] {
            while (!stopAdvancing && !log->contains("Finished waiting, _ferroxDevice = ")) {
                clock().advance(20ms);
                std::this_thread::sleep_for(1ms);
            }
        });
    }

    std::shared_ptr<DALogCapture> log;
    std::atomic<bool> stopAdvancing{false};
    std::thread advancer;
};

TEST_F(SensorFixtureTest, TheInstalledFixtureDeclaresBothSensors) {
    ASSERT_TRUE(installSensorFixtures());
    auto vesmo = ZRBVesmo::create();
    ASSERT_TRUE(vesmo);
    EXPECT_EQ(vesmo->operatingMode(), 2u);
    EXPECT_EQ(vesmo->getCrititcalErrors(), kestros::plist::Value::dictionary({}));
    EXPECT_EQ(vesmo->vesmoDevice()->savedNameForDevice(), "4B5317029C31005E7A10440C");

    std::atomic<bool> waiting{true};
    advancer = std::thread([&] {  // the driver's settle time
        while (waiting && !stopAdvancing) {
            clock().advance(20ms);
            std::this_thread::sleep_for(1ms);
        }
    });
    auto ferrox = ZRBFerrox::create();
    waiting = false;
    advancer.join();  // it reads this test's own flag: done with it before the test returns
    ASSERT_TRUE(ferrox);
    EXPECT_EQ(ferrox->scanSchedule(), 1);
    EXPECT_EQ(ferrox->getCrititcalErrors(), kestros::plist::Value::dictionary({}));
}

TEST_F(SensorFixtureTest, TheLiveDataChecksFindTheRunningDevicesSensors) {
    ASSERT_TRUE(installSensorFixtures());

    // The crown: its image frame comes once the check has set mode 6 and listens. (An idle run
    // loop moves the manual clock to its deadline, so the time it took says nothing here.)
    auto crown = withResult<DADigitalCrownDataTest>(kDADigitalCrownDataTestID);
    EXPECT_EQ(crown->checkPresence(), kDATestStatusPassed);
    EXPECT_FALSE(log->contains("crown was not found"));
    EXPECT_TRUE(log->contains("Crown image data: ", kDALogDebug));

    // The heart-rate sensor: the clock moves through the driver's settle time, and stands still
    // from then on, so that only the sensor's first summary can end the check's wait.
    advanceThroughTheDriversWait();
    const double started = now();
    auto heart = withResult<DAHeartRateSensorDataTest>(kDAHeartRateSensorDataTestID);
    EXPECT_EQ(heart->checkPresence(), kDATestStatusPassed);
    EXPECT_LT(now() - started, 2.0);  // the 1 s settle time, not the 10 s + 1 s of an absent sensor
    EXPECT_FALSE(log->contains("Heart Rate Sensor not found."));
    EXPECT_TRUE(log->contains("Heart Rate Sensor input summary data: <", kDALogDebug));
    auto sensors = accessory::simulator::devices();
    ASSERT_EQ(sensors.size(), 1u);
    EXPECT_FALSE(sensors[0]->isStreaming());
    EXPECT_EQ(accessory::simulator::scheduleIndex(sensors[0]), 1);  // restored
}

TEST_F(SensorFixtureTest, TheHeartRateCheckStreamsOnScanScheduleThree) {
    auto sensor = accessory::simulator::addDevice(accessory::simulator::Kind::HeartRateSensor);
    accessory::simulator::setScheduleIndex(sensor, 1);
    advanceThroughTheDriversWait();
    std::optional<uint8_t> whileStreaming;
    std::thread sender([&] {
        for (int i = 0; i < 20000 && accessory::simulator::streamStarts(sensor) == 0; ++i)
            std::this_thread::sleep_for(1ms);
        whileStreaming = accessory::simulator::scheduleIndex(sensor);
        accessory::simulator::deliverInputSummary(sensor, std::vector<uint8_t>(accessory::kHeartRateInputSummarySize, 7));
    });
    EXPECT_EQ(withResult<DAHeartRateSensorDataTest>(kDAHeartRateSensorDataTestID)->checkPresence(), kDATestStatusPassed);
    sender.join();
    EXPECT_EQ(whileStreaming, 3);
    EXPECT_EQ(accessory::simulator::scheduleIndex(sensor), 1);  // restored afterwards
}

}  // namespace
}  // namespace diagnostics
