#pragma once

// Version-0 sources: a callback the loop performs after someone signalled the source. Signalling
// does not wake the loop; signal() and then wakeUp() the loop that should see it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/runloop/RunLoop.h"

namespace kestros::runloop {

class Source : public std::enable_shared_from_this<Source> {
public:
    using Perform = std::function<void()>;
    // Told when the source joins or leaves a (loop, mode); on the calling thread.
    using ScheduleCallback = std::function<void(RunLoop& loop, const std::string& mode)>;

    struct Callbacks {
        Perform perform;
        ScheduleCallback schedule;
        ScheduleCallback cancel;
    };

    // Among ready sources, lower order values perform first.
    static SourcePtr create(Callbacks callbacks, int64_t order = 0);
    static SourcePtr create(Perform perform, int64_t order = 0);

    // Marks the source ready; it performs once on the next pass of a loop and mode it is in,
    // however often it was signalled before. Any thread.
    void signal();
    bool isSignalled() const { return signalled_.load(); }

    // Removes the source from every loop (cancel callbacks run) and stops it for good.
    void invalidate();
    bool isValid() const { return valid_.load(); }

    int64_t order() const { return order_; }

private:
    friend class RunLoop;
    Source(Callbacks callbacks, int64_t order) : callbacks_(std::move(callbacks)), order_(order) {}

    void attached(const RunLoopPtr& loop);

    Callbacks callbacks_;
    const int64_t order_;
    std::atomic<bool> signalled_{false};
    std::atomic<bool> valid_{true};
    std::mutex mutex_;
    std::vector<std::weak_ptr<RunLoop>> loops_;
};

}  // namespace kestros::runloop
