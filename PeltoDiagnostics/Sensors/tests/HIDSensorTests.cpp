// The sensor-data tests against simulated sensor services on the manual clock (each samples its
// sensor for exactly 2 s of that clock on the calling thread's run loop), and the shared HID event
// monitor with events injected as the hardware reports them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "PeltoDiagnostics/Sensors/DAAccelerometerSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DAAmbientLightSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DACompassSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DAGyroSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DAHIDEventMonitor.h"
#include "PeltoDiagnostics/History/DABackupHistoryTest.h"
#include "PeltoDiagnostics/History/DATemperatureHistoryTest.h"
#include "PeltoDiagnostics/History/DAUnsupportedAppTest.h"
#include "PeltoDiagnostics/History/DAUsageProfileTest.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/TestFramework/DATestManager.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "kestros/device/BrightnessControl.h"
#include "kestros/device/HIDEventSystem.h"
#include "kestros/device/HIDKeyboardEvents.h"
#include "kestros/device/HIDSensorServices.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace diagnostics {
namespace {

using kestros::plist::Value;
namespace device = kestros::device;

class HIDSensorTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        log = DALogCapture::install();
        DATestResult::setSystemSerialNumberSource([] { return std::optional<std::string>("FQ7SENSORS"); });
    }
    void TearDown() override {
        DAHIDEventMonitor::sharedInstance().stopMonitoring();
        DAHIDEventMonitor::sharedInstance().setDelegate({});
        DATestResult::setSystemSerialNumberSource({});
        log->uninstall();
        DeviceTest::TearDown();
    }
    // The device's services with the four sensors (or the ones given) added.
    void installSensors(std::vector<device::HIDServicePtr> sensors = device::hidSensorServices()) {
        std::vector<device::HIDServicePtr> all = {std::make_shared<device::HIDService>("vesmo", 0xFF0B, 1),
                                                  std::make_shared<device::HIDService>("touch", 0x0D, 4)};
        all.insert(all.end(), sensors.begin(), sensors.end());
        device::setHIDServicesForTests(all);
    }
    device::HIDServicePtr service(int32_t page, int32_t usage) {
        for (auto& s : device::hidServices())
            if (s->primaryUsagePage() == page && s->primaryUsage() == usage) return s;
        return nullptr;
    }
    double elapsed(int64_t since) { return double(kestros::time::monotonicNanoseconds() - since) / 1e9; }

    std::shared_ptr<DALogCapture> log;
};

struct SensorCase {
    const char* name;
    int32_t usage;
    std::function<std::shared_ptr<DAHIDEventManager>()> make;
    uint64_t reportInterval;
    size_t expectedSamples;  // at the interval over 2 s
    const char* foundMessage;
    int foundLevel;
};

std::vector<SensorCase> sensorCases() {
    return {
        {"accelerometer", device::kHIDUsageAccelerometer, [] { return std::make_shared<DAAccelerometerSensorDataTest>(); },
         5000, 400, "Accelerometer found. (", kDALogInfo},
        {"gyro", device::kHIDUsageGyro, [] { return std::make_shared<DAGyroSensorDataTest>(); }, 5000, 400, nullptr, 0},
        {"compass", device::kHIDUsageCompass, [] { return std::make_shared<DACompassSensorDataTest>(); }, 10000, 200,
         "Compass found. (", kDALogError},
        {"ambient light", device::kHIDUsageAmbientLight, [] { return std::make_shared<DAAmbientLightSensorDataTest>(); },
         100000, 20, "ALS found. (", kDALogInfo},
    };
}

// How many samples the "found" message reports.
size_t reportedCount(const DALogCapture& log, const std::string& prefix) {
    for (auto& m : log.messages())
        if (m.rfind(prefix, 0) == 0) return size_t(std::stoul(m.substr(prefix.size())));
    return 0;
}

TEST_F(HIDSensorTest, EachSensorPassesAtItsReportIntervalAfterTwoSeconds) {
    for (const SensorCase& c : sensorCases()) {
        SCOPED_TRACE(c.name);
        installSensors();
        log->clear();
        auto test = c.make();
        const int64_t start = kestros::time::monotonicNanoseconds();
        EXPECT_EQ(test->checkPresence(), 0);
        EXPECT_DOUBLE_EQ(elapsed(start), 2.0);
        auto writes = service(device::kHIDPageVendorSensors, c.usage)->propertyWrites("ReportInterval");
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].asUInt64(), c.reportInterval);
        if (c.foundMessage) {
            const size_t n = reportedCount(*log, c.foundMessage);
            EXPECT_GE(n, c.expectedSamples - 1);
            EXPECT_LE(n, c.expectedSamples);
            // As the server reads them: the compass's is an error, the others information.
            bool seen = false;
            for (auto& line : log->lines())
                if (line.message.rfind(c.foundMessage, 0) == 0) {
                    seen = true;
                    EXPECT_EQ(line.level, c.foundLevel);
                }
            EXPECT_TRUE(seen);
        }
        EXPECT_FALSE(test->isRegistered());
        EXPECT_EQ(test->statusCode(), 0);
    }
    // The accelerometer's message is information, the compass's an error (as the server reads them).
    installSensors();
    log->clear();
    std::make_shared<DACompassSensorDataTest>()->checkPresence();
    ASSERT_FALSE(log->lines().empty());
    EXPECT_EQ(log->lines().back().level, kDALogError);
}

