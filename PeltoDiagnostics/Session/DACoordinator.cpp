/*
 * Runs one diagnostics session as a poll loop. startRunLoop queues runSession, which enrols, sends
 * the profile and enters runLoop; a pass there reports the client state through getNextCommand,
 * maps the answer to a command number and hands it to a handler, whose resulting state_ goes out
 * with the next poll. A command that does not fit the state goes to handleErrorWithCritialError,
 * which ends the session when refusals pile up. Test and upload completions leave their outcome in
 * shared fields and signal a semaphore, while the loop itself moves the state on. The accessors
 * take mutex_ themselves, and it is not recursive, so none may be called with it held.
 */
#include "PeltoDiagnostics/Session/DACoordinator.h"

#include <utility>

#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Scheduler.h"

namespace diagnostics {

using kestros::plist::Value;

namespace {

// Only a prefix of the session identifier reaches the log: the whole text is the session's
// credential on asset downloads and result uploads.
constexpr size_t kLoggedSessionIDCharacters = 8;

// The error status of a result that did not reach the server.
constexpr int64_t kDAResultNotSentCode = -1;
constexpr char kDAResultNotSentReason[] = "The test result could not be sent.";

// The cast is spelled out because chrono does not turn a floating-point count into an integer one
// implicitly. waitOn names its parameter s in this file, since a parameter called seconds would
// hide this function.
kestros::dispatch::Duration seconds(double s) {
    return std::chrono::duration_cast<kestros::dispatch::Duration>(std::chrono::duration<double>(s));
}

// Builds an answer in the same dictionary form as one from the server, so runLoop needs no
// separate path for it. getNextCommand uses it for "Exit" with progress -1 after an unenrolment,
// and for "None" without a progress entry when there was no usable answer.
std::shared_ptr<DACommandResponse> madeUpCommand(const char* command, std::optional<int64_t> progress) {
    std::vector<kestros::plist::Entry> entries;
    entries.emplace_back("command", Value(command));
    if (progress) entries.emplace_back("progress", Value(*progress));
    return std::make_shared<DACommandResponse>(Value::dictionary(std::move(entries)));
}

}  // namespace

std::shared_ptr<DACoordinator> DACoordinator::create(std::weak_ptr<DACoordinatorDelegate> delegate,
                                                     std::shared_ptr<DACoordinatorRequests> requests) {
    // The constructor is private, so make_shared cannot reach it. The object has to be owned by a
    // shared_ptr from the start, because startRunLoop calls shared_from_this and the completions
    // hold weak_from_this.
    return std::shared_ptr<DACoordinator>(new DACoordinator(std::move(delegate), std::move(requests)));
}

DACoordinator::DACoordinator(std::weak_ptr<DACoordinatorDelegate> delegate, std::shared_ptr<DACoordinatorRequests> requests)
    : delegate_(std::move(delegate)), requests_(requests ? std::move(requests) : DACoordinatorConnectionRequests()) {}

DACoordinator::~DACoordinator() = default;

// Takes no lock, so endRunLoopWithCompletion can call it with mutex_ held, where logID would
// deadlock. With the limit of 8, the 12-character "abcdefgh1234" becomes "abcdefgh...", and a
// session that has not enrolled reads "(null)".
std::string DACoordinator::loggableSessionID(const std::optional<std::string>& sessionID) {
    if (!sessionID) return "(null)";
    if (sessionID->size() <= kLoggedSessionIDCharacters) return *sessionID;
    return sessionID->substr(0, kLoggedSessionIDCharacters) + "...";
}

std::string DACoordinator::logID() const {
    std::lock_guard lock(mutex_);
    return loggableSessionID(sessionId_);
}

// Failed and Reset share the text "Reset", so the text alone does not tell them apart. Ended and
// Initial have no case of their own and come out as "unknown".
std::string DACoordinator::statusToString(int64_t state) {
    switch (state) {
        case DAClientStateFailed: return "Reset";
        case DAClientStateIdle: return "Idle";
        case DAClientStateUIUpdateCompleted: return "UIUpdateCompleted";
        case DAClientStateTestInProgress: return "TestInProgress";
        case DAClientStateTestCompleted: return "TestCompleted";
        case DAClientStateSendResultsInProgress: return "SendResultsInProgress";
        case DAClientStateSendResultsCompleted: return "SendResultsCompleted";
        case DAClientStatePaused: return "Paused";
        case DAClientStateReset: return "Reset";
        case DAClientStateUnenroll: return "Unenroll";
        case DAClientStateSendPropertiesCompleted: return "SendPropertiesCompleted";
        case DAClientStateSessionSettingsUpdateCompleted: return "SessionSettingsUpdateCompleted";
        default: return "unknown";
    }
}

// A missing text and an unlisted one both give None, which runLoop counts as an error rather than
// ignoring. "idle", for example, does not match "Idle" and so uses up one retry.
int64_t DACoordinator::serverCommandFromString(const std::optional<std::string>& text) {
    if (!text) return DAServerCommandNone;
    static const std::pair<const char*, int64_t> kCommands[] = {
        {"Error", DAServerCommandError},
        {"None", DAServerCommandNone},
        {"Idle", DAServerCommandIdle},
        {"UpdateUI", DAServerCommandUpdateUI},
        {"StartNewTest", DAServerCommandStartNewTest},
        {"SendTestResults", DAServerCommandSendTestResults},
        {"Pause", DAServerCommandPause},
        {"Resume", DAServerCommandResume},
        {"Continue", DAServerCommandContinue},
        {"Abort", DAServerCommandAbort},
        {"Archive", DAServerCommandArchive},
        {"Exit", DAServerCommandExit},
        {"SendProperties", DAServerCommandSendProperties},
        {"UpdateSessionSettings", DAServerCommandUpdateSessionSettings},
    };
    for (const auto& [name, value] : kCommands)
        if (*text == name) return value;
    return DAServerCommandNone;
}

int64_t DACoordinator::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}
// Handlers read the state under one lock and write it under a later one. That works because
// neither the completions nor endRunLoopWithCompletion write state_: an unenrolment only sets
// unenrolled_, and runLoop turns that into the state.
void DACoordinator::setState(int64_t state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}
int64_t DACoordinator::retries() const {
    std::lock_guard lock(mutex_);
    return retries_;
}
int64_t DACoordinator::fibonacciCounter() const {
    std::lock_guard lock(mutex_);
    return fibonacciCounter_;
}
bool DACoordinator::unenrolled() const {
    std::lock_guard lock(mutex_);
    return unenrolled_;
}
bool DACoordinator::devicesSendingFiles() const {
    std::lock_guard lock(mutex_);
    return devicesSendingFiles_;
}
bool DACoordinator::interruptibleState() const {
    std::lock_guard lock(mutex_);
    return interruptibleState_;
}
std::optional<std::string> DACoordinator::sessionId() const {
    std::lock_guard lock(mutex_);
    return sessionId_;
}
DATestResultPtr DACoordinator::currentTestResults() const {
    std::lock_guard lock(mutex_);
    return currentTestResults_;
}
bool DACoordinator::testCompleted() const {
    std::lock_guard lock(mutex_);
    return testCompleted_;
}
bool DACoordinator::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

