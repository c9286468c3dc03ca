#pragma once

// The plug-in interface library's timer: fires its callback on a queue after an interval, once or
// repeating, until invalidated. Subclasses add what the callback needs to carry.

#include <functional>
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"

namespace kestros::wlx {

class WLXPITimer : public std::enable_shared_from_this<WLXPITimer> {
public:
    using Callback = std::function<void(WLXPITimer& timer)>;
    virtual ~WLXPITimer() = default;

    // The one-shot form: made with its interval, leeway, name, queue (the main queue when none)
    // and handler, armed by schedule(). A device-waking timer fires while the device sleeps (here
    // the clock runs on regardless, so it only carries the flag).
    static std::shared_ptr<WLXPITimer> create(double fireInterval, double leeway, std::string serviceIdentifier,
                                              dispatch::QueuePtr queue, Callback handler);
    static std::shared_ptr<WLXPITimer> create(double fireInterval, double leeway, bool shouldWakeDevice,
                                              std::string serviceIdentifier, dispatch::QueuePtr queue);
    // Made and armed at once.
    static std::shared_ptr<WLXPITimer> scheduledTimer(double fireInterval, double leeway, std::string serviceIdentifier,
                                                      dispatch::QueuePtr queue, Callback handler);
    void setHandler(Callback handler) { callback_ = std::move(handler); }
    // Arms the one-shot form again from now (a scheduled one starts over).
    void schedule();
    // Arms the one-shot form to fire at an absolute time (seconds since 2001); a date already past
    // fires at once.
    void scheduleWithDate(double absoluteDate);
    // The absolute time it is armed for; 0 when not armed by date.
    double fireDate() const { return valid_ ? fireDate_ : 0; }
    void cancel() { invalidate(); }
    bool isScheduled() const { return valid_; }
    bool shouldWakeDevice() const { return shouldWakeDevice_; }

    // Starts it on the queue (the main queue when none); a repeating timer fires every interval.
    void schedule(double intervalSeconds, bool repeats, Callback callback, dispatch::QueuePtr queue = nullptr);
    void invalidate() { ++generation_; valid_ = false; }
    bool isValid() const { return valid_; }
    // How late it may fire, and the name it is known by (for the power log).
    double leeway() const { return leeway_; }
    void setLeeway(double seconds) { leeway_ = seconds > 0 ? seconds : 0; }
    const std::string& serviceIdentifier() const { return serviceIdentifier_; }
    void setServiceIdentifier(std::string identifier) { serviceIdentifier_ = std::move(identifier); }

private:
    void arm(uint64_t generation);
    double interval_ = 0;
    double fireDate_ = 0;
    bool shouldWakeDevice_ = false;
    double leeway_ = 0;
    std::string serviceIdentifier_;
    bool repeats_ = false;
    bool valid_ = false;
    uint64_t generation_ = 0;
    Callback callback_;
    dispatch::QueuePtr queue_;
};

}  // namespace kestros::wlx
