/*
 * Answers the system's sleep and wake messages on a dedicated run-loop thread and delays the
 * answer to a will-sleep until the radio stack reports low power. PowerObserver starts and stops
 * that thread through a mutex-guarded state and a condition variable. The thread owns a
 * PowerSession, which registers for the messages and handles them on its run loop. During the
 * sleep handshake the session runs the same loop nested, so a wake can arrive in the middle and
 * end it.
 */
#include "Telvane/Source/Daemon/PowerObserver.h"

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/time/Clock.h"

namespace device = kestros::device;
namespace runloop = kestros::runloop;

namespace {
std::atomic<uint32_t> gModelMask{0};
std::atomic<bool> gModelMaskKnown{false};

// Made per use, so that it attaches to the log server of the moment.
fku::StaticLogger powerLogger() { return makeStaticLogger("pwr"); }

// The observer thread's state, guarded by gMutex.
struct ObserverState {
    // Covers the gap between start() and the moment the thread publishes its run loop, when there
    // is nothing yet that could be stopped.
    bool starting = false;
    bool running = false;            // the thread published its run loop
    bool stopRequested = false;
    runloop::RunLoopPtr loop;
    // Copied by the thread once as it begins; a later change counts for the next thread.
    std::shared_ptr<RadioLowPowerControl> radio;
};
std::mutex gMutex;
std::condition_variable gChanged;
ObserverState gState;
void stopObserverThread(std::unique_lock<std::mutex>& lock);

const bool gResetRegistered = [] {
    kestros::registerSingletonReset([] {
        // No logging here: a reset must not create the log server again.
        std::unique_lock lock(gMutex);
        stopObserverThread(lock);
        gState = ObserverState{};
        gModelMask = 0;
        gModelMaskKnown = false;
    });
    return true;
}();

// For differences only: 1500000000 ns becomes 1.5.
double secondsNow() {
    return double(kestros::time::monotonicNanoseconds()) / 1e9;
}

void observerThread() {
    std::shared_ptr<RadioLowPowerControl> radio;
    {
        std::lock_guard lock(gMutex);
        radio = gState.radio;
    }
    auto loop = runloop::RunLoop::current();
    {
        std::unique_ptr<PowerSession> session;
        {
            std::lock_guard lock(gMutex);
            // Published before the session registers, so stop() has a loop to stop however long
            // registration takes.
            gState.loop = loop;
            gState.starting = false;
            gState.running = true;
            gChanged.notify_all();
        }
        session = std::make_unique<PowerSession>(std::move(radio));
        if (session->isRegistered()) {
            for (;;) {
                {
                    // Looked at each time the run loop returns, whether a message or a stop ended
                    // the pass.
                    std::lock_guard lock(gMutex);
                    if (gState.stopRequested) break;
                }
                loop->runInMode(runloop::kDefaultMode, std::numeric_limits<double>::max(), true);
            }
        }
    }
    // The session's scope has closed by now, so a stop() that sees running go false knows the
    // messages are deregistered.
    std::lock_guard lock(gMutex);
    gState.loop.reset();
    gState.running = false;
    gChanged.notify_all();
}
}  // namespace

void setRadioModelMask(uint32_t mask) {
    // Keeps the low 25 bits. The mask is stored before the flag, so whoever sees the flag set here
    // can read the new mask.
    gModelMask = mask & 0x1ffffff;
    gModelMaskKnown = true;
}
void clearRadioModelMask() {
    gModelMask = 0;
    gModelMaskKnown = false;
}
bool hasRadioModels(uint32_t bits) { return (gModelMask.load() & bits) == bits; }
bool hasRadioModels() { return gModelMaskKnown.load(); }

// The source joins the calling thread's run loop, so messages are handled on the thread that made
// the session. On failure connection_ stays null and isRegistered() tells the caller.
PowerSession::PowerSession(std::shared_ptr<RadioLowPowerControl> radio) : radio_(std::move(radio)) {
    auto connection = device::registerForSystemPower(
        [this](uint32_t type, int64_t id) { handleSystemPowerMessage(type, id); });
    if (!connection) {
        powerLogger().logf(fku::level::kWarning, "Power observer: registration for system power failed");
        return;
    }
    connection_ = *connection;
    runloop::RunLoop::current()->addSource(connection_->port()->runLoopSource(), runloop::kDefaultMode);
}

// Has to run on the constructing thread, since the source is taken out of the current thread's run
// loop.
PowerSession::~PowerSession() {
    if (!connection_) return;
    auto source = connection_->port()->runLoopSource();
    runloop::RunLoop::current()->removeSource(source, runloop::kDefaultMode);
    (void)device::deregisterForSystemPower(connection_);
}

void PowerSession::acknowledge(int64_t notificationId) {
    if (connection_) (void)device::allowPowerChange(connection_, notificationId);
}