// Idle here means ready for new work, which covers five states. Reset is not one of them, so after
// a reset UpdateUI, StartNewTest and SendProperties are refused until an Idle command has been
// accepted.
bool DACoordinator::isStateIdle() const {
    const int64_t s = state();
    return s == DAClientStateIdle || s == DAClientStateUIUpdateCompleted || s == DAClientStateSendResultsCompleted ||
           s == DAClientStateSendPropertiesCompleted || s == DAClientStateSessionSettingsUpdateCompleted;
}

void DACoordinator::startRunLoop() {
    {
        std::lock_guard lock(mutex_);
        // Set before the block is queued: an unenrolment that comes before the block starts then
        // sees a running loop and leaves its completion for that loop, instead of running it ahead
        // of a session that is still to come.
        running_ = true;
    }
    // The block owns a reference, so the coordinator lives until its session has returned even if
    // its owner lets go of it.
    auto self = shared_from_this();
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::Default)->async([self] { self->runSession(); });
}

// Each way out of this method passes through loopEnded, which a new early return must do too:
// otherwise running_ stays true and an unenrolment waits for a loop that is gone. The number given
// to goToFailure tells the stage: 0 for enrolment, 1 for the profile, 2 for an error inside the
// loop.
void DACoordinator::runSession() {
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    // The session holds this worker for its whole life, blocked on requests and waits.
    kestros::dispatch::BlockingScope blocking;
    auto d = delegate();
    std::optional<std::string> session = d ? d->enroll() : std::nullopt;
    {
        std::lock_guard lock(mutex_);
        sessionId_ = session;
    }
    if (!session) {
        if (d) d->goToFailure(0);
        loopEnded();
        return;
    }
    profile();
    if (state() != DAClientStateIdle) {
        loopEnded();
        return;
    }
    runLoop();
    loopEnded();
}

