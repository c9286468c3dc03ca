#include "kestros/device/WristProximity.h"

#include <atomic>
#include <mutex>

#include "kestros/base/Singleton.h"

namespace kestros::device {

namespace {
std::atomic<bool> gServiceAvailable{true};
}  // namespace

bool setWristContact(bool contact) { return reportSensorReading(kWristProximityNotification, contact); }

std::optional<bool> currentWristContact() {
    if (!wristProximityServiceAvailable()) return std::nullopt;
    auto r = currentSensorReading(kWristProximityNotification);
    if (!r) return std::nullopt;
    // A device nobody has taken off is on the wrist.
    return r->hasEvent ? r->on : true;
}

bool wristProximityServiceAvailable() { return gServiceAvailable.load(); }
void setWristProximityServiceAvailableForTests(bool available) {
    static std::once_flag once;
    std::call_once(once, [] { registerSingletonReset([] { gServiceAvailable.store(true); }); });
    gServiceAvailable.store(available);
}

std::unique_ptr<WristProximityObservation> observeWristProximity(dispatch::QueuePtr queue,
                                                                 std::function<void(bool contact)> handler) {
    if (!handler) return nullptr;
    return observeSensorReadings(kWristProximityNotification, std::move(queue),
                                 [handler = std::move(handler)](const SensorReading& r) {
                                     if (wristProximityServiceAvailable() && r.hasEvent) handler(r.on);
                                 });
}

}  // namespace kestros::device
