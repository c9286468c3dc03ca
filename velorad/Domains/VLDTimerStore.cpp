/*
 * Carries reads and changes of the time app's countdown timer from the caller's thread to the main
 * queue and brings the outcome back on a global queue. A store is built around the shared model
 * once that has been fetched on the main queue; from then on its blocks hold the model, not the
 * store. Callers therefore get their answer after the call has returned, and may drop the store in
 * between. The unavailable variant keeps the same asynchronous manner but answers with an error.
 */
#include "velorad/Domains/VLDTimerStore.h"

#include <cmath>

#include "kestros/af/AFLog.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/timeapp/TimeApp.h"

namespace {

namespace af = kestros::af;
namespace dispatch = kestros::dispatch;
namespace timeapp = kestros::timeapp;
using kestros::Error;

void onMain(dispatch::Block b) { dispatch::Queue::main()->async(std::move(b)); }
void onGlobal(dispatch::Block b) { dispatch::Queue::global(dispatch::Priority::Default)->async(std::move(b)); }

}  // namespace

Error _vld_timerStoreErrorWithCode(int64_t code) { return Error(kVLDTimerStoreErrorDomain, code); }

// The two numberings differ, so a plain cast would be wrong: the model's 1 (stopped) becomes 2,
// its 2 (paused) becomes 3 and its 3 (running) becomes 1.
int64_t VLDPeltoTimerStore::_vld_timerStateForPeltoTimerState(int64_t modelState) {
    switch (modelState) {
        case int64_t(timeapp::TimerState::Stopped): return kVLDTaskTimerStateStopped;
        case int64_t(timeapp::TimerState::Paused): return kVLDTaskTimerStatePaused;
        case int64_t(timeapp::TimerState::Running): return kVLDTaskTimerStateRunning;
        default: return kVLDTaskTimerStateUnknown;
    }
}

void VLDPeltoTimerStore::getSystemTimerStoreWithCompletionHandler(std::function<void(std::shared_ptr<VLDTimerStoring>)> handler) {
    onMain([handler = std::move(handler)]() mutable {
        auto model = timeapp::TimerModel::sharedTimerModel();
        onGlobal([model = std::move(model), handler = std::move(handler)]() mutable {
            handler(std::make_shared<VLDPeltoTimerStore>(std::move(model)));
        });
    });
}

void VLDGetTimerStore(std::function<void(std::shared_ptr<VLDTimerStoring>)> handler) {
    VLDPeltoTimerStore::getSystemTimerStoreWithCompletionHandler(std::move(handler));
}

void VLDPeltoTimerStore::getTimer(TimerHandler handler) {
    // State and remaining time are read in one main-queue block, so they describe the same moment.
    onMain([model = model_, handler = std::move(handler)]() mutable {
        VLDTaskTimer t;
        t.state = _vld_timerStateForPeltoTimerState(int64_t(model->state()));
        t.value = model->remainingTime();
        if (handler) onGlobal([t, handler = std::move(handler)] { handler(t, std::nullopt); });
    });
}

void VLDPeltoTimerStore::setTimer(const VLDTaskTimer& timer, ErrorHandler handler) {
    if (timer.state == kVLDTaskTimerStateUnknown) {
        af::AFLog(3, af::AFLogContext::Service, "{}", kVLDTimerStoreUnknownStateReason);
        Error e(kVLDTimerStoreErrorDomain, kVLDTimerStoreErrorInvalidArgument, kVLDTimerStoreUnknownStateReason);
        if (handler) onGlobal([handler = std::move(handler), e] { handler(e); });
        return;
    }
    onMain([model = model_, timer, handler = std::move(handler)]() mutable {
        std::optional<Error> error;
        switch (timer.state) {
            case kVLDTaskTimerStateRunning:
                // Zero, negative, infinite and NaN durations are refused. The isfinite test is
                // needed for NaN, since NaN <= 0 is false. The check comes before cancelTimer, so
                // a refused duration does not cost the user a running timer.
                if (timer.value) {
                    // A duration the time app cannot run leaves the timer as it was.
                    if (!std::isfinite(*timer.value) || *timer.value <= 0) {
                        error = Error(kVLDTimerStoreErrorDomain, kVLDTimerStoreErrorInvalidArgument, "Timer duration is not positive");
                        break;
                    }
                    model->cancelTimer();
                    model->startTimer(*timer.value);
                } else if (model->state() == timeapp::TimerState::Paused) {
                    // pauseResumeTimer serves both directions, so the state is tested before each
                    // use. Without the test, pausing an already paused timer would set it going
                    // again.
                    model->pauseResumeTimer();
                } else {
                    // Restart with the last duration.
                    double last = model->countdownDuration();
                    // The last duration is read before this call, so it does not depend on what
                    // cancelling leaves in the model.
                    model->cancelTimer();
                    model->startTimer(last);
                }
                break;
            case kVLDTaskTimerStateStopped: model->cancelTimer(); break;
            case kVLDTaskTimerStatePaused:
                if (model->state() == timeapp::TimerState::Running) model->pauseResumeTimer();
                break;
            default: break;
        }
        if (error) af::AFLog(3, af::AFLogContext::Service, "{}", error->description());
        if (handler) onGlobal([handler = std::move(handler), error] { handler(error); });
    });
}

void VLDUnavailableTimerStore::getTimer(TimerHandler handler) {
    if (handler) onGlobal([handler = std::move(handler)] { handler(std::nullopt, _createUnavailableError()); });
}

void VLDUnavailableTimerStore::setTimer(const VLDTaskTimer&, ErrorHandler handler) {
    if (handler) onGlobal([handler = std::move(handler)] { handler(_createUnavailableError()); });
}