// Makes a single attempt. A missing delegate, a missing profile and a refused request all end in
// Failed, and runSession reads that state to decide whether to enter the loop.
void DACoordinator::profile() {
    auto d = delegate();
    std::optional<Value> profile = d ? d->profile() : std::nullopt;
    if (profile && requests_->postProfile(*profile, sessionId())) {
        setState(DAClientStateIdle);
        return;
    }
    DALog(kDALogError, "[ERROR] Could not profile devices");
    setState(DAClientStateFailed);
    if (d) d->goToFailure(1);
}

void DACoordinator::runLoop() {
    do {
        {
            std::lock_guard lock(mutex_);
            // An unenrolment is picked up only here, between two commands. One that arrives during
            // a poll lets that answer be carried out first; the next pass then reports "Unenroll"
            // and leaves through the made-up Exit.
            if (unenrolled_) state_ = DAClientStateUnenroll;
        }
        auto command = getNextCommand();
        // Only this loop moves the state to Unenroll, and in it every answer is the made-up Exit.
        const bool madeUp = state() == DAClientStateUnenroll;
        const Value progress = command->progress() ? *command->progress() : Value();
        const Value data = command->data() ? *command->data() : Value();
        if (auto d = delegate()) d->goToSetProgress(progress);
        const int64_t value = serverCommandFromString(command->command());
        // Continue is handled ahead of the others so that it leaves the back-off count running,
        // while any other command starts it again from 0. In a do-while, continue jumps to the
        // condition, so a Failed state set by continueWithData still ends the loop.
        if (value == DAServerCommandContinue) {
            continueWithData(data);
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            if (fibonacciCounter_ >= 1) fibonacciCounter_ = 0;
        }
        switch (value) {
            case DAServerCommandError:
                errorWithData(data);
                // errorWithData and archiveWithData leave the state at Ended, which the loop
                // condition does not test, so both cases have to return by themselves.
                return;
            case DAServerCommandNone:
                handleErrorWithCritialError(false);
                break;
            case DAServerCommandIdle:
                idleWithData(data);
                break;
            case DAServerCommandUpdateUI:
                updateUIWithData(data, progress);
                break;
            case DAServerCommandStartNewTest:
                startNewTest(command->testId() ? *command->testId() : Value(), data);
                break;
            case DAServerCommandSendTestResults:
                sendTestResultsWithData(data);
                break;
            case DAServerCommandPause:
                pauseWithData(data);
                break;
            case DAServerCommandResume:
                resumeWithData(data);
                break;
            case DAServerCommandAbort:
                abortWithData(data);
                break;
            case DAServerCommandArchive:
                archiveWithData(data);
                return;
            case DAServerCommandExit: {
                std::function<void()> completion;
                bool unenrolling = false;
                {
                    std::lock_guard lock(mutex_);
                    // Taken out under the lock and called outside it, so the completion may call
                    // back into the coordinator. The field is left empty, and loopEnded then finds
                    // nothing to call a second time.
                    completion = std::exchange(endClientStatusLoopCompletion_, nullptr);
                    unenrolling = unenrolled_;
                }
                if (completion) completion();
                // The server's own exit request ends the app; the Exit made up after an
                // unenrolment, or one that arrives while an unenrolment is pending, only ends the
                // loop (the unenrolment's completion does the rest).
                if (!madeUp && !unenrolling) {
                    if (auto d = delegate()) d->goToExit();
                }
                return;
            }
            case DAServerCommandSendProperties:
                sendPropertiesWithPropertyItems(data);
                break;
            case DAServerCommandUpdateSessionSettings:
                updateSessionSettingsWithData(data);
                break;
            default:
                break;
        }
    } while (state() != DAClientStateFailed);
}

