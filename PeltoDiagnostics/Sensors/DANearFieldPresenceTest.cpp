#include "PeltoDiagnostics/Sensors/DANearFieldPresenceTest.h"

#include "PeltoDiagnostics/Drivers/ZRBFjordel.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/device/Registry.h"

namespace diagnostics {

std::shared_ptr<ZRBFjordel> DANearFieldPresenceTest::nearField() {
    std::lock_guard l(nearFieldMutex_);
    if (!nearField_) nearField_ = ZRBFjordel::init();
    return nearField_;
}

void DANearFieldPresenceTest::setNearField(std::shared_ptr<ZRBFjordel> nearField) {
    std::lock_guard l(nearFieldMutex_);
    nearField_ = std::move(nearField);
}

bool DANearFieldPresenceTest::isInIORegistry() {
    return kestros::device::Registry::shared().firstMatch(kDANearFieldRegistryClass) != nullptr;
}

bool DANearFieldPresenceTest::pingTabrelNearField(std::optional<DAError>* error) {
    auto driver = nearField();
    const auto serial = driver ? driver->serialNumber() : std::nullopt;
    if (serial && serial->size() > 3) return true;
    DAError::setError(error, 1, "Server registration info missing seId");
    return false;
}

bool DANearFieldPresenceTest::pingNearField(std::optional<DAError>*) {
    auto driver = nearField();
    if (!driver || !driver->startCardEmulationWithTimeout(kCardEmulationTimeout)) return false;
    driver->stopCardEmulation();
    return true;
}

int64_t DANearFieldPresenceTest::checkPresence() {
    auto driver = nearField();
    if (auto result = testResult()) result->setComponentSerialNumber(driver ? driver->serialNumber() : std::nullopt);
    if (!isInIORegistry()) return kDANearFieldNotRegistered;
    const auto deviceClass = kestros::device::copyAnswer("DeviceClass");
    const bool tablet = deviceClass && deviceClass->isString() && deviceClass->stringValue() == kDATabletDeviceClass;
    // The ping's error goes no further than this check.
    std::optional<DAError> error;
    const bool answered = tablet ? pingTabrelNearField(&error) : pingNearField(&error);
    return answered ? kDATestStatusPassed : kDANearFieldNotAnswering;
}

}  // namespace diagnostics
