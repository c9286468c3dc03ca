/*
 * Builds a lock with signalled waits from a flag and two counters under one internal mutex;
 * lockers and waiters sleep on the same condition variable.
 */
#include "kestros/dispatch/Condition.h"

#include "Core.h"

namespace kestros::dispatch {

void Condition::lock() {
    std::unique_lock l(m_);
    detail::waitUntil(l, cv_, detail::deadlineAfter(kForever), [&] { return !held_; });
    held_ = true;
}

bool Condition::try_lock() {
    std::lock_guard l(m_);
    if (held_) return false;
    held_ = true;
    return true;
}

void Condition::unlock() {
    {
        std::lock_guard l(m_);
        held_ = false;
    }
    // Wakes all, since a single wake-up could go to a waiter that has no signal yet.
    cv_.notify_all();
}

bool Condition::wait(Duration timeout) {
    std::unique_lock l(m_);
    held_ = false;
    ++waiters_;
    cv_.notify_all();
    bool woken = detail::waitUntil(l, cv_, detail::deadlineAfter(timeout), [&] { return wakeups_ > 0; });
    if (woken) --wakeups_;
    --waiters_;
    // Also after a time-out, and without limit: the caller holds the lock again on either result.
    detail::waitUntil(l, cv_, detail::deadlineAfter(kForever), [&] { return !held_; });
    held_ = true;
    return woken;
}

void Condition::signal() {
    {
        std::lock_guard l(m_);
        // With two waiters and two wake-ups granted, a third signal is dropped, not kept for a
        // later wait.
        if (wakeups_ >= waiters_) return;
        ++wakeups_;
    }
    cv_.notify_all();
}

void Condition::broadcast() {
    {
        std::lock_guard l(m_);
        wakeups_ = waiters_;
    }
    cv_.notify_all();
}

}  // namespace kestros::dispatch