void DACoordinator::loopEnded() {
    std::function<void()> completion;
    {
        std::lock_guard lock(mutex_);
        // Cleared under the same lock that takes the completion. An unenrolment therefore either
        // saw running_ as true and left its completion to be found here, or sees it as false and
        // runs the completion itself; none is lost between the two.
        running_ = false;
        // An unenrolment that came while the loop ended another way still hears the end once.
        if (unenrolled_) completion = std::exchange(endClientStatusLoopCompletion_, nullptr);
    }
    if (completion) completion();
}

std::shared_ptr<DACommandResponse> DACoordinator::getNextCommand() {
    auto d = delegate();
    auto status = std::make_shared<DAClientStatus>();
    status->clientStatus = statusToString(state());
    if (d) {
        // A numeric test identifier is sent as its decimal text and a string as it stands; for a
        // value of another kind currentTest is not set.
        const Value id = d->currentTestID();
        if (id.isNumber()) status->currentTest = std::to_string(id.asInt64());
        else if (id.isString()) status->currentTest = id.stringValue();
        status->progress = Value(d->testProgress());
    }
    std::optional<std::string> session;
    {
        std::lock_guard lock(mutex_);
        // The error status and the data are moved out of the fields, so what a handler or a failed
        // upload left behind goes into one status and is not repeated in the next.
        status->errorStatus = std::exchange(errorStatus_, nullptr);
        if (!data_.isNull()) status->data = std::exchange(data_, Value());
        session = sessionId_;
    }
    auto response = requests_->postClientStatus(status, session);
    // The status is posted even when unenrolling, so that the server can hear of it, but the
    // answer is ignored. The check comes before the null check: a failed request must still give
    // Exit here, not None.
    if (state() == DAClientStateUnenroll) return madeUpCommand("Exit", -1);
    if (!response) {
        DALog(kDALogError, "[ERROR] Unknown client status response");
        return madeUpCommand("None", std::nullopt);
    }
    return response;
}

// Blocks the calling thread and returns true when the semaphore was signalled, false when the time
// ran out; startNewTest and sendTestResultsWithData choose the next state by this. The wait is
// held to one absolute point on the monotonic clock: a wait of 5 ends 5,000,000,000 ns after the
// reading taken here.
bool DACoordinator::waitOn(const std::shared_ptr<kestros::dispatch::Semaphore>& semaphore, double s) {
    // The deadline is fixed before isWaiting() says so: whoever moves the clock on seeing it must
    // not move it under a wait that has not yet read it.
    const int64_t deadline = kestros::time::monotonicNanoseconds() +
                             std::chrono::duration_cast<kestros::time::Duration>(seconds(s)).count();
    waitDeadline_ = deadline;
    ++waiting_;
    const bool signalled = semaphore->waitUntil(deadline);
    --waiting_;
    return signalled;
}

// Wakes the loop from a back-off when a test or an upload finishes. The pointer is copied under
// the lock because the loop replaces it at each back-off, and it is null until the first one.
void DACoordinator::signalBackoffTimer() {
    std::shared_ptr<kestros::dispatch::Semaphore> timer;
    {
        std::lock_guard lock(mutex_);
        timer = backoffTimer_;
    }
    if (timer) timer->signal();
}

// Waits between polls. A wait that is not interruptible lasts 1 s whatever the count; an
// interruptible one follows the count, so counts 1 to 7 give 1, 1, 2, 3, 5, 8 and 13 s, and 13 s
// from there on. The flag also tells endRunLoopWithCompletion how to end the wait: by cancelling
// the test when it is set, by signalling the timer when it is not.
void DACoordinator::backoffAndInterruptible(bool interruptible) {
    // A new semaphore for each wait, so a late signal meant for an earlier wait stays with the old
    // object and cannot shorten this one.
    auto timer = std::make_shared<kestros::dispatch::Semaphore>(0);
    int64_t n;
    {
        std::lock_guard lock(mutex_);
        interruptibleState_ = interruptible;
        backoffTimer_ = timer;
        if (fibonacciCounter_ == 0) fibonacciCounter_ = 1;
        n = fibonacciCounter_;
    }
    double wait = 1;
    if (interruptible) {
        static const double kFibonacci[] = {1, 1, 2, 3, 5, 8};
        wait = n <= 6 ? kFibonacci[n - 1] : 13;
    }
    waitOn(timer, wait);
    std::lock_guard lock(mutex_);
    interruptibleState_ = false;
    fibonacciCounter_ = n + 1;
}

