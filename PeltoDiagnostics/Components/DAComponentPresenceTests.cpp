#include "PeltoDiagnostics/Components/DAComponentPresenceTests.h"


#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "PeltoDiagnostics/TestFramework/DAPresenceCheck.h"

#include "PeltoDiagnostics/Sensors/DAAccelerometerSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DAAmbientLightSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DABluetoothScanTest.h"
#include "PeltoDiagnostics/Sensors/DACompassSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DADigitalCrownDataTest.h"
#include "PeltoDiagnostics/Sensors/DAGyroSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DAHeartRateSensorDataTest.h"
#include "PeltoDiagnostics/Sensors/DANearFieldPresenceTest.h"

namespace diagnostics {

using kestros::plist::Value;


template <class T, class Make>
std::shared_ptr<T> DAComponentPresenceTests::lazy(std::shared_ptr<T>& field, Make make) {
    std::lock_guard lock(mutex_);
    if (!field) field = make();
    return field;
}

DAComponentPresenceTests::DAComponentPresenceTests() = default;

// Each callback reaches its field's accessor, so that only the selected object is made. The
// callbacks hold the test weakly: a copy of the table that outlives the test makes nothing.
DAComponentPresenceTests::PresenceCheckTable DAComponentPresenceTests::defaultPresenceCheckForType() {
    std::weak_ptr<DAComponentPresenceTests> weak =
        std::static_pointer_cast<DAComponentPresenceTests>(weak_from_this().lock());
    auto via = [weak](auto accessor) -> PresenceCheckFactory {
        return [weak, accessor]() -> std::shared_ptr<DAPresenceCheckProtocol> {
            auto self = weak.lock();
            if (!self) return nullptr;
            return accessor(*self);
        };
    };
    return {
        {kDAComponentTypeAudio, via([](DAComponentPresenceTests& t) { return t.audio(); })},
        {kDAComponentTypeBluetooth, via([](DAComponentPresenceTests& t) { return t.bluetooth(); })},
        {kDAComponentTypeWiFi, via([](DAComponentPresenceTests& t) { return t.wifi(); })},
        {kDAComponentTypeHeartRateSensor, via([](DAComponentPresenceTests& t) { return t.heartRateSensor(); })},
        {kDAComponentTypeDigitalCrown, via([](DAComponentPresenceTests& t) { return t.digitalCrown(); })},
        {kDAComponentTypeTappel, via([](DAComponentPresenceTests& t) { return t.nearField(); })},
        {kDAComponentTypeBattery, via([](DAComponentPresenceTests& t) { return t.battery(); })},
        {kDAComponentTypeAccelerometer, via([](DAComponentPresenceTests& t) { return t.accelerometer(); })},
        {kDAComponentTypeGyro, via([](DAComponentPresenceTests& t) { return t.gyro(); })},
        {kDAComponentTypeCompass, via([](DAComponentPresenceTests& t) { return t.compass(); })},
        {kDAComponentTypeALS, via([](DAComponentPresenceTests& t) { return t.als(); })},
        {kDAComponentTypeMultiTouch, via([](DAComponentPresenceTests& t) { return t.multitouch(); })},
        {kDAComponentTypeDisplay, via([](DAComponentPresenceTests& t) { return t.display(); })},
        {kDAComponentTypeForceTouch, via([](DAComponentPresenceTests& t) { return t.forceTouch(); })},
    };
}

DAComponentPresenceTests::PresenceCheckTable DAComponentPresenceTests::presenceCheckForType() {
    std::lock_guard lock(mutex_);
    if (!presenceCheckForType_) presenceCheckForType_ = defaultPresenceCheckForType();
    return *presenceCheckForType_;
}

void DAComponentPresenceTests::setPresenceCheckForType(PresenceCheckTable table) {
    std::lock_guard lock(mutex_);
    presenceCheckForType_ = std::move(table);
}

std::shared_ptr<DAAudioComponent> DAComponentPresenceTests::audio() {
    return lazy(audio_, [] { return std::make_shared<DAAudioComponent>(); });
}
std::shared_ptr<DAWiFiComponent> DAComponentPresenceTests::wifi() {
    return lazy(wifi_, [] { return std::make_shared<DAWiFiComponent>(); });
}
std::shared_ptr<DABatteryComponent> DAComponentPresenceTests::battery() {
    return lazy(battery_, [] { return std::make_shared<DABatteryComponent>(); });
}
std::shared_ptr<DAMultiTouchComponent> DAComponentPresenceTests::multitouch() {
    return lazy(multitouch_, [] { return std::make_shared<DAMultiTouchComponent>(); });
}
std::shared_ptr<DADisplayComponent> DAComponentPresenceTests::display() {
    return lazy(display_, [] { return std::make_shared<DADisplayComponent>(); });
}
std::shared_ptr<DAForceTouchComponent> DAComponentPresenceTests::forceTouch() {
    return lazy(forceTouch_, [] { return std::make_shared<DAForceTouchComponent>(); });
}

std::shared_ptr<DAPresenceCheckProtocol> DAComponentPresenceTests::bluetooth() {
    return lazy(bluetooth_, []() -> std::shared_ptr<DAPresenceCheckProtocol> { return std::make_shared<DABluetoothScanTest>(); });
}
std::shared_ptr<DAPresenceCheckProtocol> DAComponentPresenceTests::heartRateSensor() {
    return lazy(heartRateSensor_, []() -> std::shared_ptr<DAPresenceCheckProtocol> { return std::make_shared<DAHeartRateSensorDataTest>(); });
}
std::shared_ptr<DAPresenceCheckProtocol> DAComponentPresenceTests::digitalCrown() {
    return lazy(digitalCrown_, []() -> std::shared_ptr<DAPresenceCheckProtocol> { return std::make_shared<DADigitalCrownDataTest>(); });
}
std::shared_ptr<DAPresenceCheckProtocol> DAComponentPresenceTests::nearField() {
    return lazy(nearField_, []() -> std::shared_ptr<DAPresenceCheckProtocol> { return std::make_shared<DANearFieldPresenceTest>(); });
}
std::shared_ptr<DAPresenceCheckProtocol> DAComponentPresenceTests::accelerometer() {
    return lazy(accelerometer_, []() -> std::shared_ptr<DAPresenceCheckProtocol> { return std::make_shared<DAAccelerometerSensorDataTest>(); });
}
std::shared_ptr<DAPresenceCheckProtocol> DAComponentPresenceTests::gyro() {
    return lazy(gyro_, []() -> std::shared_ptr<DAPresenceCheckProtocol> { return std::make_shared<DAGyroSensorDataTest>(); });
}
std::shared_ptr<DAPresenceCheckProtocol> DAComponentPresenceTests::compass() {
    return lazy(compass_, []() -> std::shared_ptr<DAPresenceCheckProtocol> { return std::make_shared<DACompassSensorDataTest>(); });
}
std::shared_ptr<DAPresenceCheckProtocol> DAComponentPresenceTests::als() {
    return lazy(als_, []() -> std::shared_ptr<DAPresenceCheckProtocol> { return std::make_shared<DAAmbientLightSensorDataTest>(); });
}

#define DA_PRESENCE_SETTER(setter, field, Type)                 \
    void DAComponentPresenceTests::setter(std::shared_ptr<Type> v) { \
        std::lock_guard lock(mutex_);                           \
        field = std::move(v);                                   \
    }
DA_PRESENCE_SETTER(setAudio, audio_, DAAudioComponent)
DA_PRESENCE_SETTER(setBluetooth, bluetooth_, DAPresenceCheckProtocol)
DA_PRESENCE_SETTER(setWifi, wifi_, DAWiFiComponent)
DA_PRESENCE_SETTER(setHeartRateSensor, heartRateSensor_, DAPresenceCheckProtocol)
DA_PRESENCE_SETTER(setDigitalCrown, digitalCrown_, DAPresenceCheckProtocol)
DA_PRESENCE_SETTER(setNearField, nearField_, DAPresenceCheckProtocol)
DA_PRESENCE_SETTER(setBattery, battery_, DABatteryComponent)
DA_PRESENCE_SETTER(setAccelerometer, accelerometer_, DAPresenceCheckProtocol)
DA_PRESENCE_SETTER(setGyro, gyro_, DAPresenceCheckProtocol)
DA_PRESENCE_SETTER(setCompass, compass_, DAPresenceCheckProtocol)
DA_PRESENCE_SETTER(setAls, als_, DAPresenceCheckProtocol)
DA_PRESENCE_SETTER(setMultitouch, multitouch_, DAMultiTouchComponent)
DA_PRESENCE_SETTER(setDisplay, display_, DADisplayComponent)
DA_PRESENCE_SETTER(setForceTouch, forceTouch_, DAForceTouchComponent)

void DAComponentPresenceTests::start() {
    DATestOperation::start();
    runBattery();
    finish();
}

void DAComponentPresenceTests::runBattery() {
    auto result = testResult();
    auto setStatus = [&](int64_t status) {
        if (result) result->setTestStatus(status);
    };
    const Value predicates = DATestOperation::predicates();
    const Value* typeValue = predicates.isDictionary() ? predicates.get("type") : nullptr;
    if (!typeValue || !typeValue->isString()) {
        setStatus(kDAPresenceTestRefused);
        return;
    }
    const std::string type = typeValue->stringValue();
    PresenceCheckFactory factory;
    {
        const PresenceCheckTable table = presenceCheckForType();
        if (auto it = table.find(type); it != table.end()) factory = it->second;
    }
    std::shared_ptr<DAPresenceCheckProtocol> object = factory ? factory() : nullptr;
    if (!object) {
        DALog(kDALogError, "Test {} is not found.", type);
        setStatus(kDAPresenceTestRefused);
        return;
    }
    object->setType(type);
    std::optional<std::string> identifier;
    if (const Value* id = predicates.get("identifier"); id && id->isString()) identifier = id->stringValue();
    if (!object->isValidIdentifier(identifier)) {
        setStatus(kDAPresenceTestRefused);
        return;
    }
    object->setIdentifier(identifier);
    const int64_t status = object->checkPresence();
    setStatus(status);
    if (!result) return;
    auto serial = object->serialNumber();
    result->setComponentSerialNumber(serial && serial->isString() ? std::optional<std::string>(serial->stringValue())
                                                                 : std::nullopt);
    result->setData(object->data());
}

}  // namespace diagnostics
