#pragma once

// A condition: a lock with wait and signal. wait() must be called with the lock held; it gives
// the lock up while it waits and holds it again when it returns. A signal wakes one waiter, a
// broadcast all; a signal with nobody waiting is lost. As with every condition, a waiter checks
// its own predicate in a loop. Waits run on the process clock (under the manual scheduler they run
// other queues' ready work, so the signal can come from a queue the waiting thread serves).

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "kestros/dispatch/Queue.h"

namespace kestros::dispatch {

class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // Lockable: std::lock_guard / std::unique_lock work with it.
    void lock();
    void unlock();
    bool try_lock();

    // False when the time-out passed without a signal.
    bool wait(Duration timeout = kForever);
    void signal();
    void broadcast();

private:
    // Guards the fields below; the condition's own lock is held_ (so that it may be held across
    // calls and given up inside wait()).
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
    uint64_t waiters_ = 0;
    uint64_t wakeups_ = 0;
};

}  // namespace kestros::dispatch
