#pragma once

// The state machine of one diagnostics session on this device: it enrols the device, sends its
// profile, then polls the server without end, carrying out each command the server answers with
// when the client state allows it, and waiting between polls. The loop runs on a thread of the
// global default-priority queue and blocks there on every server request and wait. Test and
// upload completions and the unenrolment arrive on other threads: the fields they share with the
// loop are guarded by one lock, never held across a call out.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "PeltoDiagnostics/Session/DADeviceProtocol.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/plist/Value.h"

namespace diagnostics {

class DACommandResponse;
class DAClientStatus;
class DAErrorStatus;

// The client state; it travels to the server as text (statusToString).
enum DAClientState : int64_t {
    DAClientStateFailed = -1,
    DAClientStateEnded = 0,
    DAClientStateInitial = 2,
    DAClientStateIdle = 4,
    DAClientStateUIUpdateCompleted = 5,
    DAClientStateTestInProgress = 6,
    DAClientStateTestCompleted = 7,
    DAClientStateSendResultsInProgress = 9,
    DAClientStateSendResultsCompleted = 10,
    DAClientStatePaused = 11,
    DAClientStateReset = 12,
    DAClientStateUnenroll = 13,
    DAClientStateSendPropertiesCompleted = 14,
    DAClientStateSessionSettingsUpdateCompleted = 15,
};

// The server's command (serverCommandFromString: exact, case-sensitive; anything else is None).
enum DAServerCommand : int64_t {
    DAServerCommandError = -1,
    DAServerCommandNone = 0,
    DAServerCommandIdle = 1,
    DAServerCommandUpdateUI = 2,
    DAServerCommandStartNewTest = 3,
    DAServerCommandSendTestResults = 4,
    DAServerCommandPause = 5,
    DAServerCommandResume = 6,
    DAServerCommandContinue = 7,
    DAServerCommandAbort = 8,
    DAServerCommandArchive = 9,
    DAServerCommandExit = 10,
    DAServerCommandSendProperties = 11,
    DAServerCommandUpdateSessionSettings = 12,
};

// The server requests the coordinator makes. The program uses the shared connection manager's
// (DACoordinatorConnectionRequests); a test may give the coordinator its own.
class DACoordinatorRequests {
public:
    virtual ~DACoordinatorRequests() = default;
    virtual bool postProfile(const kestros::plist::Value& profile, const std::optional<std::string>& sessionID) = 0;
    // Blocks until the server answered; none when there is no usable answer.
    virtual std::shared_ptr<DACommandResponse> postClientStatus(const std::shared_ptr<DAClientStatus>& status,
                                                                const std::optional<std::string>& sessionID) = 0;
    virtual bool postTestResults(const DATestResultPtr& results, const std::optional<std::string>& sessionID) = 0;
    // Answers through the completion, on any thread.
    virtual void postFilePath(const std::string& path, const std::string& fileSequence, const std::string& totalFiles,
                              const kestros::plist::Value& testID, const std::string& dataID,
                              const std::optional<std::string>& sessionID, std::function<void(bool)> completion) = 0;
};
// The requests through DAConnectionManager sharedInstance.
std::shared_ptr<DACoordinatorRequests> DACoordinatorConnectionRequests();

class DACoordinator : public std::enable_shared_from_this<DACoordinator> {
public:
    // State 2, not unenrolled; requests null = the shared connection manager's.
    static std::shared_ptr<DACoordinator> create(std::weak_ptr<DACoordinatorDelegate> delegate,
                                                 std::shared_ptr<DACoordinatorRequests> requests = nullptr);
    ~DACoordinator();

    std::shared_ptr<DACoordinatorDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DACoordinatorDelegate> delegate) { delegate_ = std::move(delegate); }

    // Starts the session on the global default-priority queue and returns at once.
    void startRunLoop();
    // The session itself (enrol, profile, the loop) on the calling thread; startRunLoop's block.
    void runSession();
    // Asks the loop to end; the completion runs once, when the loop has ended (or at once when
    // no loop is running).
    void endRunLoopWithCompletion(std::function<void()> completion);

