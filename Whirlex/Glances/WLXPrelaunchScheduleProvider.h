#pragma once

// A source of background warm-up work for the prelaunch manager: it says when it next wants to
// run and does its work when told. The manager makes itself the delegate (held weakly), hands
// over its serial queue and calls every operation there.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"

namespace whirlex {

// Dates are absolute time (seconds since 2001-01-01 UTC).
inline constexpr double kWLXDistantFuture = 63113904000.0;
inline constexpr double kWLXDistantPast = -63114076800.0;

class WLXPrelaunchScheduleProvider;

class WLXPrelaunchScheduleProviderDelegate {
public:
    virtual ~WLXPrelaunchScheduleProviderDelegate() = default;
    // The provider's next date changed; the manager plans again.
    virtual void scheduleProviderChangedSchedule(WLXPrelaunchScheduleProvider& provider) = 0;
};

class WLXPrelaunchScheduleProvider {
public:
    virtual ~WLXPrelaunchScheduleProvider() = default;
    virtual const char* providerName() const = 0;
    // When it next wants to run; kWLXDistantFuture (or none) when it has nothing to do.
    virtual std::optional<double> nextScheduledDate() = 0;
    // Does the work now (on the manager's queue).
    virtual void execute() = 0;
    // Starts observing what it needs (once, when added).
    virtual void resume() {}

    std::shared_ptr<WLXPrelaunchScheduleProviderDelegate> delegate() const {
        std::lock_guard l(m_);
        return delegate_.lock();
    }
    void setDelegate(std::weak_ptr<WLXPrelaunchScheduleProviderDelegate> d) {
        std::lock_guard l(m_);
        delegate_ = std::move(d);
    }
    kestros::dispatch::QueuePtr queue() const {
        std::lock_guard l(m_);
        return queue_;
    }
    void setQueue(kestros::dispatch::QueuePtr q) {
        std::lock_guard l(m_);
        queue_ = std::move(q);
    }

protected:
    void tellScheduleChanged() {
        if (auto d = delegate()) d->scheduleProviderChangedSchedule(*this);
    }
    // Runs block on the provider's queue (at once when there is none yet).
    template <class F>
    void onQueue(F block) {
        if (auto q = queue()) q->async(std::move(block));
        else block();
    }

private:
    mutable std::mutex m_;
    std::weak_ptr<WLXPrelaunchScheduleProviderDelegate> delegate_;
    kestros::dispatch::QueuePtr queue_;
};

using WLXPrelaunchScheduleProviderPtr = std::shared_ptr<WLXPrelaunchScheduleProvider>;

}  // namespace whirlex
