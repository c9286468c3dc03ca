#pragma once

// The application-state service of the application-scene server: which processes run which
// application, in which state, with which bundle information. A monitor delivers every state
// change of a process to its handler, answers the current state of a process and reads values of
// the process's bundle information.
//
// The process manager is simulated: one process-wide table (pid -> bundle identifier, state,
// information-property-list values) that tests and the device simulator set through
// ProcessTable. Every change of a process's state is delivered to each valid monitor with a
// handler, on the monitor's handler queue, in the order of the changes. Thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::scene {

// Application states (numbers as the service reports them).
enum ApplicationState : int64_t {
    kApplicationStateUnknown = 0,
    kApplicationStateTerminated = 1,
    kApplicationStateSuspended = 2,
    kApplicationStateBackgroundRunning = 4,
    kApplicationStateForegroundRunning = 8,
    kApplicationStateForegroundRunningObscured = 32,
};

// Keys of change reports and application information (dictionaries).
inline constexpr const char* kApplicationStateProcessIDKey = "ApplicationStateProcessID";      // integer
inline constexpr const char* kApplicationStateKey = "ApplicationState";                        // integer
inline constexpr const char* kApplicationStateDisplayIDKey = "ApplicationStateDisplayID";      // string

class ApplicationStateMonitor : public std::enable_shared_from_this<ApplicationStateMonitor> {
public:
    using Handler = std::function<void(const plist::Value& report)>;
    using InfoCompletion = std::function<void(const plist::Value& info)>;

    // handlerQueue nullptr: a serial queue of the monitor's own ("com.kestros.scene.appstate").
    static std::shared_ptr<ApplicationStateMonitor> create(dispatch::QueuePtr handlerQueue = nullptr);
    ~ApplicationStateMonitor();

    // Receives a dictionary with the process id, the state and (when the process has one) the
    // display identifier, the bundle identifier. An empty handler stops deliveries.
    void setHandler(Handler handler);

    // The application information of a process, on the handler queue: a dictionary with the
    // process id, the state and the display identifier; an empty dictionary for an unknown pid.
    void applicationInfoForPID(int32_t pid, InfoCompletion completion);

    // A value of the bundle information of the process's application (its information property
    // list); nullopt when the process or the key is unknown.
    std::optional<plist::Value> valueForKeyOfBundleInfo(int32_t pid, std::string_view key) const;

    // No further deliveries or completions; idempotent.
    void invalidate();
    bool isValid() const;

    const dispatch::QueuePtr& handlerQueue() const { return queue_; }

    // Used by the process table.
    void deliver_(const plist::Value& report);
    explicit ApplicationStateMonitor(dispatch::QueuePtr handlerQueue);

private:
    dispatch::QueuePtr queue_;
    mutable std::mutex m_;
    std::shared_ptr<Handler> handler_;  // swapped whole, so a delivery in flight keeps its copy
    bool valid_ = true;
};

// One simulated process.
struct Process {
    int32_t pid = 0;
    std::string bundleIdentifier;         // empty for a process without an application
    int64_t state = kApplicationStateUnknown;
    plist::Value bundleInfo = plist::Value::dictionary({});  // the information property list
};

// The simulated process manager.
class ProcessTable {
public:
    // Adds or replaces a process; a state that differs from the one known before is reported.
    static void setProcess(Process process);
    // Changes a known process's state; reported when it differs. False for an unknown pid.
    static bool setState(int32_t pid, int64_t state);
    // Forgets a process (no report).
    static void removeProcess(int32_t pid);
    static std::optional<Process> process(int32_t pid);
    static std::vector<Process> processes();
    // Forgets every process and monitor; also run by the test reset.
    static void reset();
};

// The report dictionary of a process as monitors receive it.
plist::Value makeReport(const Process& process);

}  // namespace kestros::scene