// Counts refused commands and missing answers. Three None answers in a row, starting from 0, go
// like this: the count becomes 1 and the state stays; the count becomes 2 and the state becomes
// Reset; the state becomes Failed and runLoop stops. A critical error goes straight to the second
// step whatever the count. Accepting a command such as Idle, UpdateUI or Continue puts the count
// back to 0. The state in the log lines is the one before the change.
void DACoordinator::handleErrorWithCritialError(bool critical) {
    int64_t retries;
    int64_t state;
    {
        std::lock_guard lock(mutex_);
        retries = retries_;
        state = state_;
    }
    const std::string id = logID();
    if (retries == 0 && !critical) {
        {
            std::lock_guard lock(mutex_);
            retries_ = 1;
        }
        DALog(kDALogInfo, "[ERROR RETRY] ({}) state: {}", id, state);
    } else if (retries == 1 || critical) {
        {
            std::lock_guard lock(mutex_);
            retries_ = 2;
            state_ = DAClientStateReset;
        }
        DALog(kDALogInfo, "[ERROR RETRY] ({}) state: {}", id, state);
    } else {
        setState(DAClientStateFailed);
        if (auto d = delegate()) d->goToFailure(2);
        DALog(kDALogInfo, "[FINAL ERROR] ({}) state: {}", id, state);
    }
}

// The way out of Reset: it clears the retry count and returns the client to Idle. Idle itself is
// not among the accepted states, so a second Idle command in a row goes to the error count
// instead.
void DACoordinator::idleWithData(const Value&) {
    const int64_t s = state();
    if (s != DAClientStateUIUpdateCompleted && s != DAClientStateSendResultsCompleted && s != DAClientStateReset &&
        s != DAClientStateSendPropertiesCompleted) {
        handleErrorWithCritialError(false);
        return;
    }
    auto d = delegate();
    if (d) d->invalidateCurrentTest();
    {
        // A test that outlived its turn can no longer hand in a result.
        std::lock_guard lock(mutex_);
        ++testGeneration_;
    }
    DALog(kDALogInfo, "[IDLE] ({})", logID());
    {
        std::lock_guard lock(mutex_);
        retries_ = 0;
    }
    if (d) d->goToWaiting();
    setState(DAClientStateIdle);
    // Paces the polling by 1 s. The state is set before the wait, and as the wait is not
    // interruptible, an unenrolment cuts it short through the timer.
    backoffAndInterruptible(false);
}

void DACoordinator::updateUIWithData(const Value& data, const Value& progress) {
    if (!isStateIdle()) {
        handleErrorWithCritialError(false);
        return;
    }
    DALog(kDALogInfo, "[UPDATE UI] ({})", logID());
    if (auto d = delegate()) d->goToUIUpdate(data, progress);
    std::lock_guard lock(mutex_);
    retries_ = 0;
    state_ = DAClientStateUIUpdateCompleted;
}

