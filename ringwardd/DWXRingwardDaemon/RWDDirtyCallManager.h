#pragma once

// The pool of calls that changed since the last drain: each call once, in the order it first
// became dirty; the first call into an empty pool schedules one drain on the main queue.

#include <memory>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "ringwardd/DWXRingwardDaemon/RWDCall.h"

class RWDDirtyCallManager;

class RWDDirtyCallManagerDelegate {
public:
    virtual ~RWDDirtyCallManagerDelegate() = default;
    virtual void dirtyCallManagerProcessCall(RWDDirtyCallManager& manager, const RWDCallPtr& call) = 0;
};

class RWDDirtyCallManager : public std::enable_shared_from_this<RWDDirtyCallManager> {
public:
    RWDDirtyCallManager() : queue_(kestros::dispatch::Queue::main()) {}
    void setDelegate(std::weak_ptr<RWDDirtyCallManagerDelegate> d) { delegate_ = std::move(d); }
    void setQueue(kestros::dispatch::QueuePtr q) { queue_ = std::move(q); }
    const std::vector<RWDCallPtr>& dirtyCalls() const { return dirtyCalls_; }

    // Main queue only.
    void addCall(const RWDCallPtr& call);
    void dispatchDrain();
    void drain();

private:
    std::weak_ptr<RWDDirtyCallManagerDelegate> delegate_;
    kestros::dispatch::QueuePtr queue_;
    std::vector<RWDCallPtr> dirtyCalls_;
};
