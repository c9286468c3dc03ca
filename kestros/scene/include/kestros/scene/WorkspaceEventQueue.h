#pragma once

// The workspace event queue of the application-scene server: every application lifecycle change
// runs as a named event, one at a time. An event runs at once when the queue is free (no lock held,
// nothing queued, no event running) and otherwise waits its turn; while any lock is held no queued
// event runs, and relinquishing the last lock lets the queue go on (on the main queue, never inside
// the caller's frame). Main queue only.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestros::scene {

class WorkspaceEvent {
public:
    using Handler = std::function<void()>;
    static std::shared_ptr<WorkspaceEvent> eventWithName(std::string name, Handler handler);
    const std::string& name() const { return name_; }
    void execute() const {
        if (handler_) handler_();
    }
    WorkspaceEvent(std::string name, Handler handler) : name_(std::move(name)), handler_(std::move(handler)) {}

private:
    std::string name_;
    Handler handler_;
};
using WorkspaceEventPtr = std::shared_ptr<WorkspaceEvent>;

class WorkspaceEventQueue;

// Holds the queue while alive; relinquish() (or destruction) gives it back, once.
class WorkspaceEventQueueLock {
public:
    ~WorkspaceEventQueueLock();
    const std::string& reason() const { return reason_; }
    void relinquish();
    bool isHeld() const { return held_; }
    WorkspaceEventQueueLock(std::string reason, uint64_t generation)
        : reason_(std::move(reason)), generation_(generation) {}

private:
    std::string reason_;
    uint64_t generation_;
    bool held_ = true;
};
using WorkspaceEventQueueLockPtr = std::shared_ptr<WorkspaceEventQueueLock>;

class WorkspaceEventQueue {
public:
    static WorkspaceEventQueue& sharedInstance();

    void executeOrAppendEvent(WorkspaceEventPtr event);
    void executeOrPrependEvent(WorkspaceEventPtr event);
    // The events keep their order, all before the ones already queued.
    void executeOrPrependEvents(const std::vector<WorkspaceEventPtr>& events);
    // Runs the event now whatever the queue's state.
    void executeEventNow(const WorkspaceEventPtr& event);

    WorkspaceEventQueueLockPtr acquireLockForReason(std::string reason);

    bool isLocked() const;
    std::vector<std::string> lockReasons() const;
    std::vector<std::string> pendingEventNames() const;
    // The names of the events run so far, oldest first (the last 256).
    std::vector<std::string> executedEventNames() const;

    void reset_();  // test reset
    void lockReleased_(const WorkspaceEventQueueLock* lock, uint64_t generation);

private:
    bool isFreeLocked_() const;
    void scheduleDrain_();
    void drain_();
    void run_(const WorkspaceEventPtr& e);

    mutable std::mutex m_;
    std::deque<WorkspaceEventPtr> pending_;
    std::vector<const WorkspaceEventQueueLock*> locks_;
    std::deque<std::string> executed_;
    int executing_ = 0;
    bool drainScheduled_ = false;
    uint64_t generation_ = 0;
};

}  // namespace kestros::scene