// Starts the test and gives it 5 s to finish. In time, the state becomes TestCompleted and the
// next poll follows at once. Otherwise it becomes TestInProgress and the loop backs off; the test
// runs on, and a later Continue notices its end.
void DACoordinator::startNewTest(const Value& testID, const Value& data) {
    if (!isStateIdle()) {
        handleErrorWithCritialError(false);
        return;
    }
    DALog(kDALogInfo, "[START NEW TEST] ({})", logID());
    auto finished = std::make_shared<kestros::dispatch::Semaphore>(0);
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = ++testGeneration_;
        // The result and the finish of the test before are not this test's.
        currentTestResults_.reset();
        testCompleted_ = false;
    }
    std::weak_ptr<DACoordinator> weak = weak_from_this();
    // The weak pointer keeps a long test from holding the coordinator alive. The semaphore is
    // captured as a shared pointer because the completion may run long after this method has given
    // up waiting and returned.
    DATestCompletion completion = [weak, finished, generation](DATestResultPtr result) {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            // If the test started as generation 3 and an Idle command has since raised the number
            // to 4, its late completion compares 3 with 4 and leaves without storing a result or
            // waking anyone.
            if (generation != self->testGeneration_) return;
            self->currentTestResults_ = std::move(result);
            self->testCompleted_ = true;
        }
        // Signalled after the result is stored, so that the loop finds it there as soon as it
        // wakes. The second signal serves a test that finishes after the 5 s, when the loop may be
        // in its back-off.
        finished->signal();
        self->signalBackoffTimer();
    };
    auto d = delegate();
    const bool started = d && d->startTest(testID, data, std::move(completion));
    if (!started) {
        // A test that did not start is critical: the state goes directly to Reset with the count
        // at 2. An accepted Idle command clears that, whereas one more refused command ends the
        // session.
        handleErrorWithCritialError(true);
        return;
    }
    const bool inTime = waitOn(finished, 5);
    {
        std::lock_guard lock(mutex_);
        retries_ = 0;
        // A completion that lands just after the time ran out is not lost. The state then says
        // TestInProgress while testCompleted_ is already true, and the next Continue brings the
        // two together.
        state_ = inTime ? DAClientStateTestCompleted : DAClientStateTestInProgress;
    }
    if (!inTime) backoffAndInterruptible(true);
}

void DACoordinator::sendTestResultsWithData(const Value&) {
    if (state() != DAClientStateTestCompleted) {
        handleErrorWithCritialError(false);
        return;
    }
    DALog(kDALogInfo, "[SEND TEST RESULTS] ({})", logID());
    auto sent = std::make_shared<kestros::dispatch::Semaphore>(0);
    {
        std::lock_guard lock(mutex_);
        // Set before the sending starts, because the completion can run inside the call below and
        // clear it; setting it afterwards would leave the flag on with nothing being sent.
        devicesSendingFiles_ = true;
    }
    std::weak_ptr<DACoordinator> weak = weak_from_this();
    sendTestResultsWithResponse([weak, sent](bool success) {
        auto self = weak.lock();
        if (!self) return;
        if (!success) {
            DALog(kDALogWarning, "[FILE] Error sending file");
            // The server hears of the failure with the next poll instead of taking the result
            // for delivered.
            auto status = DAErrorStatus::errorStatusWithCode(kDAResultNotSentCode);
            status->setReason(std::string(kDAResultNotSentReason));
            // currentTestResults takes the lock itself, so it has to be called before the lock
            // below. That lock in turn ends with this branch, ahead of the one that clears
            // devicesSendingFiles_.
            if (auto results = self->currentTestResults(); results && results->testID())
                status->setDataValue("testId", Value(*results->testID()));
            std::lock_guard lock(self->mutex_);
            self->errorStatus_ = std::move(status);
        }
        {
            std::lock_guard lock(self->mutex_);
            self->devicesSendingFiles_ = false;
        }
        sent->signal();
        self->signalBackoffTimer();
    });
    const bool inTime = waitOn(sent, 5);
    {
        std::lock_guard lock(mutex_);
        retries_ = 0;
        // inTime says that the sending ended, not that it worked: a failed upload also leads to
        // SendResultsCompleted, and the server learns of the failure from errorStatus_ in the next
        // status.
        state_ = inTime ? DAClientStateSendResultsCompleted : DAClientStateSendResultsInProgress;
    }
    if (!inTime) backoffAndInterruptible(true);
}

// Without a file the completion runs on this thread before the method returns, after the request
// for the result has been answered. With a file, postFilePath takes the completion over and may
// call it later from another thread.
void DACoordinator::sendTestResultsWithResponse(std::function<void(bool)> completion) {
    auto results = currentTestResults();
    if (!results) {
        // Nothing to send is not a delivered result.
        DALog(kDALogError, "[SEND TEST RESULTS] ({}) no test result to send", logID());
        completion(false);
        return;
    }
    const auto session = sessionId();
    if (auto file = results->resultsFilename()) {
        const std::string path = *file;
        const auto slash = path.find_last_of('/');
        // The data identifier is the last part of the path: "/tmp/run/log.zip" gives "log.zip",
        // and a path without a slash is used whole.
        const std::string dataID = slash == std::string::npos ? path : path.substr(slash + 1);
        const Value testID = results->testID() ? Value(*results->testID()) : Value();
        requests_->postFilePath(path, "1", "1", testID, dataID, session, std::move(completion));
        return;
    }
    completion(requests_->postTestResults(results, session));
}

