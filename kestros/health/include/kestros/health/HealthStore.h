#pragma once

// The health store as the programs ask it. The health service that keeps workouts is outside
// this system, so its state is simulated: the device simulator (kestrosctl workout start|end) and
// tests start and end a workout, and every program under the same device root sees it. The state
// lives in the named-notification broker's state of kActiveWorkoutServersDidUpdateNotification
// (kestros/device/SensorReading.h; on: a workout is active), and every change posts that
// notification, as the health service posts it when its active workouts change. Until somebody
// starts one, no workout is active.

#include <optional>

namespace kestros::health {

// Posted by the health service whenever the set of active workouts changes.
inline constexpr char kActiveWorkoutServersDidUpdateNotification[] = "com.quillon.healthd.activeworkoutservers.didupdate";

class HealthStore {
public:
    // Whether this device keeps health data at all (it does, unless a test says otherwise).
    static bool isHealthDataAvailable();

    // Whether any workout is active now; false when the health service cannot be reached.
    bool hasActiveWorkout() const;
};

// The simulated health service: a workout starts or ends, and the change is posted. False when
// the broker cannot be reached.
bool setWorkoutActive(bool active);
// Whether a workout is active; none when the broker cannot be reached.
std::optional<bool> currentWorkoutActive();

// A test takes the health data away (a device without it); reset with the singletons.
void setHealthDataAvailableForTests(bool available);

}  // namespace kestros::health
