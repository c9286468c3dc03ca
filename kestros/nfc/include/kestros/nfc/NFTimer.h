#pragma once
// A one-shot timer on the process clock: startTimer arms it, a second start before it fired
// replaces the pending expiry, stopTimer disarms it. The callback runs on the queue given (a
// private serial queue when none), and never after stopTimer returned on that queue or after
// the timer is gone.
#include <functional>
#include <memory>

#include "kestros/dispatch/Queue.h"

namespace kestros::nfc {

class NFTimer {
public:
    NFTimer(std::function<void()> callback, dispatch::QueuePtr queue = nullptr);
    ~NFTimer();
    NFTimer(const NFTimer&) = delete;
    NFTimer& operator=(const NFTimer&) = delete;

    // Fires once, `seconds` from now (negative counts as 0).
    void startTimer(double seconds);
    void stopTimer();
    bool isRunning() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kestros::nfc
