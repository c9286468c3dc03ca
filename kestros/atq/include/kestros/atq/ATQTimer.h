#pragma once
// Millisecond timers of the AT-command library on the platform clock. ATQTimerBootstrap names the
// queue on which timers without a queue of their own fire; before it runs they use a serial queue
// "atq.timer" made on first use.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"

namespace kestros::atq {

void ATQTimerBootstrap(dispatch::QueuePtr queue = nullptr);
dispatch::QueuePtr ATQTimerQueue();

class ATQTimer {
public:
    using Callback = std::function<void()>;
    ATQTimer(std::string name, Callback callback, dispatch::QueuePtr queue = nullptr);
    ATQTimer(const ATQTimer&) = delete;
    ATQTimer& operator=(const ATQTimer&) = delete;
    // Stops the timer.
    ~ATQTimer();

    // Arms (or re-arms) the timer: first firing after ms, then every ms when periodic. A
    // periodic timer of 0 ms fires every millisecond.
    void start(uint32_t ms, bool periodic = false);
    void stop();
    bool isRunning() const;
    // Milliseconds until the next firing (0 when due or not running).
    uint32_t remainingMs() const;
    const std::string& name() const { return name_; }

    struct State;

private:
    std::string name_;
    dispatch::QueuePtr queue_;
    std::shared_ptr<State> state_;
};

}  // namespace kestros::atq

using kestros::atq::ATQTimer;
using kestros::atq::ATQTimerBootstrap;
