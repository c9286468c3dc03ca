#pragma once

// A stopwatch that runs once: start records the start date and ticks the delegate every fire
// interval on the run loop of the starting thread; stop records the end date and ends the ticks.
// Neither can be repeated: a new workout makes a new timer. Main thread.

#include <memory>
#include <optional>

#include "kestros/runloop/Timer.h"

namespace stridelo {

class SRLSessionActivityTimer;

class SRLSessionActivityTimerDelegate {
public:
    virtual ~SRLSessionActivityTimerDelegate() = default;
    // Optional: a delegate that keeps this default is not called.
    virtual void activityTimerFired(SRLSessionActivityTimer& timer) { (void)timer; }
};

class SRLSessionActivityTimer : public std::enable_shared_from_this<SRLSessionActivityTimer> {
public:
    static std::shared_ptr<SRLSessionActivityTimer> create(double fireInterval) {
        return std::make_shared<SRLSessionActivityTimer>(fireInterval);
    }
    explicit SRLSessionActivityTimer(double fireInterval) : fireInterval_(fireInterval) {}
    ~SRLSessionActivityTimer();
    SRLSessionActivityTimer(const SRLSessionActivityTimer&) = delete;
    SRLSessionActivityTimer& operator=(const SRLSessionActivityTimer&) = delete;

    // Nothing once started or stopped.
    void start();
    // Nothing before the start or once stopped.
    void stop();
    // 0 before the start, end - start after the stop, now - start while running.
    double elapsedTime() const;

    std::weak_ptr<SRLSessionActivityTimerDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<SRLSessionActivityTimerDelegate> d) { delegate_ = std::move(d); }
    const std::optional<double>& startDate() const { return startDate_; }
    const std::optional<double>& endDate() const { return endDate_; }
    void setEndDate(std::optional<double> d) { endDate_ = d; }
    double fireInterval() const { return fireInterval_; }
    const kestros::runloop::TimerPtr& timer() const { return timer_; }
    void setTimer(kestros::runloop::TimerPtr t) { timer_ = std::move(t); }

private:
    void timerFired();

    std::weak_ptr<SRLSessionActivityTimerDelegate> delegate_;
    std::optional<double> startDate_;
    kestros::runloop::TimerPtr timer_;
    std::optional<double> endDate_;
    double fireInterval_;
};

}  // namespace stridelo
