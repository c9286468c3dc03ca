#pragma once

// The health store as the programs ask it. The health service that keeps workouts is outside
// this system, so it is simulated in the process (HealthService.h): an in-memory store of records,
// a live workout fed by a workout script, finished workouts kept in a file under the device root.
//
// The device-wide "a workout is active" bit lives in the named-notification broker's state of
// kActiveWorkoutServersDidUpdateNotification (kestros/device/SensorReading.h; on: a workout is
// active), and every change posts that notification, as the health service posts it when its
// active workouts change. The device simulator (kestrosctl workout start|end) and tests set it;
// a live workout sets it while it runs, so the rest of the device sees a workout. Until somebody
// starts one, no workout is active.
//
// A store is a light handle: every store of the process talks to the same service. All
// completions and query handlers run on answerQueue(), a serial queue of the service.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/health/ActiveWorkout.h"
#include "kestros/health/Query.h"
#include "kestros/health/Workout.h"

namespace kestros::health {

// Posted by the health service whenever the set of active workouts changes.
inline constexpr char kActiveWorkoutServersDidUpdateNotification[] = "com.quillon.healthd.activeworkoutservers.didupdate";

// A keep-alive registration lapses after this many seconds unless registered again.
inline constexpr double kKeepAliveExpirationInterval = 120.0;

class HealthStore {
public:
    using BeginCompletion = std::function<void(const ActiveWorkoutPtr& workout, const std::optional<Error>& error)>;
    using SuccessCompletion = std::function<void(bool success, const std::optional<Error>& error)>;
    using ErrorCompletion = std::function<void(const std::optional<Error>& error)>;

    HealthStore() = default;
    static std::shared_ptr<HealthStore> create() { return std::make_shared<HealthStore>(); }

    // Whether this device keeps health data at all (it does, unless a test says otherwise).
    static bool isHealthDataAvailable();

    // Whether any workout is active now; false when the health service cannot be reached.
    bool hasActiveWorkout() const;

    // The serial queue every answer of the store comes on.
    dispatch::QueuePtr answerQueue() const;

    // Begins a live workout (not yet activated) of a valid activity type at the start date with a
    // goal and metadata; the workout script is read now. An invalid activity type or a bad script
    // answers an error and no workout. A workout begun while another runs tells that one
    // kHealthErrorAnotherWorkoutStarted and stops feeding it (its app may still end and save it).
    void _beginWorkoutWithActivityType(uint64_t activityType, double startDate, int64_t goalType, QuantityPtr goal,
                                       plist::Value metadata, bool shouldUseDeviceData, BeginCompletion completion);
    // Attaches a workout (a decoded one after a relaunch, or one the service lost) to the service
    // again; the script goes on at the time elapsed since its start. Fails for an ended workout,
    // and with error 8 while another live workout runs (the newer one is kept).
    void _reattachWorkout(const ActiveWorkoutPtr& workout, SuccessCompletion completion);
    // Saves an ended live workout as a finished record (the saved-workouts file); fails unless
    // it has ended.
    void _saveActiveWorkout(const ActiveWorkoutPtr& workout, SuccessCompletion completion);
    // Saves a finished record.
    void saveObject(const WorkoutPtr& workout, SuccessCompletion completion);

    // Keeps the app's workout process alive while registered; a registration lapses after
    // kKeepAliveExpirationInterval unless renewed.
    void registerKeepAliveWithIdentifier(const std::string& identifier, ErrorCompletion completion);
    void unregisterKeepAliveWithIdentifier(const std::string& identifier, ErrorCompletion completion);
    static double keepAliveExpirationInterval() { return kKeepAliveExpirationInterval; }

    // Runs a query (once for a sample query; until stopped for the others). Executing a running
    // query again does nothing.
    void executeQuery(const QueryPtr& query);
    void stopQuery(const QueryPtr& query);
};

// The OS build string ("14S2417"), as logs and records carry it.
std::string operatingSystemBuild();
// The label of a queue of a health client: "com.quillon.health.<name>", or with the owning
// object's class name "com.quillon.health.<owner>.<name>" (queueLabel("SRLSessionRetryTimer", "retryQueue")).
std::string queueLabel(const std::string& name);
std::string queueLabel(const std::string& owner, const std::string& name);

// The simulated health service: a workout starts or ends, and the change is posted. False when
// the broker cannot be reached.
bool setWorkoutActive(bool active);
// Whether a workout is active; none when the broker cannot be reached.
std::optional<bool> currentWorkoutActive();

// A test takes the health data away (a device without it); reset with the singletons.
void setHealthDataAvailableForTests(bool available);

}  // namespace kestros::health