void PowerSession::handleSystemPowerMessage(uint32_t messageType, int64_t notificationId) {
    // Without a radio stack or the 0x200 model bit there is nobody to shake hands with, so the
    // message is acknowledged at once. The cases below can rely on radio_ being set.
    if (!radio_ || !hasRadioModels(kRadioModelLowPowerHandshake)) {
        acknowledge(notificationId);
        return;
    }
    switch (messageType) {
    case device::kIOMessageSystemWillPowerOn:
        mtx::metrics::submitApSleepStateMetric(1);
        wakeSteps(notificationId);
        return;
    case device::kIOMessageSystemWillNotSleep:
        mtx::metrics::submitApSleepStateMetric(2);
        wakeSteps(notificationId);
        return;
    case device::kIOMessageSystemWillSleep:
        // Sent first, because the handshake may hold this call for many poll passes.
        mtx::metrics::submitApSleepStateMetric(0);
        runSleepHandshake(notificationId);
        return;
    default: acknowledge(notificationId); return;
    }
}

void PowerSession::wakeSteps(int64_t notificationId) {
    kestros::log::syslog(kestros::log::kNotice, "Telling QRM to exit low power.");
    powerLogger().logf(fku::level::kInfo, "Telling QRM to exit low power");
    radio_->exitLowPower();
    // When this runs inside the handshake's nested loop, clearing the flag is what ends that loop.
    lowPowerPending_ = false;
    radio_->resumeDataServiceAfterWake();
    acknowledge(notificationId);
}

void PowerSession::runSleepHandshake(int64_t notificationId) {
    const fku::StaticLogger log = powerLogger();
    if (lowPowerPending_) {
        // A second will-sleep during a running handshake: answer it, so that the platform does
        // not wait out its time-out for nothing; the running handshake goes on.
        acknowledge(notificationId);
        return;
    }
    // Raised before the radio stack is called, so a message handled from here on sees a running
    // handshake.
    lowPowerPending_ = true;
    radio_->prepareDataServiceForSleep();
    const double start = secondsNow();
    kestros::log::syslog(kestros::log::kNotice, "Telling QRM to go low power.");
    log.logf(fku::level::kInfo, "Telling QRM to go low power");
    bool willSleep = false;
    // The power connection may go away while the nested loop runs; the completion holds its own.
    auto connection = connection_;
    // Each unsuccessful pass waits up to 0.5 seconds, so a QRM that is ready at the third check
    // costs up to about 1 second.
    while (lowPowerPending_) {
        if (radio_->canEnterLowPower()) {
            log.logf(fku::level::kInfo, "QRM can enter low power, so now telling to do so");
            // Captures no session pointer, so it may run after the session is gone. Just result 1
            // allows the sleep.
            bool taken = radio_->enterLowPower([connection, notificationId](int result) {
                if (result == 1) (void)device::allowPowerChange(connection, notificationId);
            });
            if (taken) {
                // Takes the flag instead of plain true, so a wake handled during enterLowPower()
                // counts as not sleeping.
                willSleep = lowPowerPending_;
                break;
            }
            log.logf(fku::level::kInfo, "QRM failed to enter low power, so will go back to waiting");
        } else {
            log.logf(fku::level::kInfo, "QRM can't enter low power yet, so wait longer");
        }
        // A wake message handled in here clears the pending flag.
        runloop::RunLoop::current()->runInMode(runloop::kDefaultMode, kPollSeconds, true);
    }
    // Still raised after a taken request; left so, the next will-sleep would be acknowledged
    // without a handshake.
    if (willSleep) lowPowerPending_ = false;
    log.logf(fku::level::kInfo, "Will%s sleep.  Heard from QRM in %g seconds", willSleep ? "" : " not",
             secondsNow() - start);
}

void PowerObserver::setRadioStack(std::shared_ptr<RadioLowPowerControl> radio) {
    std::lock_guard lock(gMutex);
    gState.radio = std::move(radio);
}

bool PowerObserver::start() {
    (void)gResetRegistered;
    std::lock_guard lock(gMutex);
    // Tested and set under one lock, so two callers cannot make two threads.
    if (gState.starting || gState.running) return true;
    gState.starting = true;
    gState.stopRequested = false;
    try {
        // Detached, so stopping relies on the published state and not on a join. The new thread
        // waits at its first lock until this function returns.
        std::thread(observerThread).detach();
    } catch (const std::system_error&) {
        // Nothing will ever publish: stop() must not wait for it.
        gState.starting = false;
        powerLogger().logf(fku::level::kError, "Power observer: the thread could not be started");
        return false;
    }
    return true;
}

namespace {
// First waits for a starting thread to publish its loop, then stops the loop and waits for the
// thread to finish. Waiting releases the lock, which the thread needs for both steps. Each wait
// has its own limit, so the worst case is 20 seconds; with no thread both return at once. It
// writes no log, because the reset hook uses it too.
void stopObserverThread(std::unique_lock<std::mutex>& lock) {
    gState.stopRequested = true;
    // Generous: the thread only has to leave its run loop; a stuck one must not hang shutdown.
    const auto limit = std::chrono::seconds(10);
    gChanged.wait_for(lock, limit, [] { return !gState.starting; });
    if (gState.loop) gState.loop->stop();
    gChanged.wait_for(lock, limit, [] { return !gState.running; });
}
}  // namespace

bool PowerObserver::stop() {
    std::unique_lock lock(gMutex);
    powerLogger().logf(fku::level::kInfo, "Power observer shutting down");
    stopObserverThread(lock);
    powerLogger().logf(fku::level::kInfo, "Power observer shutdown");
    return true;
}
