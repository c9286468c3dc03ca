#pragma once

// The application-state service of the application-scene server: which processes run which
// application, in which state, with which bundle information. A monitor delivers every state
// change of a process to its handler, answers the current state of a process and reads values of
// the process's bundle information.
//
// The process manager is simulated: a table (pid -> bundle identifier, state, information-property-
// list values) that the process owning the processes (the shell's process manager; tests and the
// device simulator) sets through ProcessTable. Every change of a process's state is delivered to
// each valid monitor with a handler, on the monitor's handler queue, in the order of the changes.
//
// The table is device-wide: each change is published to kApplicationStatesFile under the device
// root (written atomically) and posted as kApplicationStatesChangedNotification with the change in
// its user information, so that monitors of every process hear it, in the order published.
// Monitors answer from the table of their own process first, then from the published one; a
// monitor created after the publisher reads the current table, and a table whose publisher has
// ended is no longer answered from. A publication that cannot be read is dropped with a log line.
// Only the publisher's publications are taken (see Publication.h): a change posted by a process
// other than the publisher it names, or by one not entitled to publish, and a table file whose
// publisher is not entitled, that others may have written or whose bytes the publisher did not
// vouch for, are dropped with a log line.
// Thread-safe.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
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

inline constexpr char kApplicationStatesChangedNotification[] = "com.quillon.scene.applicationstate.changed";
// Device path of the published process table.
inline constexpr char kApplicationStatesFile[] = "/var/run/scene/ApplicationStates.plist";
// A device runs a few hundred processes; a published table of more is refused.
inline constexpr size_t kApplicationStatesMaxProcesses = 4096;

struct PostedApplicationStateChange;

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
    struct Follow;
    void heard_(const PostedApplicationStateChange& change);

    dispatch::QueuePtr queue_;
    mutable std::mutex m_;
    std::shared_ptr<Handler> handler_;  // swapped whole, so a delivery in flight keeps its copy
    bool valid_ = true;
    std::shared_ptr<Follow> follow_;  // the other processes' posts
};

// One simulated process.
struct Process {
    int32_t pid = 0;
    std::string bundleIdentifier;         // empty for a process without an application
    int64_t state = kApplicationStateUnknown;
    plist::Value bundleInfo = plist::Value::dictionary({});  // the information property list
    bool operator==(const Process&) const = default;
};

// A process table as its owner publishes it. The generation is drawn when the publishing process
// starts, so that a restarted publisher is told from the one before even with the same pid; the
// sequence counts its publications.
struct PublishedApplicationStates {
    int32_t publisher = 0;
    int64_t generation = 0;
    int64_t sequence = 0;
    std::vector<Process> processes;
    bool operator==(const PublishedApplicationStates&) const = default;
};

// The simulated process manager. Its changes are published for the other processes' monitors
// (a publication that fails is logged; this process's monitors hear the change regardless).
class ProcessTable {
public:
    // Adds or replaces a process; a state that differs from the one known before is reported.
    static void setProcess(Process process);
    // Changes a known process's state; reported when it differs. False for an unknown pid.
    static bool setState(int32_t pid, int64_t state);
    // Forgets a process (no report).
    static void removeProcess(int32_t pid);
    // The device's table: this process's own once it has set or removed a process (it is then
    // the publisher), otherwise the one another living process published (see published()); none
    // and empty when nothing is published or the publication is refused.
    static std::optional<Process> process(int32_t pid);
    static std::vector<Process> processes();
    // This process's own table whether it publishes or not, for the publisher's own changes.
    static std::optional<Process> ownProcess(int32_t pid);
    // The table another living process published; none when there is none or it cannot be read
    // (logged).
    static std::optional<PublishedApplicationStates> published();
    // Forgets every process and monitor, and the published table when this process published
    // it; also run by the test reset.
    static void reset();
};

// The report dictionary of a process as monitors receive it.
plist::Value makeReport(const Process& process);

// The property-list form: {"publisher": integer, "generation": integer, "sequence": integer,
// "processes": [{"pid": integer, "bundleIdentifier": text (optional), "state": integer,
// "bundleInfo": dictionary (optional)}]}. Reading refuses, with the reason, what is not of this
// form: a pid outside 0..2^31-1 or given twice, a value of another type, more than
// kApplicationStatesMaxProcesses processes.
plist::Value applicationStatesToValue(const PublishedApplicationStates& states);
Result<PublishedApplicationStates> applicationStatesFromValue(const plist::Value& value);
// The published file's bytes (any property-list encoding).
Result<PublishedApplicationStates> applicationStatesFromBytes(std::span<const uint8_t> bytes);

// One change as it is posted: who published it, its place in the publisher's order and the report.
struct PostedApplicationStateChange {
    int32_t publisher = 0;
    int64_t generation = 0;
    int64_t sequence = 0;
    plist::Value report;  // as makeReport gives it
};
plist::Value applicationStateChangeToValue(const PostedApplicationStateChange& change);
// Refuses, with the reason, a post of another form; the report is rebuilt from what it names.
Result<PostedApplicationStateChange> applicationStateChangeFromValue(const plist::Value& value);

}  // namespace kestros::scene