// The delegate is not told of the pause, so a running test is not stopped here and may finish
// meanwhile; resumeWithData checks for that.
void DACoordinator::pauseWithData(const Value&) {
    const int64_t s = state();
    if (s != DAClientStateTestInProgress && s != DAClientStateTestCompleted) {
        handleErrorWithCritialError(false);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        retries_ = 0;
        state_ = DAClientStatePaused;
    }
    backoffAndInterruptible(false);
    DALog(kDALogInfo, "[PAUSE] ({})", logID());
}

void DACoordinator::resumeWithData(const Value&) {
    if (state() != DAClientStatePaused) {
        handleErrorWithCritialError(false);
        return;
    }
    DALog(kDALogInfo, "[RESUME] ({})", logID());
    auto d = delegate();
    // Both conditions are needed, since the delegate can call the test finished before its
    // completion has stored the result. When either fails, the state remains Paused for the 1 s
    // wait and then becomes TestInProgress, from where Continue takes over.
    if (d && d->testHasFinished() && testCompleted()) {
        setState(DAClientStateTestCompleted);
    } else {
        backoffAndInterruptible(false);
        setState(DAClientStateTestInProgress);
    }
    std::lock_guard lock(mutex_);
    retries_ = 0;
}

// Keeps the session going while the server has nothing new to ask, and is where a test or an
// upload that outlasted its 5 s is found to be done. That moves the state on without a wait, so
// the next poll reports it directly; in the other accepted cases the loop waits 1 s. TestCompleted
// and Reset are among the states in which Continue is refused.
void DACoordinator::continueWithData(const Value&) {
    const int64_t s = state();
    switch (s) {
        case DAClientStateIdle:
        case DAClientStateUIUpdateCompleted:
        case DAClientStateTestInProgress:
        case DAClientStateSendResultsInProgress:
        case DAClientStateSendResultsCompleted:
        case DAClientStatePaused:
        case DAClientStateSendPropertiesCompleted:
        case DAClientStateSessionSettingsUpdateCompleted:
            break;
        default:
            handleErrorWithCritialError(false);
            return;
    }
    auto d = delegate();
    // The operation reads finished a moment before its completion hands in the result: the test
    // is completed only once this test's result is stored.
    if (s == DAClientStateTestInProgress && d && d->testHasFinished() && testCompleted()) {
        setState(DAClientStateTestCompleted);
    } else if (s == DAClientStateSendResultsInProgress && !devicesSendingFiles()) {
        setState(DAClientStateSendResultsCompleted);
    } else {
        backoffAndInterruptible(false);
    }
    {
        std::lock_guard lock(mutex_);
        retries_ = 0;
    }
    DALog(kDALogInfo, "[CONTINUE] ({})", logID());
}

void DACoordinator::abortWithData(const Value&) {
    if (state() != DAClientStateTestInProgress) {
        handleErrorWithCritialError(false);
        return;
    }
    DALog(kDALogInfo, "[ABORT] ({})", logID());
    if (auto d = delegate()) {
        d->cancelTest();
        d->goToWaiting();
    }
    setState(DAClientStateIdle);
}

// Accepted in any state. Ended, unlike Failed, marks a session closed by the server's command
// rather than by the error count.
void DACoordinator::archiveWithData(const Value&) {
    DALog(kDALogInfo, "[ARCHIVE] ({})", logID());
    if (auto d = delegate()) {
        d->cancelTest();
        d->goToArchived();
    }
    setState(DAClientStateEnded);
}

void DACoordinator::errorWithData(const Value&) {
    DALog(kDALogInfo, "[ERROR] ({})", logID());
    if (auto d = delegate()) d->goToFailure(2);
    setState(DAClientStateEnded);
}

