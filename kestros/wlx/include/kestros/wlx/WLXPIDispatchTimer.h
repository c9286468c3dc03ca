#pragma once

// The plug-in interface library's dispatch timer: fires its handler on a queue at a wall-clock
// time, once, or (a repeating timer) then every fire interval until cancelled. It is scheduled
// from the moment it is given a date until it fires its last time or is cancelled.

#include <functional>
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"

namespace kestros::wlx {

class WLXPIDispatchTimer : public std::enable_shared_from_this<WLXPIDispatchTimer> {
public:
    using Handler = std::function<void()>;

    // The handler runs on the queue (the main queue when none). A repeating timer with a fire
    // interval of 0 fires once.
    static std::shared_ptr<WLXPIDispatchTimer> create(double fireInterval, double leeway, std::string serviceIdentifier,
                                                      dispatch::QueuePtr queue, Handler handler, bool repeats = false);

    // Fires first at the wall-clock time (seconds since 1970); a date already past fires at once.
    void scheduleForDate(double wallSeconds);
    void cancel();
    bool isScheduled() const { return scheduled_; }

    double fireInterval() const { return interval_; }
    double leeway() const { return leeway_; }
    const std::string& serviceIdentifier() const { return identifier_; }
    // Wall-clock seconds of the next firing; meaningful while scheduled.
    double fireDate() const { return fireDate_; }

private:
    WLXPIDispatchTimer() = default;
    void arm(double delaySeconds, uint64_t generation);

    double interval_ = 0;
    bool repeats_ = false;
    double leeway_ = 0;
    std::string identifier_;
    dispatch::QueuePtr queue_;
    Handler handler_;
    bool scheduled_ = false;
    double fireDate_ = 0;
    uint64_t generation_ = 0;
};

}  // namespace kestros::wlx
