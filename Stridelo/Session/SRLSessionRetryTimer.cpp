/*
 * Runs the caller's action in a loop of wait, fire, report and reschedule. resume posts the first
 * scheduling, which arms a dispatch timer; its firing calls the action, and the result callback
 * posts the outcome back to the queue, where the attempt is counted and either the next wait is
 * armed or the run completes. Since public calls and results all pass through one serial queue,
 * the plain members need no lock; the atomics serve the getters on other threads. A run that
 * completes without invalidating leaves the timer paused, with its count kept for another resume.
 */
#include "Stridelo/Session/SRLSessionRetryTimer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/health/HealthLog.h"
#include "kestros/health/HealthStore.h"

namespace stridelo {

namespace {

constexpr auto kRetryLeeway = std::chrono::nanoseconds(500'000'000);

kestros::time::Duration durationFromSeconds(double seconds) {
    // Whole nanoseconds from now; a wait beyond what the clock can hold never comes.
    const double ns = seconds * 1e9;
    // Written as a negation so that NaN, like zero and negative waits, gives an immediate attempt;
    // 1.5 s gives 1,500,000,000 ns.
    if (!(ns > 0)) return kestros::time::Duration::zero();
    // The int64 maximum rounds up to 2^63 as a double, so >= also keeps that value, which would
    // overflow, away from the cast.
    if (ns >= double(std::numeric_limits<int64_t>::max())) return kestros::dispatch::kForever;
    return kestros::time::Duration(int64_t(ns));
}

}  // namespace

std::shared_ptr<SRLSessionRetryTimer> SRLSessionRetryTimer::sessionRetryTimerWithRetryAction(
    RetryAction action, double delay, double retryInterval, double backOffFactor, int32_t maxRetries,
    bool invalidateOnSuccess, Completion completion) {
    auto timer = std::make_shared<SRLSessionRetryTimer>(Private{}, std::move(action), delay, retryInterval,
                                                        backOffFactor, maxRetries, invalidateOnSuccess,
                                                        std::move(completion));
    // Kept out of the constructor because weak_from_this is still empty until make_shared has
    // returned.
    timer->setUp();
    return timer;
}

SRLSessionRetryTimer::SRLSessionRetryTimer(Private, RetryAction action, double delay, double retryInterval,
                                           double backOffFactor, int32_t maxRetries, bool invalidateOnSuccess,
                                           Completion completion)
    : invalidateOnSuccess_(invalidateOnSuccess),
      retryActionBlock_(std::move(action)),
      maxRetries_(maxRetries),
      retryCompletion_(std::move(completion)),
      delay_(delay),
      retryInterval_(retryInterval),
      backOffFactor_(backOffFactor),
      currentRetryInterval_(retryInterval) {}

void SRLSessionRetryTimer::setUp() {
    retryQueue_ = kestros::dispatch::Queue::createSerial(kestros::health::queueLabel("SRLSessionRetryTimer", "retryQueue"));
    // Created suspended; the first scheduling resumes it.
    retryTimerSource_ = kestros::dispatch::TimerSource::create(retryQueue_);
    // A strong capture would form a cycle, timer to source to handler to timer, and the destructor
    // would never run.
    std::weak_ptr<SRLSessionRetryTimer> weak = weak_from_this();
    retryTimerSource_->setHandler([weak] {
        if (auto self = weak.lock()) self->retryQueueTimerFired();
    });
}

SRLSessionRetryTimer::~SRLSessionRetryTimer() {
    // Also a timer that never ran: its source goes with it.
    if (retryTimerSource_) retryTimerSource_->cancel();
}

// With delay 1, interval 2 and factor 1.5, counts 0 to 4 wait 1, 2, 3, 6 and 9 seconds.
double SRLSessionRetryTimer::retryIntervalForCount(int32_t n, double delay, double retryInterval, double backOffFactor) {
    if (n <= 0) return delay;
    if (n == 1) return retryInterval;
    // Grows linearly with the count, not by powers of the factor.
    return double(n - 1) * retryInterval * backOffFactor;
}

void SRLSessionRetryTimer::setMaxRetryInterval(double seconds) {
    auto self = shared_from_this();
    // Takes effect at the next scheduling; a wait already armed keeps its length. Calling it
    // before resume on the same thread covers the first wait too.
    retryQueue_->async([self, seconds] { self->maxRetryInterval_.store(seconds); });
}

void SRLSessionRetryTimer::setRetryBudgetExhaustedHandler(std::function<void()> handler) {
    auto self = shared_from_this();
    retryQueue_->async([self, handler = std::move(handler)]() mutable {
        if (!self->invalidated_.load()) self->budgetExhaustedHandler_ = std::move(handler);
    });
}

void SRLSessionRetryTimer::resume() {
    auto self = shared_from_this();
    retryQueue_->async([self] {
        // True at first and after a run that completed without invalidating; false from scheduling
        // until completion, so a second resume cannot rearm the wait or start a parallel attempt.
        if (self->paused_.load()) {
            KESTROS_HEALTH_LOG(6, "[WRKT] RetryTimer: Resuming");
            self->retryQueueScheduleRetryWithRetryCount(self->retryCount_.load());
        } else {
            KESTROS_HEALTH_LOG(6, "[WRKT] RetryTimer: Cannot resume - retry in progress");
        }
    });
}

void SRLSessionRetryTimer::invalidateWithCompletion(std::function<void()> completion) {
    auto self = shared_from_this();
    retryQueue_->async([self, completion = std::move(completion)] { self->retryQueueInvalidateWithCompletion(completion); });
}

void SRLSessionRetryTimer::retryQueueScheduleRetryWithRetryCount(int32_t count) {
    retryQueue_->assertCurrent();
    if (invalidated_.load()) {
        KESTROS_HEALTH_LOG(3, "[WRKT] RetryTimer: Won't retry because the timer was invalidated");
        return;
    }
    // Reached from resume, for instance when the third of three attempts succeeded and the client
    // resumes again, or at once when maxRetries_ is 0.
    if (retryCount_.load() >= maxRetries_) {
        KESTROS_HEALTH_LOG(3, "[WRKT] RetryTimer: Can't retry - max retries ({}) reached", maxRetries_);
        // No completion on this path, so the client hears of it through the exhausted handler.
        auto exhausted = std::move(budgetExhaustedHandler_);
        budgetExhaustedHandler_ = nullptr;
        retryQueueInvalidateWithCompletion(nullptr);
        // The exchange keeps this to one call: if the last failed attempt already reported
        // exhaustion, a later resume invalidates the timer silently.
        if (!exhausted_.exchange(true) && exhausted) exhausted();
        return;
    }
    paused_.store(false);
    double interval = retryIntervalForCount(count, delay_, retryInterval_, backOffFactor_);
    const double cap = maxRetryInterval_.load();
    // A cap of zero, below zero or NaN fails this test and leaves the interval as computed.
    if (cap > std::numeric_limits<double>::epsilon()) interval = std::min(interval, cap);
    KESTROS_HEALTH_LOG(6, "[WRKT] RetryTimer: Scheduling retry with delay:{:0.2f} retryCount:{}", interval, count);
    retryTimerSource_->setTimer(durationFromSeconds(interval), kestros::time::Duration::zero(), kRetryLeeway);
    // The source is resumed once in its life; later schedulings just set a new time on it.
    if (!sourceResumed_) {
        sourceResumed_ = true;
        retryTimerSource_->resume();
    }
}

void SRLSessionRetryTimer::retryQueueTimerFired() {
    retryQueue_->assertCurrent();
    KESTROS_HEALTH_LOG(7, "[WRKT] RetryTimer: Timer fired");
    if (invalidated_.load()) {
        KESTROS_HEALTH_LOG(6, "[WRKT] RetryTimer: Source fired but timer has been invalidated");
        return;
    }
    if (!retryActionBlock_) return;
    std::weak_ptr<SRLSessionRetryTimer> weak = weak_from_this();
    auto queue = retryQueue_;
    auto action = retryActionBlock_;
    // The callback holds the timer weakly, so a client that keeps it does not keep the timer
    // alive, and the queue strongly, so it can still post once the timer is gone. Posting also
    // means a result given synchronously is handled after this method returns.
    action([weak, queue](bool success) {
        queue->async([weak, success] {
            if (auto self = weak.lock()) self->retryQueueClientDidRetryWithSuccess(success);
        });
    });
}

void SRLSessionRetryTimer::retryQueueClientDidRetryWithSuccess(bool success) {
    retryQueue_->assertCurrent();
    if (invalidated_.load()) return;
    // Successes count too and nothing resets the count. With maxRetries_ 3, three failures give 1,
    // 2 and 3: the first two reschedule, the third completes with false.
    const int32_t count = retryCount_.load() + 1;
    retryCount_.store(count);
    if (success) {
        KESTROS_HEALTH_LOG(6, "[WRKT] RetryTimer: Client reported retry success=YES");
        retryQueueCompleteWithSuccess(true);
    } else if (count >= maxRetries_) {
        KESTROS_HEALTH_LOG(6, "[WRKT] RetryTimer: Max retries reached, completing");
        // Taken first: completing may invalidate the timer, which drops the handler.
        auto exhausted = budgetExhaustedHandler_;
        retryQueueCompleteWithSuccess(false);
        if (!exhausted_.exchange(true) && exhausted) exhausted();
    } else {
        KESTROS_HEALTH_LOG(6, "[WRKT] RetryTimer: Retry failed, rescheduling");
        retryQueueScheduleRetryWithRetryCount(count);
    }
}

void SRLSessionRetryTimer::retryQueueCompleteWithSuccess(bool success) {
    retryQueue_->assertCurrent();
    if (invalidated_.load()) return;
    KESTROS_HEALTH_LOG(6, "[WRKT] RetryTimer: Completed with success={}", success ? "YES" : "NO");
    if (retryCompletion_) {
        auto completion = retryCompletion_;
        // The completion may call resume: that post runs after this method has set paused_, so it
        // is not turned away as a retry in progress.
        completion(success);
    }
    // Applies to a run that ended in failure as well, since success is not tested here.
    if (invalidateOnSuccess_) {
        retryQueueInvalidateWithCompletion(nullptr);
    } else {
        paused_.store(true);
    }
}

void SRLSessionRetryTimer::retryQueueInvalidateWithCompletion(const std::function<void()>& completion) {
    retryQueue_->assertCurrent();
    KESTROS_HEALTH_LOG(6, "[WRKT] RetryTimer: Invalidating");
    // A repeated invalidation skips the teardown but still calls its own completion below.
    // Dropping the callbacks releases whatever they captured, including a reference back to this
    // timer.
    if (!invalidated_.load()) {
        invalidated_.store(true);
        retryTimerSource_->cancel();
        retryCompletion_ = nullptr;
        retryActionBlock_ = nullptr;
        budgetExhaustedHandler_ = nullptr;
    }
    if (completion) completion();
}

}  // namespace stridelo
