#include "kestros/health/HealthStore.h"

#include <atomic>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/device/SensorReading.h"

namespace kestros::health {

namespace {
std::atomic<bool> gHealthDataAvailable{true};
}  // namespace

bool HealthStore::isHealthDataAvailable() { return gHealthDataAvailable.load(); }

bool HealthStore::hasActiveWorkout() const { return currentWorkoutActive().value_or(false); }

bool setWorkoutActive(bool active) { return device::reportSensorReading(kActiveWorkoutServersDidUpdateNotification, active); }

std::optional<bool> currentWorkoutActive() {
    auto r = device::currentSensorReading(kActiveWorkoutServersDidUpdateNotification);
    if (!r) return std::nullopt;
    return r->hasEvent && r->on;
}

void setHealthDataAvailableForTests(bool available) {
    static std::once_flag once;
    std::call_once(once, [] { registerSingletonReset([] { gHealthDataAvailable.store(true); }); });
    gHealthDataAvailable.store(available);
}

}  // namespace kestros::health
