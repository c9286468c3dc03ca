#pragma once

// The scene server's process manager: the application processes it launched, by bundle identifier
// and by pid, their state (running in front or behind, suspended) and how each ended. A real
// process has finished launching when it writes to the descriptor named by
// KESTROS_LAUNCH_READY_FD; one that ends before that failed to launch. Processes
// are real child processes (posix_spawn, reaped by a watcher thread) or, for unit tests, simulated
// ones that a test ends with simulateExit(). Every observer call comes on the main queue.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <chrono>
#include <vector>

namespace kestros::scene {

// Why the system ended a process (numbers as the scene server's termination reasons).
enum TerminationReason : int64_t {
    kTerminationReasonNone = 0,
    kTerminationReasonUserInitiated = 1,
    kTerminationReasonLaunchTest = 2,
    kTerminationReasonResumeTest = 3,
    kTerminationReasonInstall = 4,
    kTerminationReasonWatchdog = 5,
    kTerminationReasonMemory = 6,
    kTerminationReasonLanguageChange = 7,
    kTerminationReasonShutdown = 8,
    kTerminationReasonAssertion = 9,
    kTerminationReasonUnknown = 255,
};
const char* terminationReasonDescription(int64_t reason);
// Reasons the system asks for in an orderly way (as against a watchdog or memory kill).
bool isGracefulTerminationReason(int64_t reason);

// How a process ended.
struct ExitContext {
    enum Flags : uint32_t {
        kExitedVoluntarily = 1,  // exit() of its own
        kTerminatedBySystem = 2, // the system killed it (with terminationReason)
        kCrashed = 4,            // ended by a signal it did not ask for
        kMemoryKill = 8,         // killed for memory pressure
    };
    uint32_t flags = 0;
    int64_t terminationReason = kTerminationReasonNone;
    int exitStatus = 0;  // exit() status
    int signal = 0;      // terminating signal
    bool launchFailed = false;  // ended before it finished launching
    std::string description;
    bool crashed() const { return flags & kCrashed; }
    bool wasMemoryKill() const { return flags & kMemoryKill; }
    bool terminatedBySystem() const { return flags & kTerminatedBySystem; }
    bool exitedVoluntarily() const { return flags & kExitedVoluntarily; }
    bool isGracefulTermination() const { return terminatedBySystem() && isGracefulTerminationReason(terminationReason); }
};

// What a launch asks of the process.
struct ExecutionContext {
    std::string executablePath;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string standardOutPath, standardErrorPath;
    bool waitForDebugger = false;
    bool disableASLR = false;
    double watchdogExtension = 0;
    bool foreground = true;  // launch intent
};

enum class ProcessTaskState { NotRunning, Running, Suspended };

class ProcessManager;

class ApplicationProcess : public std::enable_shared_from_this<ApplicationProcess> {
public:
    ApplicationProcess(std::string bundleIdentifier, int32_t pid, bool simulated)
        : bundleIdentifier_(std::move(bundleIdentifier)), pid_(pid), simulated_(simulated) {}
    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    int32_t pid() const { return pid_; }
    // When the process started (clock ticks after boot, as its stat line says), taken while the
    // pid was still this process's own child: with the pid it names the process, not a later one
    // given the same pid. 0 for a simulated process or when it could not be read.
    uint64_t startTime() const { return startTime_; }
    bool isSimulated() const { return simulated_; }
    ProcessTaskState taskState() const { return taskState_; }
    bool isRunning() const { return taskState_ != ProcessTaskState::NotRunning; }
    bool isForeground() const { return foreground_; }
    bool isPendingExit() const { return pendingExit_; }
    bool hasFinishedLaunching() const { return launched_; }
    bool isBeingDebugged() const { return beingDebugged_; }
    bool hasExternalAccessoryConnection() const { return eaConnected_; }
    const std::optional<ExitContext>& exitContext() const { return exit_; }
    const ExecutionContext& executionContext() const { return context_; }

    void setBeingDebugged(bool v) { beingDebugged_ = v; }
    void setExternalAccessoryConnection(bool v) { eaConnected_ = v; }