TEST_F(HIDSensorTest, MissingServiceOrEventSystemGivesItsCodeAfterTheWholeDuration) {
    for (const SensorCase& c : sensorCases()) {
        SCOPED_TRACE(c.name);
        installSensors({});
        log->clear();
        auto test = c.make();
        int64_t start = kestros::time::monotonicNanoseconds();
        EXPECT_EQ(test->checkPresence(), 2140);
        EXPECT_DOUBLE_EQ(elapsed(start), 2.0);
        EXPECT_TRUE(log->contains("Could not create HID client.", kDALogError));
        EXPECT_EQ(test->statusCode(), 0);  // read and reset in the same run

        // The same object starts afresh once the sensor is there.
        installSensors();
        EXPECT_EQ(test->checkPresence(), 0);

        device::setHIDEventSystemAvailableForTests(false);
        start = kestros::time::monotonicNanoseconds();
        EXPECT_EQ(test->checkPresence(), 2141);
        EXPECT_DOUBLE_EQ(elapsed(start), 2.0);
        EXPECT_TRUE(log->contains("Could not create HID event system.", kDALogError));
        device::setHIDEventSystemAvailableForTests(true);
    }
}

TEST_F(HIDSensorTest, SilentSensorGivesNotFound) {
    const std::vector<std::pair<SensorCase, const char*>> cases = {
        {sensorCases()[0], "Accelerometer NOT found. Sample count = 0\n"},
        {sensorCases()[1], "Gyro NOT found. Sample count == 0\n"},
        {sensorCases()[2], "Compass NOT found. Sample count = 0\n"},
        {sensorCases()[3], "ALS NOT found. Sample count = 0\n"},
    };
    for (auto& [c, message] : cases) {
        SCOPED_TRACE(c.name);
        installSensors({device::makeHIDSensorService(c.name, c.usage,
                                                     [](uint64_t, uint64_t) -> std::optional<Value> { return std::nullopt; })});
        log->clear();
        const int64_t start = kestros::time::monotonicNanoseconds();
        EXPECT_EQ(c.make()->checkPresence(), 900);
        EXPECT_DOUBLE_EQ(elapsed(start), 2.0);
        EXPECT_TRUE(log->contains(message, kDALogError));
    }
}

TEST_F(HIDSensorTest, OneSampleIsEnoughAndOtherEventTypesAreDropped) {
    // The accelerometer's service reports one accelerometer event among compass-typed ones.
    installSensors({device::makeHIDSensorService("accelerometer", device::kHIDUsageAccelerometer,
                                                 [](uint64_t n, uint64_t ticks) -> std::optional<Value> {
                                                     return device::hidSensorEvent(n == 7 ? device::kHIDEventTypeAccelerometer
                                                                                          : device::kHIDEventTypeCompass,
                                                                                   ticks, {0.5, 0.25, -1});
                                                 })});
    auto test = std::make_shared<DAAccelerometerSensorDataTest>();
    auto samples = test->sampleForDuration(2.0, 0.005);
    ASSERT_EQ(samples.size(), 1u);
    auto* a = dynamic_cast<DAAccelerometerData*>(samples[0].get());
    ASSERT_NE(a, nullptr);
    EXPECT_FLOAT_EQ(a->x, 0.5f);
    EXPECT_FLOAT_EQ(a->y, 0.25f);
    EXPECT_FLOAT_EQ(a->z, -1.0f);
    // Time stamp: host ticks through the timebase.
    EXPECT_GT(a->timestamp, 0);
}

TEST_F(HIDSensorTest, SamplesOnTheCallingThreadsRunLoop) {
    // As on a test queue's thread: the reports arrive on the thread that samples, nowhere else.
    installSensors();
    auto test = std::make_shared<DACompassSensorDataTest>();
    int64_t status = -1;
    std::thread worker([&] { status = test->checkPresence(); });
    worker.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(drain(), 0u);
}

