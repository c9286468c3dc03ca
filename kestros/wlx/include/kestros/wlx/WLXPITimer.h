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
    double leeway_ = 0;
    std::string serviceIdentifier_;
    bool repeats_ = false;
    bool valid_ = false;
    uint64_t generation_ = 0;
    Callback callback_;
    dispatch::QueuePtr queue_;
};

}  // namespace kestros::wlx
