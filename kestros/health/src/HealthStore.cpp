/*
 * Keeps the device-wide workout bit as a sensor reading, written and read back under one
 * notification key so that both sides agree, beside a process-wide atomic flag for health data
 * availability.
 */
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
    // No reading gives nullopt, which hasActiveWorkout() takes as false; a reading counts as
    // active only with both hasEvent and on set.
    auto r = device::currentSensorReading(kActiveWorkoutServersDidUpdateNotification);
    if (!r) return std::nullopt;
    return r->hasEvent && r->on;
}

void setHealthDataAvailableForTests(bool available) {
    static std::once_flag once;
    // The reset is registered once, however often tests call this, and puts the flag back to true.
    std::call_once(once, [] { registerSingletonReset([] { gHealthDataAvailable.store(true); }); });
    gHealthDataAvailable.store(available);
}

std::string operatingSystemBuild() { return "14S2417"; }

std::string queueLabel(const std::string& name) { return "com.quillon.health." + name; }

std::string queueLabel(const std::string& owner, const std::string& name) {
    return "com.quillon.health." + owner + "." + name;
}

}  // namespace kestros::health