TEST_F(HIDSensorTest, TheDevicesOwnSensorsPass) {
    // No services set up: the device's default ones, as the running program finds them.
    EXPECT_EQ(std::make_shared<DAAccelerometerSensorDataTest>()->checkPresence(), 0);
    EXPECT_EQ(std::make_shared<DAGyroSensorDataTest>()->checkPresence(), 0);
    EXPECT_EQ(std::make_shared<DACompassSensorDataTest>()->checkPresence(), 0);
    EXPECT_EQ(std::make_shared<DAAmbientLightSensorDataTest>()->checkPresence(), 0);
    EXPECT_TRUE(DAHIDEventMonitor::sharedInstance().startMonitoringWithHIDEvents(
        {DAHIDEventAccelerometer, DAHIDEventGyro, DAHIDEventTouchScreen, DAHIDEventDigitalCrown}));
}

TEST_F(HIDSensorTest, ReportIntervalConversion) {
    const std::vector<std::pair<double, uint64_t>> cases = {{0.005, 5000}, {0.01, 10000}, {0.1, 100000}, {1.0, 1000000},
                                                            {0, 250000},   {-1, 250000},  {std::nan(""), 250000}};
    for (auto& [seconds, us] : cases) EXPECT_EQ(DAHIDEventManager::reportIntervalForSampleInterval(seconds), us) << seconds;
}

TEST_F(HIDSensorTest, GyroIntervalsSequenceAndTemperature) {
    clock().setTimebase({125, 3});
    auto gyroService = [](bool withTemperature) {
        Value props = withTemperature ? Value::dictionary({{"QuillonVoltageDictionary",
                                                            Value::dictionary({{"GYRO_TEMP", Value(int64_t(-1250))}})}})
                                      : Value::dictionary({});
        return device::makeHIDSensorService("gyro", device::kHIDUsageGyro,
                                            [](uint64_t n, uint64_t ticks) -> std::optional<Value> {
                                                return device::hidSensorEvent(device::kHIDEventTypeGyro, ticks, {0.1, 0.2, 0.3},
                                                                              {{5, int64_t(65530 + n)}});
                                            },
                                            props);
    };
    installSensors({gyroService(true)});
    auto test = std::make_shared<DAGyroSensorDataTest>();
    EXPECT_EQ(test->checkPresence(), 0);
    auto samples = test->sampleForDuration(0.1, 0.005);
    ASSERT_GE(samples.size(), 3u);
    auto* first = dynamic_cast<DAGyroData*>(samples[0].get());
    auto* second = dynamic_cast<DAGyroData*>(samples[1].get());
    ASSERT_TRUE(first && second);
    // This object has sampled before: even the first sample of the run has an interval.
    EXPECT_GT(first->interval, 0);
    EXPECT_NEAR(second->interval, 0.005, 1e-6);
    EXPECT_NEAR(second->timestamp - first->timestamp, 0.005, 1e-6);
    EXPECT_FLOAT_EQ(first->temperature, -12.5f);
    EXPECT_EQ(uint16_t(second->sequenceNumber - first->sequenceNumber), 1);

    // A fresh object: its very first sample has interval 0; without "GYRO_TEMP" the temperature
    // stays -1, and without checkPresence it is not even read.
    installSensors({gyroService(false)});
    auto fresh = std::make_shared<DAGyroSensorDataTest>();
    samples = fresh->sampleForDuration(0.05, 0.005);
    ASSERT_GE(samples.size(), 2u);
    EXPECT_EQ(dynamic_cast<DAGyroData*>(samples[0].get())->interval, 0);
    EXPECT_EQ(dynamic_cast<DAGyroData*>(samples[0].get())->sequenceNumber, 65530);
    EXPECT_EQ(dynamic_cast<DAGyroData*>(samples[1].get())->sequenceNumber, 65531);
    EXPECT_FLOAT_EQ(dynamic_cast<DAGyroData*>(samples[0].get())->temperature, -1.0f);
    EXPECT_EQ(fresh->checkPresence(), 0);
}

TEST_F(HIDSensorTest, AmbientLightRestoresTheBrightnessFactorWhateverTheOutcome) {
    device::BrightnessControlClient brightness;
    const std::vector<std::pair<const char*, int64_t>> cases = {{"present", 0}, {"missing", 2140}, {"silent", 900}};
    for (auto& [name, status] : cases) {
        SCOPED_TRACE(name);
        std::string n = name;
        if (n == "present") installSensors();
        if (n == "missing") installSensors({});
        if (n == "silent")
            installSensors({device::makeHIDSensorService("als", device::kHIDUsageAmbientLight,
                                                         [](uint64_t, uint64_t) -> std::optional<Value> { return std::nullopt; })});
        device::resetBrightnessControlForTests();
        brightness.setProperty("DisplayBrightnessFactor", Value(0.42f));
        auto test = std::make_shared<DAAmbientLightSensorDataTest>();
        EXPECT_EQ(test->checkPresence(), status);
        auto writes = device::brightnessControlWrites();
        ASSERT_EQ(writes.size(), 3u);
        EXPECT_EQ(writes[1].first, "DisplayBrightnessFactor");
        EXPECT_DOUBLE_EQ(writes[1].second.asDouble(), 1.0);
        EXPECT_FLOAT_EQ(float(brightness.copyProperty("DisplayBrightnessFactor")->asDouble()), 0.42f);
        EXPECT_EQ(test->placement(), 5);
        EXPECT_TRUE(test->enTestMode() && test->enMonitorMode());
    }
    // A control without a factor: nothing to put back, so nothing is changed either.
    installSensors();
    device::resetBrightnessControlForTests();
    auto test = std::make_shared<DAAmbientLightSensorDataTest>();
    EXPECT_EQ(test->checkPresence(), 0);
    EXPECT_FALSE(brightness.copyProperty("DisplayBrightnessFactor").has_value());
}

