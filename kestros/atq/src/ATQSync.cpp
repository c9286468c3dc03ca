#include <algorithm>
#include <chrono>
#include <mutex>

#include "kestros/atq/ATQCondition.h"
#include "kestros/atq/ATQMutex.h"
#include "kestros/base/Assert.h"
#include "kestros/time/Clock.h"

namespace kestros::atq {

ATQMutex::ATQMutex(Kind kind) : kind_(kind) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, kind == Kind::kRecursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&m_, &attr);
    pthread_mutexattr_destroy(&attr);
}

ATQMutex::~ATQMutex() { pthread_mutex_destroy(&m_); }

void ATQMutex::lock() {
    // Error-checking mutexes turn a self-deadlock into a loud failure.
    int rc = pthread_mutex_lock(&m_);
    KESTROS_ASSERT(rc == 0);
}

void ATQMutex::unlock() {
    int rc = pthread_mutex_unlock(&m_);
    KESTROS_ASSERT(rc == 0);
}

bool ATQMutex::tryLock() { return pthread_mutex_trylock(&m_) == 0; }

void ATQCondition::wait(ATQMutex& m) { cv_.wait(m); }

bool ATQCondition::waitFor(ATQMutex& m, uint32_t timeoutMs) {
    const int64_t deadline = time::monotonicNanoseconds() + int64_t(timeoutMs) * 1'000'000;
    const bool manual = time::manualClock() != nullptr;
    int64_t now = time::monotonicNanoseconds();
    if (now >= deadline) return false;
    if (!manual) {
        return cv_.wait_for(m, std::chrono::nanoseconds(deadline - now)) == std::cv_status::no_timeout;
    }
    // A manual clock moves only when a test moves it; look at it again after a few milliseconds.
    // The slice ends as a wake-up (callers re-test): a signal sent while this thread was taking
    // the mutex back between two slices reaches no waiter, and waiting on would miss it.
    cv_.wait_for(m, std::chrono::milliseconds(2));
    return time::monotonicNanoseconds() < deadline;
}

bool ATQCondition::waitFor(ATQMutex& m, uint32_t timeoutMs, const std::function<bool()>& pred) {
    const int64_t deadline = time::monotonicNanoseconds() + int64_t(timeoutMs) * 1'000'000;
    while (!pred()) {
        int64_t left = deadline - time::monotonicNanoseconds();
        if (left <= 0) return pred();
        waitFor(m, static_cast<uint32_t>(std::max<int64_t>(1, (left + 999'999) / 1'000'000)));
    }
    return true;
}

void ATQCondition::signal() { cv_.notify_one(); }
void ATQCondition::broadcast() { cv_.notify_all(); }

}  // namespace kestros::atq