    // Fields the manager keeps.
    ExecutionContext context_;
    ProcessTaskState taskState_ = ProcessTaskState::Running;
    bool foreground_ = false;
    bool pendingExit_ = false;
    bool launched_ = false;
    bool beingDebugged_ = false;
    bool eaConnected_ = false;
    int64_t requestedReason_ = kTerminationReasonNone;
    bool requestedKill_ = false;
    std::optional<ExitContext> exit_;
    uint64_t startTime_ = 0;

private:
    std::string bundleIdentifier_;
    int32_t pid_;
    bool simulated_;
};
using ApplicationProcessPtr = std::shared_ptr<ApplicationProcess>;

class ProcessManagerObserver {
public:
    virtual ~ProcessManagerObserver() = default;
    virtual void processManagerWillLaunchProcess(const ApplicationProcessPtr&) {}
    virtual void processManagerDidAddProcess(const ApplicationProcessPtr&) {}
    // The process finished launching (a real one says so on its launch-ready descriptor).
    virtual void processDidFinishLaunching(const ApplicationProcessPtr&) {}
    virtual void processStateDidChange(const ApplicationProcessPtr&) {}
    virtual void processDidExit(const ApplicationProcessPtr&, const ExitContext&) {}
    virtual void processManagerDidRemoveProcess(const ApplicationProcessPtr&) {}
    // A debugger attached to or detached from the process (told on the caller's queue).
    virtual void processDebuggingStateDidChange(const ApplicationProcessPtr&) {}
};

class ProcessManager {
public:
    static ProcessManager& sharedInstance();

    // Real child processes (the default) or simulated ones.
    void setSimulated(bool simulated) { simulated_ = simulated; }
    bool isSimulated() const { return simulated_; }

    void addObserver(const std::shared_ptr<ProcessManagerObserver>& observer);
    void removeObserver(const ProcessManagerObserver* observer);

    // Launches the application (or answers its live process). Error text in *error on failure.
    ApplicationProcessPtr createApplicationProcess(const std::string& bundleIdentifier, const ExecutionContext& context,
                                                   std::string* error = nullptr);
    ApplicationProcessPtr applicationProcessForBundleIdentifier(const std::string& bundleIdentifier) const;
    ApplicationProcessPtr processForPID(int32_t pid) const;
    std::vector<ApplicationProcessPtr> allApplicationProcesses() const;

    // Moves a process between foreground and background; suspends and resumes it (SIGSTOP/SIGCONT).
    void setForeground(const ApplicationProcessPtr& process, bool foreground);
    void suspend(const ApplicationProcessPtr& process);
    void resume(const ApplicationProcessPtr& process);
    // Ends the process (SIGKILL); its exit context carries the reason.
    void killProcess(const ApplicationProcessPtr& process, int64_t reason, const std::string& description);
    // Marks a debugger attached or detached; observers hear of a change.
    void setBeingDebugged(const ApplicationProcessPtr& process, bool debugged);

    bool systemApplicationIsBeingDebugged() const { return systemDebugged_; }
    void setSystemApplicationIsBeingDebugged(bool v) { systemDebugged_ = v; }

    // Simulated processes: ends one as the context says (delivered on the main queue).
    void simulateExit(int32_t pid, ExitContext context);
    // Real processes: waits (bounded) until the watcher has seen n more exits than so far, so that
    // a test can then drain the main queue. False on time-out.
    bool waitForExits(size_t count, std::chrono::milliseconds timeout);
    size_t exitsSeen() const;
    // The same for processes that finished launching.
    bool waitForLaunches(size_t count, std::chrono::milliseconds timeout);

    void reset_();

private:
    void exited_(int32_t pid, int status, uint64_t generation);
    void launched_(int32_t pid, uint64_t generation);
    void deliverExit_(const ApplicationProcessPtr& p, ExitContext context);
    std::vector<std::shared_ptr<ProcessManagerObserver>> observers_();

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::map<int32_t, ApplicationProcessPtr> byPid_;
    std::vector<int32_t> order_;
    std::vector<std::weak_ptr<ProcessManagerObserver>> observerList_;
    bool simulated_ = false;
    bool systemDebugged_ = false;
    int32_t nextSimulatedPid_ = 40000;
    size_t exitsSeen_ = 0;
    size_t launchesSeen_ = 0;
    uint64_t generation_ = 0;
};

}  // namespace kestros::scene
