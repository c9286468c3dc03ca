#pragma once

// Repeats an asynchronous action until it reports success or the attempts allowed over the
// timer's whole life are used up, waiting a growing interval between attempts. It knows nothing
// about workouts. All its state lives on its own serial queue; resume, setMaxRetryInterval and
// invalidateWithCompletion only post work there and may be called from any thread. The retry
// action, the completion and the budget-exhausted handler are called on that queue.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace kestros::dispatch {
class Queue;
class TimerSource;
}  // namespace kestros::dispatch

namespace stridelo {

class SRLSessionRetryTimer : public std::enable_shared_from_this<SRLSessionRetryTimer> {
public:
    // The client calls it exactly once per attempt, from any queue.
    using ResultCallback = std::function<void(bool success)>;
    using RetryAction = std::function<void(ResultCallback result)>;
    using Completion = std::function<void(bool success)>;

    static std::shared_ptr<SRLSessionRetryTimer> sessionRetryTimerWithRetryAction(
        RetryAction action, double delay, double retryInterval, double backOffFactor, int32_t maxRetries,
        bool invalidateOnSuccess, Completion completion);
    ~SRLSessionRetryTimer();
    SRLSessionRetryTimer(const SRLSessionRetryTimer&) = delete;
    SRLSessionRetryTimer& operator=(const SRLSessionRetryTimer&) = delete;

    // Upper bound of a waiting interval; 0 (the default) means none.
    void setMaxRetryInterval(double seconds);
    // Schedules an attempt unless one is scheduled or in flight.
    void resume();
    // Final: nothing fires afterwards and results are ignored. The callback runs in every case.
    void invalidateWithCompletion(std::function<void()> completion = {});
    // Called once when the budget is found spent: after the completion (NO) of the last failed
    // attempt, or when a resume finds no attempt left (a path where the completion is not
    // called). A client that must give up then learns it here.
    void setRetryBudgetExhaustedHandler(std::function<void()> handler);

    // Readable from any thread.
    bool isPaused() const { return paused_.load(); }
    bool isInvalidated() const { return invalidated_.load(); }
    bool isRetryBudgetExhausted() const { return exhausted_.load(); }
    int32_t retryCount() const { return retryCount_.load(); }
    int32_t maxRetries() const { return maxRetries_; }
    double maxRetryInterval() const { return maxRetryInterval_.load(); }
    double delay() const { return delay_; }
    double retryInterval() const { return retryInterval_; }
    double backOffFactor() const { return backOffFactor_; }
    double currentRetryInterval() const { return currentRetryInterval_; }
    bool invalidateOnSuccess() const { return invalidateOnSuccess_; }
    const std::shared_ptr<kestros::dispatch::Queue>& retryQueue() const { return retryQueue_; }

    // The wait before the attempt scheduled with count n, before the cap.
    static double retryIntervalForCount(int32_t n, double delay, double retryInterval, double backOffFactor);

private:
    struct Private {};

public:
    SRLSessionRetryTimer(Private, RetryAction action, double delay, double retryInterval, double backOffFactor,
                         int32_t maxRetries, bool invalidateOnSuccess, Completion completion);

private:
    void setUp();
    // On retryQueue only.
    void retryQueueScheduleRetryWithRetryCount(int32_t count);
    void retryQueueTimerFired();
    void retryQueueClientDidRetryWithSuccess(bool success);
    void retryQueueCompleteWithSuccess(bool success);
    void retryQueueInvalidateWithCompletion(const std::function<void()>& completion);

    std::shared_ptr<kestros::dispatch::Queue> retryQueue_;
    std::shared_ptr<kestros::dispatch::TimerSource> retryTimerSource_;
    bool sourceResumed_ = false;
    std::atomic<double> maxRetryInterval_{0};
    const bool invalidateOnSuccess_;
    std::atomic<bool> paused_{true};
    std::atomic<bool> invalidated_{false};
    std::atomic<bool> exhausted_{false};
    RetryAction retryActionBlock_;
    const int32_t maxRetries_;
    Completion retryCompletion_;
    std::function<void()> budgetExhaustedHandler_;
    std::atomic<int32_t> retryCount_{0};
    const double delay_;
    const double retryInterval_;
    const double backOffFactor_;
    const double currentRetryInterval_;
};

}  // namespace stridelo
