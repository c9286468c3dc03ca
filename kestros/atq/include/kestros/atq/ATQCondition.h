#pragma once
// Condition variable paired with an ATQMutex. Timed waits measure the time-out on the platform
// clock, so that under a manual clock they end when the test moves the clock past the deadline.
#include <condition_variable>
#include <cstdint>
#include <functional>

#include "kestros/atq/ATQMutex.h"

namespace kestros::atq {

class ATQCondition {
public:
    // The mutex must be held (once, if recursive) by the caller.
    void wait(ATQMutex& m);
    // False when the time-out passed on the platform clock; true on a wake-up (which may be
    // spurious: callers re-test their condition).
    bool waitFor(ATQMutex& m, uint32_t timeoutMs);
    // Waits until pred() holds (true) or the time-out passed (false).
    bool waitFor(ATQMutex& m, uint32_t timeoutMs, const std::function<bool()>& pred);
    void signal();
    void broadcast();

private:
    std::condition_variable_any cv_;
};

}  // namespace kestros::atq

using kestros::atq::ATQCondition;
