#pragma once

// The time app's countdown timer, as the assistant's timer domain reaches it. As with the alarm
// store, the model is touched on the main queue and handlers are called on the default global
// queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kestros/base/Error.h"

namespace kestros::timeapp {
class TimerModel;
}

inline constexpr const char* kVLDTimerStoreErrorDomain = "com.quillon.velora.TimerStore";
inline constexpr int64_t kVLDTimerStoreErrorUnavailable = 100;
// The caller asked for something no timer can be set to (state unknown); nothing changed.
inline constexpr int64_t kVLDTimerStoreErrorInvalidArgument = 101;
inline constexpr const char* kVLDTimerStoreUnknownStateReason = "Cannot set timer to state \"unknown\"";

kestros::Error _vld_timerStoreErrorWithCode(int64_t code);

enum VLDTaskTimerState : int64_t {
    kVLDTaskTimerStateUnknown = 0,
    kVLDTaskTimerStateRunning = 1,
    kVLDTaskTimerStateStopped = 2,
    kVLDTaskTimerStatePaused = 3,
};

// The assistant's task record of the timer. value: on read the remaining seconds; on write, for
// state running, a new countdown duration.
struct VLDTaskTimer {
    int64_t state = kVLDTaskTimerStateUnknown;
    std::optional<double> value;
};

class VLDTimerStoring {
public:
    using TimerHandler = std::function<void(std::optional<VLDTaskTimer>, std::optional<kestros::Error>)>;
    using ErrorHandler = std::function<void(std::optional<kestros::Error>)>;
    virtual ~VLDTimerStoring() = default;
    virtual void getTimer(TimerHandler handler) = 0;
    virtual void setTimer(const VLDTaskTimer& timer, ErrorHandler handler) = 0;
};

class VLDPeltoTimerStore : public VLDTimerStoring {
public:
    static void getSystemTimerStoreWithCompletionHandler(std::function<void(std::shared_ptr<VLDTimerStoring>)> handler);
    explicit VLDPeltoTimerStore(std::shared_ptr<kestros::timeapp::TimerModel> model) : model_(std::move(model)) {}

    void getTimer(TimerHandler handler) override;
    // A timer in state unknown is refused with kVLDTimerStoreErrorInvalidArgument.
    void setTimer(const VLDTaskTimer& timer, ErrorHandler handler) override;

    // The time app's state (1 stopped, 2 paused, 3 running) as a task state.
    static int64_t _vld_timerStateForPeltoTimerState(int64_t modelState);

private:
    std::shared_ptr<kestros::timeapp::TimerModel> model_;
};

class VLDUnavailableTimerStore : public VLDTimerStoring {
public:
    void getTimer(TimerHandler handler) override;
    void setTimer(const VLDTaskTimer& timer, ErrorHandler handler) override;
    static kestros::Error _createUnavailableError() { return _vld_timerStoreErrorWithCode(kVLDTimerStoreErrorUnavailable); }
};

void VLDGetTimerStore(std::function<void(std::shared_ptr<VLDTimerStoring>)> handler);
