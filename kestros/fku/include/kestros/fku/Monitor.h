#pragma once
// A named serial work context with two priorities and a group of all work queued through it:
// a high-priority block runs before every normal block still waiting, in order among its peers.
#include <memory>
#include <string>

#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::fku::concurrency {

class Monitor {
public:
    static constexpr int kPriorityNormal = 0;
    static constexpr int kPriorityHigh = 1;

    explicit Monitor(std::string name);
    // A monitor whose work runs in the parent's serial context (its queue targets the parent's).
    Monitor(const Monitor& parent, std::string name);
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;
    virtual ~Monitor();

    const std::string& getMonitorName() const { return name_; }
    const dispatch::QueuePtr& getMonitorQueue() const { return queue_; }
    // The group that holds every block queued with execute until it has run (or was dropped
    // because the monitor went away first).
    dispatch::Group getMonitorGroup() const { return group_; }

    // Priority 0 (normal) or 1 (high); other values count as normal.
    void execute(int priority, dispatch::Block b) const;
    void execute(dispatch::Block b) const { execute(kPriorityNormal, std::move(b)); }
    // Runs b through execute once group is empty. Until then nothing of this monitor is touched,
    // so a group that empties while the monitor is being destroyed only drops the block.
    void executeAfter(dispatch::Group group, int priority, dispatch::Block b) const;
    // Runs b on the monitor's queue and waits; in place when already on it.
    void executeSync(const dispatch::Block& b) const;
    // True when all queued work ran within the time-out (process clock).
    bool waitIdle(dispatch::Duration timeout) const;

    struct Pending;

private:
    std::string name_;
    dispatch::QueuePtr queue_;
    mutable dispatch::Group group_;
    std::shared_ptr<Pending> pending_;
};

}  // namespace kestros::fku::concurrency

namespace fku = ::kestros::fku;