TEST_F(HIDSensorTest, RunAsATestTheStatusGoesIntoTheResult) {
    installSensors();
    auto test = std::make_shared<DAAccelerometerSensorDataTest>();
    test->setTestResult(DATestResult::resultsWithPredicates(Value::null(), kDAAccelerometerSensorDataTestID));
    test->start();
    drain();
    EXPECT_TRUE(test->isFinished());
    EXPECT_EQ(test->testResult()->testStatus(), 0);
    EXPECT_EQ(test->testResult()->data(), Value::dictionary({}));

    installSensors({});
    auto missing = std::make_shared<DAAccelerometerSensorDataTest>();
    missing->setTestResult(DATestResult::resultsWithPredicates(Value::null(), kDAAccelerometerSensorDataTestID));
    missing->start();
    drain();
    EXPECT_EQ(missing->testResult()->testStatus(), 2140);
}

TEST_F(HIDSensorTest, EachTestPutsItsComponentsSerialIntoTheResult) {
    auto& components = DAComponentManager::sharedInstance();
    auto serialOf = [](const auto& component) -> std::optional<std::string> {
        if (!component) return std::nullopt;
        auto s = component->serialNumber();
        if (!s || !s->isString()) return std::nullopt;
        return s->stringValue();
    };
    struct Case {
        const char* name;
        int32_t usage;
        std::function<std::shared_ptr<DAHIDEventManager>()> make;
        std::optional<std::string> serial;
        bool serialAfterMissingService;  // the accelerometer sets it only once it has an outcome
    };
    const std::vector<Case> cases = {
        {"accelerometer", device::kHIDUsageAccelerometer, [] { return std::make_shared<DAAccelerometerSensorDataTest>(); },
         serialOf(components.accelerometerComponent()), false},
        {"gyro", device::kHIDUsageGyro, [] { return std::make_shared<DAGyroSensorDataTest>(); },
         serialOf(components.gyroComponent()), true},
        {"compass", device::kHIDUsageCompass, [] { return std::make_shared<DACompassSensorDataTest>(); },
         serialOf(components.compassComponent()), true},
        {"ambient light", device::kHIDUsageAmbientLight, [] { return std::make_shared<DAAmbientLightSensorDataTest>(); },
         serialOf(components.ambientLightSensorComponent()), true},
    };
    auto silent = [](int32_t usage) {
        return device::makeHIDSensorService("silent", usage, [](uint64_t, uint64_t) -> std::optional<Value> { return std::nullopt; });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What the result held before: a test that sets no serial leaves it (this device's
        // sensor components report none, so only this shows whether a serial was set).
        const std::optional<std::string> stale = "FQ7STALE";
        const std::vector<std::tuple<const char*, std::vector<device::HIDServicePtr>, int64_t, bool>> outcomes = {
            {"present", device::hidSensorServices(), 0, true},
            {"silent", {silent(c.usage)}, 900, true},
            {"missing", {}, 2140, c.serialAfterMissingService},
        };
        for (auto& [outcome, sensors, status, hasSerial] : outcomes) {
            SCOPED_TRACE(outcome);
            installSensors(sensors);
            auto test = c.make();
            test->setTestResult(DATestResult::resultsWithPredicates(Value::null(), 4005));
            test->testResult()->setComponentSerialNumber(stale);
            EXPECT_EQ(test->checkPresence(), status);
            EXPECT_EQ(test->testResult()->componentSerialNumber(), hasSerial ? c.serial : stale);
        }
    }
}

TEST_F(HIDSensorTest, SampleDataDictionariesRoundTrip) {
    DAGyroData g;
    g.x = 1.5f;
    g.y = -2;
    g.z = 3;
    g.temperature = 31.25f;
    EXPECT_EQ(g.scalarData(), Value::dictionary({{"x", Value(1.5f)}, {"y", Value(-2.0f)}, {"z", Value(3.0f)}}));
    auto back = DAGyroData::dataWithVectorDictionary(g.vectorData());
    EXPECT_FLOAT_EQ(back->x, 1.5f);
    EXPECT_FLOAT_EQ(back->temperature, 31.25f);
    EXPECT_EQ(back->timestamp, -1.0);
    EXPECT_EQ(back->sequenceNumber, 0);

    DAAmbientLightData l;
    l.lux = 180;
    l.ch3 = 14;
    EXPECT_EQ(l.filterData(), Value::dictionary({{"lux", Value(180.0f)}}));
    auto light = DAAmbientLightData::dataWithVectorDictionary(l.vectorData());
    EXPECT_FLOAT_EQ(light->ch3, 14.0f);
    // Unknown keys and non-numbers are ignored.
    auto a = DAAccelerometerData::dataWithVectorDictionary(
        Value::dictionary({{"x", Value("high")}, {"w", Value(2.0)}, {"z", Value(int64_t(4))}}));
    EXPECT_EQ(a->x, 0);
    EXPECT_FLOAT_EQ(a->z, 4.0f);
}

// The monitor's delegate: records what arrives, and on which queue.
class Recorder : public DAHIDEventMonitorDelegate {
public:
    void handleHIDEvent(const Value& event) override {
        auto q = kestros::dispatch::Queue::current();
        std::lock_guard l(m);
        events.push_back(event);
        queues.push_back(q ? q->label() : "");
    }
    size_t size() {
        std::lock_guard l(m);
        return events.size();
    }
    std::mutex m;
    std::vector<Value> events;
    std::vector<std::string> queues;
};

Value crownEvent(int64_t n) {
    return Value::dictionary({{"EventType", Value("Vendor")}, {"Type", Value(int64_t(1))}, {"Step", Value(n)}});
}

TEST_F(HIDSensorTest, MonitorDeliversCrownEventsOnItsQueueAndRefusesASecondStart) {
    installSensors();
    auto& monitor = DAHIDEventMonitor::sharedInstance();
    auto recorder = std::make_shared<Recorder>();
    monitor.setDelegate(recorder);
    monitor.stopMonitoring();  // idle: harmless
    ASSERT_TRUE(monitor.startMonitoringWithHIDEvents({DAHIDEventDigitalCrown}));
    auto crown = service(0xFF0B, 1);
    device::clearHIDEventsReachedSystemForTests();
    EXPECT_FALSE(device::injectHIDEvent(crown, crownEvent(1)));
    drain();
    ASSERT_EQ(recorder->size(), 1u);
    EXPECT_EQ(recorder->queues[0], "com.quillon.Diagnostics.hideventmonitor");
    // Looked at, not kept: the event still reaches the system.
    EXPECT_EQ(device::hidEventsReachedSystemForTests().size(), 1u);

    // A second start, even for other kinds, changes nothing.
    auto queue = monitor.HIDEventQueue();
    EXPECT_FALSE(monitor.startMonitoringWithHIDEvents({DAHIDEventAccelerometer}));
    EXPECT_EQ(monitor.HIDEventQueue(), queue);
    EXPECT_TRUE(monitor.isMonitoring());
    device::injectHIDEvent(crown, crownEvent(2));
    // Events of services it does not match never reach the delegate.
    device::injectButtonEvent(device::kHIDPageConsumer, device::kHIDUsageCrownButton, true);
    drain();
    ASSERT_EQ(recorder->size(), 2u);
    EXPECT_EQ(recorder->events[1], crownEvent(2));

    monitor.stopMonitoring();
    EXPECT_FALSE(monitor.isMonitoring());
    device::injectHIDEvent(crown, crownEvent(3));
    drain();
    EXPECT_EQ(recorder->size(), 2u);
    // And it starts again after a stop.
    EXPECT_TRUE(monitor.startMonitoringWithHIDEvents({DAHIDEventDigitalCrown, DAHIDEventTouchScreen}));
    device::injectHIDEvent(service(0x0D, 4), crownEvent(4));
    drain();
    EXPECT_EQ(recorder->size(), 3u);
}

TEST_F(HIDSensorTest, MonitorServiceClientsAndFailedStarts) {
    auto& monitor = DAHIDEventMonitor::sharedInstance();
    struct Case {
        const char* name;
        std::set<int64_t> kinds;
        bool sensors;
        bool eventSystem;
        std::vector<const char*> messages;
    };
    const std::vector<Case> failures = {
        {"kind 4", {DAHIDEventDigitalCrown, 4}, true, true,
         {"[ERROR] - Invalid HID Event", "[ERROR] - Could not set up system client."}},
        {"negative kind", {-1}, true, true, {"[ERROR] - Invalid HID Event"}},
        {"no accelerometer", {DAHIDEventAccelerometer, DAHIDEventGyro}, false, true,
         {"[ERROR] - Service client could not be found.", "[ERROR] - Could not find plugin."}},
        {"no event system", {DAHIDEventDigitalCrown}, true, false, {"[ERROR] - Could not open HID system."}},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        installSensors(c.sensors ? device::hidSensorServices() : std::vector<device::HIDServicePtr>{});
        device::setHIDEventSystemAvailableForTests(c.eventSystem);
        log->clear();
        EXPECT_FALSE(monitor.startMonitoringWithHIDEvents(c.kinds));
        EXPECT_FALSE(monitor.isMonitoring());
        for (const char* m : c.messages) EXPECT_TRUE(log->contains(m, kDALogError)) << m;
        for (Value t = monitor.HIDEvents(); auto& entry : t.elements()) EXPECT_FALSE(entry.contains("HIDServiceClient"));
        device::setHIDEventSystemAvailableForTests(true);
    }
    // Both lookups fail, and both say so.
    EXPECT_EQ(log->count("[ERROR] - Could not find plugin."), 0u);  // cleared by the last case
    installSensors({});
    log->clear();
    EXPECT_FALSE(monitor.startMonitoringWithHIDEvents({DAHIDEventAccelerometer, DAHIDEventGyro}));
    EXPECT_EQ(log->count("[ERROR] - Could not find plugin."), 2u);
    EXPECT_EQ(log->count("[ERROR] - Service client could not be found."), 1u);

    // With the sensors: the service clients are held while monitoring and set on request.
    installSensors();
    ASSERT_TRUE(monitor.startMonitoringWithHIDEvents({DAHIDEventAccelerometer, DAHIDEventGyro, DAHIDEventDigitalCrown}));
    Value table = monitor.HIDEvents();
    EXPECT_EQ(table[size_t(0)].getString("HIDServiceClient"), "accelerometer");
    EXPECT_EQ(table[size_t(1)].getString("HIDServiceClient"), "gyro");
    EXPECT_FALSE(table[size_t(3)].contains("HIDServiceClient"));
    EXPECT_TRUE(monitor.serviceClientSetPropertyValue(Value(int64_t(10000)), "ReportInterval", DAHIDEventAccelerometer));
    EXPECT_EQ(service(0xFF00, 3)->property("ReportInterval")->asInt64(), 10000);
    log->clear();
    EXPECT_FALSE(monitor.serviceClientSetPropertyValue(Value(int64_t(1)), "ReportInterval", DAHIDEventDigitalCrown));
    EXPECT_TRUE(log->contains("[ERROR] - Service client does not exist.", kDALogError));
    monitor.stopMonitoring();
    for (Value t = monitor.HIDEvents(); auto& entry : t.elements()) EXPECT_FALSE(entry.contains("HIDServiceClient"));
}

TEST_F(HIDSensorTest, MonitorGetsTheMotionSensorsReports) {
    installSensors();
    auto& monitor = DAHIDEventMonitor::sharedInstance();
    auto recorder = std::make_shared<Recorder>();
    monitor.setDelegate(recorder);
    ASSERT_TRUE(monitor.startMonitoringWithHIDEvents({DAHIDEventAccelerometer}));
    advance(std::chrono::seconds(1));
    {
        std::lock_guard l(recorder->m);
        ASSERT_FALSE(recorder->events.empty());
        for (size_t i = 0; i < recorder->events.size(); ++i) {
            EXPECT_EQ(recorder->events[i].getInt("Type"), device::kHIDEventTypeAccelerometer);
            EXPECT_EQ(recorder->queues[i], "com.quillon.Diagnostics.hideventmonitor");
        }
    }
    monitor.stopMonitoring();
    drain();
    const size_t stopped = recorder->size();
    advance(std::chrono::seconds(1));
    EXPECT_EQ(recorder->size(), stopped);
}

TEST_F(HIDSensorTest, CrownRotationReachesTheMonitor) {
    installSensors();
    auto& monitor = DAHIDEventMonitor::sharedInstance();
    auto recorder = std::make_shared<Recorder>();
    monitor.setDelegate(recorder);
    ASSERT_TRUE(monitor.startMonitoringWithHIDEvents({DAHIDEventDigitalCrown}));
    EXPECT_TRUE(device::injectCrownRotation(0.25));
    drain();
    ASSERT_EQ(recorder->size(), 1u);
    EXPECT_DOUBLE_EQ(recorder->events[0].get("Delta")->asDouble(), 0.25);
    installSensors({});
    device::setHIDServicesForTests({});
    EXPECT_FALSE(device::injectCrownRotation(1));
}

TEST_F(HIDSensorTest, TheRecordOfWhatReachedTheSystemStaysBounded) {
    // Every crown turn nobody filters passes through the record, in the running program too.
    installSensors();
    device::clearHIDEventsReachedSystemForTests();
    constexpr int kTurns = 10000;
    for (int i = 1; i <= kTurns; ++i) device::injectCrownRotation(double(i));
    auto reached = device::hidEventsReachedSystemForTests();
    EXPECT_LE(reached.size(), device::kHIDEventsReachedSystemKept);
    ASSERT_FALSE(reached.empty());
    // The latest are the ones kept.
    EXPECT_DOUBLE_EQ(reached.back().get("Delta")->asDouble(), double(kTurns));
}

TEST_F(HIDSensorTest, MonitorDropsTheReferencesAFailedStartStored) {
    // Only the accelerometer: its lookup succeeds, the gyro's fails. The device keeps the service
    // alive, so only the monitor's own reset clears the reference.
    auto accelerometer = device::hidSensorServices()[0];
    ASSERT_EQ(accelerometer->primaryUsage(), device::kHIDUsageAccelerometer);
    installSensors({accelerometer});
    auto& monitor = DAHIDEventMonitor::sharedInstance();
    EXPECT_FALSE(monitor.startMonitoringWithHIDEvents({DAHIDEventAccelerometer, DAHIDEventGyro}));
    EXPECT_FALSE(monitor.HIDEvents()[size_t(0)].contains("HIDServiceClient"));
    EXPECT_FALSE(monitor.isMonitoring());
}

// Real worker threads: the monitor's queue runs its blocks on its own thread, so a stop from
// another thread really waits for a delivery in progress.
class HIDMonitorThreadsTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void TearDown() override {
        DAHIDEventMonitor::sharedInstance().stopMonitoring();
        DAHIDEventMonitor::sharedInstance().setDelegate({});
        ThreadedDeviceTest::TearDown();
    }
    device::HIDServicePtr crown() {
        for (auto& s : device::hidServices())
            if (s->primaryUsagePage() == 0xFF0B && s->primaryUsage() == 1) return s;
        return nullptr;
    }
};

