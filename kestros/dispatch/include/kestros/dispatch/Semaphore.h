#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "kestros/dispatch/Queue.h"

namespace kestros::dispatch {

// Counting semaphore whose waits run on the process clock.
class Semaphore {
public:
    explicit Semaphore(long value = 0);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Returns true when it woke a waiter.
    bool signal();
    // True when it took the semaphore within the time-out.
    bool wait(Duration timeout = kForever);
    // The same against a deadline in monotonic nanoseconds of the process clock, for a caller that
    // must fix the deadline before it tells anyone it is waiting.
    bool waitUntil(int64_t monotonicDeadline);

private:
    std::mutex m_;
    std::condition_variable cv_;
    // Changed only under m_; atomic so that it may be read without it.
    std::atomic<long> value_;
    int waiters_ = 0;
};

}  // namespace kestros::dispatch
