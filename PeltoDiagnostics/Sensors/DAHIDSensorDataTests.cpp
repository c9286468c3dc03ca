#include "PeltoDiagnostics/Sensors/DAHIDSensorDataTests.h"

#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "PeltoDiagnostics/Sensors/DAPresenceDataSerial.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/device/BrightnessControl.h"
#include "kestros/device/HIDKeyboardEvents.h"

namespace diagnostics {

using kestros::plist::Value;
namespace device = kestros::device;

namespace {

float field(const Value& event, int64_t type, uint32_t index) {
    auto v = device::hidEventFloatValue(event, uint32_t(type) * 65536u + index);
    return v ? float(*v) : 0.0f;
}

bool isType(const Value& event, int64_t type) {
    const Value* t = event.isDictionary() ? event.get("Type") : nullptr;
    return t && t->isNumber() && t->asInt64() == type;
}

void accelerometerEvent(DAHIDEventManager* target, void*, const device::HIDServicePtr&, const Value& event) {
    if (!target || !isType(event, device::kHIDEventTypeAccelerometer)) return;
    auto sample = std::make_shared<DAAccelerometerData>();
    sample->x = field(event, device::kHIDEventTypeAccelerometer, 0);
    sample->y = field(event, device::kHIDEventTypeAccelerometer, 1);
    sample->z = field(event, device::kHIDEventTypeAccelerometer, 2);
    sample->timestamp = DAHIDEventManager::timestampOfEvent(event);
    target->enqueueCallback(std::move(sample));
}

void compassEvent(DAHIDEventManager* target, void*, const device::HIDServicePtr&, const Value& event) {
    if (!target || !isType(event, device::kHIDEventTypeCompass)) return;
    auto sample = std::make_shared<DACompassData>();
    sample->x = field(event, device::kHIDEventTypeCompass, 0);
    sample->y = field(event, device::kHIDEventTypeCompass, 1);
    sample->z = field(event, device::kHIDEventTypeCompass, 2);
    sample->timestamp = DAHIDEventManager::timestampOfEvent(event);
    target->enqueueCallback(std::move(sample));
}

void ambientLightEvent(DAHIDEventManager* target, void*, const device::HIDServicePtr&, const Value& event) {
    if (!target || !isType(event, device::kHIDEventTypeAmbientLight)) return;
    auto sample = std::make_shared<DAAmbientLightData>();
    sample->lux = field(event, device::kHIDEventTypeAmbientLight, 0);
    sample->ch0 = field(event, device::kHIDEventTypeAmbientLight, 1);
    sample->ch1 = field(event, device::kHIDEventTypeAmbientLight, 2);
    sample->ch2 = field(event, device::kHIDEventTypeAmbientLight, 3);
    sample->ch3 = field(event, device::kHIDEventTypeAmbientLight, 4);
    sample->timestamp = DAHIDEventManager::timestampOfEvent(event);
    target->enqueueCallback(std::move(sample));
}

// Status of a finished sampling: the registration's failure, else found or not.
int64_t judge(DAHIDEventManager& test, size_t count, const char* found, int foundLevel, const char* notFound) {
    if (test.statusCode() != 0) return test.getAndResetStatusCode();
    if (count > 0) {
        if (found) DALog(foundLevel, "{} found. ({})\n", found, unsigned(count));
        return kDATestStatusPassed;
    }
    DALog(kDALogError, "{}", notFound);
    return kDATestStatusNotFound;
}

}  // namespace

DAAccelerometerSensorDataTest::DAAccelerometerSensorDataTest() {
    primaryUsagePage_ = uint32_t(device::kHIDPageVendorSensors);
    primaryUsage_ = uint32_t(device::kHIDUsageAccelerometer);
    eventCallBack_ = &accelerometerEvent;
}

int64_t DAAccelerometerSensorDataTest::checkPresence() {
    const auto samples = sampleForDuration(kDASensorSampleDuration, kSampleInterval);
    if (statusCode() != 0) return getAndResetStatusCode();
    const int64_t status =
        judge(*this, samples.size(), "Accelerometer", kDALogInfo, "Accelerometer NOT found. Sample count = 0\n");
    // Only once the outcome is known, and not after a failed registration.
    DASetResultSerialFromComponent(testResult(), DAComponentManager::sharedInstance().accelerometerComponent());
    return status;
}

DAGyroSensorDataTest::DAGyroSensorDataTest() {
    primaryUsagePage_ = uint32_t(device::kHIDPageVendorSensors);
    primaryUsage_ = uint32_t(device::kHIDUsageGyro);
    eventCallBack_ = &DAGyroSensorDataTest::eventCallback;
}

void DAGyroSensorDataTest::eventCallback(DAHIDEventManager* target, void*, const device::HIDServicePtr& service,
                                         const Value& event) {
    auto* self = dynamic_cast<DAGyroSensorDataTest*>(target);
    if (!self || !isType(event, device::kHIDEventTypeGyro)) return;
    constexpr int64_t T = device::kHIDEventTypeGyro;
    auto sample = std::make_shared<DAGyroData>();
    sample->x = field(event, T, 0);
    sample->y = field(event, T, 1);
    sample->z = field(event, T, 2);
    const double s = DAHIDEventManager::timestampOfEvent(event);
    if (self->lastTimestamp_ != 0) sample->interval = s - self->lastTimestamp_;
    sample->timestamp = s;
    self->lastTimestamp_ = s;
    if (auto seq = device::hidEventIntegerValue(event, uint32_t(T) * 65536u + 5))
        sample->sequenceNumber = uint16_t(uint64_t(*seq) & 0xFFFF);
    sample->temperature = -1.0f;
    if (self->getTemperature_ && service) {
        if (auto voltages = service->property("QuillonVoltageDictionary"); voltages && voltages->isDictionary())
            if (const Value* t = voltages->get("GYRO_TEMP"); t && t->isNumber())
                sample->temperature = float(double(t->asInt64()) / 100.0);
    }
    self->enqueueCallback(std::move(sample));
}

int64_t DAGyroSensorDataTest::checkPresence() {
    DASetResultSerialFromComponent(testResult(), DAComponentManager::sharedInstance().gyroComponent());
    getTemperature_ = true;
    const auto samples = sampleForDuration(kDASensorSampleDuration, kSampleInterval);
    return judge(*this, samples.size(), nullptr, kDALogInfo, "Gyro NOT found. Sample count == 0\n");
}

DACompassSensorDataTest::DACompassSensorDataTest() {
    primaryUsagePage_ = uint32_t(device::kHIDPageVendorSensors);
    primaryUsage_ = uint32_t(device::kHIDUsageCompass);
    eventCallBack_ = &compassEvent;
}

int64_t DACompassSensorDataTest::checkPresence() {
    DASetResultSerialFromComponent(testResult(), DAComponentManager::sharedInstance().compassComponent());
    const auto samples = sampleForDuration(kDASensorSampleDuration, kSampleInterval);
    return judge(*this, samples.size(), "Compass", kDALogError, "Compass NOT found. Sample count = 0\n");
}

DAAmbientLightSensorDataTest::DAAmbientLightSensorDataTest() {
    primaryUsagePage_ = uint32_t(device::kHIDPageVendorSensors);
    primaryUsage_ = uint32_t(device::kHIDUsageAmbientLight);
    eventCallBack_ = &ambientLightEvent;
}

int64_t DAAmbientLightSensorDataTest::checkPresence() {
    DASetResultSerialFromComponent(testResult(), DAComponentManager::sharedInstance().ambientLightSensorComponent());
    placement_ = 5;
    enMonitorMode_ = true;
    enTestMode_ = true;

    device::BrightnessControlClient brightness;
    const std::optional<Value> saved = brightness.copyProperty(kBrightnessFactorKey);
    // A factor that cannot be read could not be put back: leave it alone then.
    if (saved) brightness.setProperty(kBrightnessFactorKey, Value(1.0f));
    else DALog(kDALogWarning, "No display brightness factor; sampling at the current brightness.");
    // Put back on every way out of the sampling.
    struct Restore {
        device::BrightnessControlClient& client;
        const std::optional<Value>& value;
        ~Restore() {
            if (value) client.setProperty(kBrightnessFactorKey, *value);
        }
    } restore{brightness, saved};

    const auto samples = sampleForDuration(kDASensorSampleDuration, kSampleInterval);
    return judge(*this, samples.size(), "ALS", kDALogInfo, "ALS NOT found. Sample count = 0\n");
}

}  // namespace diagnostics