// Turns the requested items into a filter from type to identifier: an item with type "A" and
// identifier "x" becomes the entry "A": "x". An item without a string type is skipped, and one
// without an identifier gets a null value.
void DACoordinator::sendPropertiesWithPropertyItems(const Value& data) {
    if (!isStateIdle()) {
        handleErrorWithCritialError(false);
        return;
    }
    const Value* items = data.isDictionary() ? data.get("propertyItems") : nullptr;
    if (!items || !items->isArray()) return;
    kestros::plist::Dictionary filter;
    for (const Value& item : items->elements()) {
        if (!item.isDictionary()) continue;
        const Value* type = item.get("type");
        if (!type || !type->isString()) continue;
        const Value* identifier = item.get("identifier");
        filter.set(type->stringValue(), identifier ? *identifier : Value());
    }
    auto d = delegate();
    const Value profile = d ? d->goToSendProperties(filter.freeze()) : Value::array({});
    // Taken only after the delegate has returned its answer. The properties, their status and the
    // new state then change together: a non-empty array is stored for the next poll with code 0,
    // while an empty one, as when there is no delegate, gives code -2 and leaves data_ alone.
    std::lock_guard lock(mutex_);
    if (profile.isArray() && profile.size() >= 1) {
        data_ = Value::dictionary({{"propertyItems", profile}});
        errorStatus_ = DASendPropertiesErrorStatus::errorStatusWithCode(0);
    } else {
        errorStatus_ = DASendPropertiesErrorStatus::errorStatusWithCode(-2);
    }
    state_ = DAClientStateSendPropertiesCompleted;
}

void DACoordinator::updateSessionSettingsWithData(const Value& data) {
    if (!data.isDictionary()) return;
    auto settings = DASessionSettings::sharedInstance();
    auto status = std::make_shared<DAUpdateSessionSettingsErrorStatus>();
    // Settings outside the bounds are not stored; the server hears of them through the status.
    if (auto code = settings->updateWithServerSettings(data)) status->setCode(*code);
    std::lock_guard lock(mutex_);
    errorStatus_ = std::move(status);
    // What goes back is the dictionary read from the settings after the update, not the server's
    // own data, so the server can compare the two even when its values were turned down.
    data_ = settings->dictionary();
    state_ = DAClientStateSessionSettingsUpdateCompleted;
}

// Callable from any thread, and ends in one of three ways. A repeated call runs its own completion
// at once; with no loop running, the completion runs here; with a loop running, it is left for the
// loop's end, and this method only tries to shorten the current wait.
void DACoordinator::endRunLoopWithCompletion(std::function<void()> completion) {
    bool already;
    bool interruptible = false;
    bool running = false;
    std::shared_ptr<kestros::dispatch::Semaphore> timer;
    std::string id;
    {
        // Test and set at once: of two unenrolments at the same moment exactly one is the first,
        // and the other's completion is never overwritten.
        std::lock_guard lock(mutex_);
        already = unenrolled_;
        if (!already) {
            unenrolled_ = true;
            endClientStatusLoopCompletion_ = std::move(completion);
            // Read under the same lock that sets unenrolled_, so these values belong to one
            // moment, and the cancelling and signalling below can be done with the lock released.
            interruptible = interruptibleState_;
            timer = backoffTimer_;
            running = running_;
        }
        id = loggableSessionID(sessionId_);
    }
    if (already) {
        DALog(kDALogError, "[ERROR] Attempted to unenroll a previously unenrolled device");
        if (completion) completion();
        return;
    }
    DALog(kDALogInfo, "[END] ({})", id);
    if (!running) {
        // No loop will reach Exit: the end is now, and it is heard once.
        std::function<void()> now;
        {
            std::lock_guard lock(mutex_);
            now = std::exchange(endClientStatusLoopCompletion_, nullptr);
        }
        if (now) now();
        return;
    }
    if (interruptible) {
        // In an interruptible wait the loop is waiting for a test or an upload. The test is
        // cancelled and the timer is not signalled from here; the loop goes on when a completion
        // signals it or when the wait runs out.
        if (auto d = delegate()) d->cancelTest();
        return;
    }
    // Cuts a wait short; the loop then reports "Unenroll" and calls the completion at Exit.
    if (timer) timer->signal();
}

}  // namespace diagnostics
