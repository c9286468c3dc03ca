#pragma once

// The scene server's watchdog: a one-shot timer on a queue (platform clock). When the time-out
// elapses it runs _watchdogTimerFired(), whose base form marks it fired and tells the delegate.
// Invalidation stops a started timer; a fired watchdog stays fired.

#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"

namespace kestros::scene {

class Watchdog;

class WatchdogDelegate {
public:
    virtual ~WatchdogDelegate() = default;
    virtual void watchdogStarted(Watchdog&) {}
    virtual void watchdogFired(Watchdog&) {}
    virtual void watchdogCancelled(Watchdog&) {}
};

class Watchdog : public std::enable_shared_from_this<Watchdog> {
public:
    Watchdog(double timeoutSeconds, dispatch::QueuePtr queue);
    virtual ~Watchdog();

    void setDelegate(std::weak_ptr<WatchdogDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<WatchdogDelegate> delegate() const { return delegate_.lock(); }
    double timeout() const { return timeout_; }
    const dispatch::QueuePtr& queue() const { return queue_; }

    void start();
    virtual void invalidate();
    bool hasFired() const { return fired_; }
    bool isStarted() const { return started_; }
    bool isValid() const { return valid_; }

protected:
    // The timer step: marks the watchdog fired and calls the delegate's watchdogFired.
    virtual void _watchdogTimerFired();

private:
    double timeout_;
    dispatch::QueuePtr queue_;
    std::weak_ptr<WatchdogDelegate> delegate_;
    uint64_t generation_ = 0;
    bool started_ = false;
    bool fired_ = false;
    bool valid_ = true;
};

}  // namespace kestros::scene