TEST_F(HIDMonitorThreadsTest, StartAndStopFromTwoThreadsNeverLeaveItHalfStarted) {
    auto& monitor = DAHIDEventMonitor::sharedInstance();
    auto recorder = std::make_shared<Recorder>();
    monitor.setDelegate(recorder);
    std::thread starter([&] {
        for (int i = 0; i < 2000; ++i) monitor.startMonitoringWithHIDEvents({DAHIDEventDigitalCrown});
    });
    std::thread stopper([&] {
        for (int i = 0; i < 2000; ++i) monitor.stopMonitoring();
    });
    starter.join();
    stopper.join();
    monitor.stopMonitoring();
    EXPECT_FALSE(monitor.isMonitoring());
    ASSERT_TRUE(monitor.startMonitoringWithHIDEvents({DAHIDEventDigitalCrown}));
    EXPECT_TRUE(monitor.isMonitoring());
    ASSERT_TRUE(monitor.HIDEventQueue());
    const size_t before = recorder->size();
    // The filter answers before the injection returns.
    device::injectHIDEvent(crown(), crownEvent(7));
    ASSERT_EQ(recorder->size(), before + 1);
    EXPECT_EQ(recorder->events.back(), crownEvent(7));
}

// Blocks in its first event until released.
class BlockingRecorder : public Recorder {
public:
    void handleHIDEvent(const Value& event) override {
        entered = true;
        {
            std::unique_lock l(latchMutex);
            latch.wait(l, [&] { return released; });
        }
        Recorder::handleHIDEvent(event);
    }
    void release() {
        std::lock_guard l(latchMutex);
        released = true;
        latch.notify_all();
    }
    std::atomic<bool> entered{false};
    std::mutex latchMutex;
    std::condition_variable latch;
    bool released = false;
};