    // One poll; never null.
    std::shared_ptr<DACommandResponse> getNextCommand();
    // Sends the device profile; state 4 or -1.
    void profile();
    void backoffAndInterruptible(bool interruptible);
    void handleErrorWithCritialError(bool critical);

    // The command handlers; data is the command's "data" (null when it had none).
    void idleWithData(const kestros::plist::Value& data);
    void updateUIWithData(const kestros::plist::Value& data, const kestros::plist::Value& progress);
    void startNewTest(const kestros::plist::Value& testID, const kestros::plist::Value& data);
    void sendTestResultsWithData(const kestros::plist::Value& data);
    void pauseWithData(const kestros::plist::Value& data);
    void resumeWithData(const kestros::plist::Value& data);
    void continueWithData(const kestros::plist::Value& data);
    void abortWithData(const kestros::plist::Value& data);
    void archiveWithData(const kestros::plist::Value& data);
    void errorWithData(const kestros::plist::Value& data);
    void sendPropertiesWithPropertyItems(const kestros::plist::Value& data);
    void updateSessionSettingsWithData(const kestros::plist::Value& data);
    // Sends currentTestResults: its results file when it has one, else the result JSON.
    void sendTestResultsWithResponse(std::function<void(bool)> completion);

    bool isStateIdle() const;
    static std::string statusToString(int64_t state);
    static int64_t serverCommandFromString(const std::optional<std::string>& text);
    // The session identifier as logged: a short prefix, never the whole credential.
    static std::string loggableSessionID(const std::optional<std::string>& sessionID);

    int64_t state() const;
    void setState(int64_t state);
    int64_t retries() const;
    int64_t fibonacciCounter() const;
    bool unenrolled() const;
    bool devicesSendingFiles() const;
    bool interruptibleState() const;
    std::optional<std::string> sessionId() const;
    DATestResultPtr currentTestResults() const;
    // True once the completion of the current StartNewTest's test has stored its result.
    bool testCompleted() const;
    // True while the loop runs (between startRunLoop's block starting and the loop ending).
    bool isRunning() const;
    // True while the loop waits (a 5 s wait or a back-off), for whoever drives the clock.
    bool isWaiting() const { return waiting_.load() > 0; }
    // The deadline (monotonic ns of the process clock) of the latest wait, fixed before
    // isWaiting() says so: a clock driver moves the clock up to it and no further.
    int64_t waitDeadline() const { return waitDeadline_.load(); }

private:
    DACoordinator(std::weak_ptr<DACoordinatorDelegate> delegate, std::shared_ptr<DACoordinatorRequests> requests);
    void runLoop();
    void loopEnded();
    bool waitOn(const std::shared_ptr<kestros::dispatch::Semaphore>& semaphore, double seconds);
    void signalBackoffTimer();
    std::string logID() const;

    std::weak_ptr<DACoordinatorDelegate> delegate_;
    std::shared_ptr<DACoordinatorRequests> requests_;

    mutable std::mutex mutex_;
    int64_t state_ = DAClientStateInitial;
    kestros::plist::Value data_;  // null when none
    std::shared_ptr<DAErrorStatus> errorStatus_;
    int64_t retries_ = 0;
    int64_t fibonacciCounter_ = 0;
    std::shared_ptr<kestros::dispatch::Semaphore> backoffTimer_;
    bool interruptibleState_ = false;
    bool unenrolled_ = false;
    bool devicesSendingFiles_ = false;
    bool sendFailed_ = false;
    std::function<void()> endClientStatusLoopCompletion_;
    DATestResultPtr currentTestResults_;
    bool testCompleted_ = false;
    std::optional<std::string> sessionId_;
    bool running_ = false;
    std::atomic<int> waiting_{0};
    std::atomic<int64_t> waitDeadline_{0};
    // Which StartNewTest a completion belongs to: a late one of an earlier test is dropped.
    uint64_t testGeneration_ = 0;
};
using DACoordinatorPtr = std::shared_ptr<DACoordinator>;

}  // namespace diagnostics