TEST_F(HIDMonitorThreadsTest, StopWaitsForTheDeliveryInProgress) {
    auto& monitor = DAHIDEventMonitor::sharedInstance();
    auto recorder = std::make_shared<BlockingRecorder>();
    monitor.setDelegate(recorder);
    ASSERT_TRUE(monitor.startMonitoringWithHIDEvents({DAHIDEventDigitalCrown}));
    auto crown = this->crown();
    std::thread injector([&] { device::injectHIDEvent(crown, crownEvent(1)); });
    while (!recorder->entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        monitor.stopMonitoring();
        stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(stopped);  // the delivery still runs
    recorder->release();
    stopper.join();
    injector.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(recorder->size(), 1u);
    device::injectHIDEvent(crown, crownEvent(2));
    EXPECT_EQ(recorder->size(), 1u);
}

// Stops the monitor from its first event, on the monitor's queue.
class StoppingRecorder : public Recorder {
public:
    void handleHIDEvent(const Value& event) override {
        Recorder::handleHIDEvent(event);
        DAHIDEventMonitor::sharedInstance().serviceClientSetPropertyValue(Value(int64_t(1)), "ReportInterval",
                                                                          DAHIDEventAccelerometer);
        DAHIDEventMonitor::sharedInstance().stopMonitoring();
    }
};

TEST_F(HIDSensorTest, MonitorCallsFromItsDelegateRunInPlace) {
    installSensors();
    auto& monitor = DAHIDEventMonitor::sharedInstance();
    auto recorder = std::make_shared<StoppingRecorder>();
    monitor.setDelegate(recorder);
    ASSERT_TRUE(monitor.startMonitoringWithHIDEvents({DAHIDEventAccelerometer, DAHIDEventDigitalCrown}));
    device::injectHIDEvent(service(0xFF0B, 1), crownEvent(1));
    drain();
    EXPECT_EQ(recorder->size(), 1u);
    EXPECT_FALSE(monitor.isMonitoring());
    EXPECT_EQ(service(0xFF00, 3)->property("ReportInterval")->asInt64(), 1);
    EXPECT_TRUE(monitor.startMonitoringWithHIDEvents({DAHIDEventDigitalCrown}));
}

// From its first event, lets a stop on another thread begin and then tries to start again.
class RestartingRecorder : public Recorder {
public:
    void handleHIDEvent(const Value& event) override {
        Recorder::handleHIDEvent(event);
        entered = true;
        while (!stopBegun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The stop now waits for this delivery (it syncs on the monitor's queue).
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        restarted = DAHIDEventMonitor::sharedInstance().startMonitoringWithHIDEvents({DAHIDEventDigitalCrown});
        answered = true;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> stopBegun{false};
    std::atomic<bool> restarted{true};
    std::atomic<bool> answered{false};
};

TEST_F(HIDMonitorThreadsTest, AStartFromTheDelegateDuringAStopIsRefused) {
    auto& monitor = DAHIDEventMonitor::sharedInstance();
    auto recorder = std::make_shared<RestartingRecorder>();
    monitor.setDelegate(recorder);
    ASSERT_TRUE(monitor.startMonitoringWithHIDEvents({DAHIDEventDigitalCrown}));
    auto crown = this->crown();
    std::thread injector([&] { device::injectHIDEvent(crown, crownEvent(1)); });
    while (!recorder->entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        recorder->stopBegun = true;
        monitor.stopMonitoring();
        stopped = true;
    });
    // A watchdog: a start that waited for the stop would never return.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!(stopped && recorder->answered) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!(stopped && recorder->answered)) {
        ADD_FAILURE() << "a start from the delegate during a stop hangs";
        std::_Exit(1);
    }
    stopper.join();
    injector.join();
    EXPECT_FALSE(recorder->restarted);
    EXPECT_FALSE(monitor.isMonitoring());
    // Nothing was left half started: a start from outside works.
    EXPECT_TRUE(monitor.startMonitoringWithHIDEvents({DAHIDEventDigitalCrown}));
}

TEST(HIDTestIdentifiers, TheTestManagerMakesEachTestByItsIdentifier) {
    DATestManager manager;
    const std::vector<std::pair<int64_t, std::function<bool(DATestOperation*)>>> cases = {
        {4005, [](DATestOperation* t) { return dynamic_cast<DAAccelerometerSensorDataTest*>(t) != nullptr; }},
        {4007, [](DATestOperation* t) { return dynamic_cast<DAGyroSensorDataTest*>(t) != nullptr; }},
        {4003, [](DATestOperation* t) { return dynamic_cast<DAAmbientLightSensorDataTest*>(t) != nullptr; }},
        {3732, [](DATestOperation* t) { return dynamic_cast<DAUsageProfileTest*>(t) != nullptr; }},
        {3737, [](DATestOperation* t) { return dynamic_cast<DAUnsupportedAppTest*>(t) != nullptr; }},
        {3738, [](DATestOperation* t) { return dynamic_cast<DABackupHistoryTest*>(t) != nullptr; }},
        {3744, [](DATestOperation* t) { return dynamic_cast<DATemperatureHistoryTest*>(t) != nullptr; }},
        {3745, [](DATestOperation* t) { return dynamic_cast<DABackupRestoreHistoryTest*>(t) != nullptr; }},
    };
    for (auto& [id, isRight] : cases) {
        auto test = manager.makeTest(id);
        ASSERT_TRUE(test) << id;
        EXPECT_TRUE(isRight(test.get())) << id;
    }
}

TEST(HIDEventMonitorTable, KindsAndUsagePairs) {
    DAHIDEventMonitor monitor;
    Value table = monitor.HIDEvents();
    ASSERT_EQ(table.size(), 4u);
    const std::vector<std::tuple<int64_t, int64_t, bool>> expected = {
        {65280, 3, true}, {65280, 9, true}, {13, 4, false}, {65291, 1, false}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(table[i].getInt("usagePage"), std::get<0>(expected[i]));
        EXPECT_EQ(table[i].getInt("usage"), std::get<1>(expected[i]));
        EXPECT_EQ(table[i].getBool("needServiceClient"), std::get<2>(expected[i]));
    }
    // No queue before a start: nothing to set.
    EXPECT_FALSE(monitor.serviceClientSetPropertyValue(Value(int64_t(1)), "ReportInterval", DAHIDEventAccelerometer));
}

}  // namespace
}  // namespace diagnostics
