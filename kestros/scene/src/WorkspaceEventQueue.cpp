/*
 * Runs workspace events one after another and holds them back while any lock is held. An event
 * runs at once if the queue is free; otherwise it waits in pending_. When an event ends or the
 * last lock goes, a drain is scheduled on the main queue, which runs one waiting event and so
 * leads to the next. The mutex guards the bookkeeping and is released while an event executes.
 */
#include "kestros/scene/WorkspaceEventQueue.h"

#include <algorithm>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"

namespace kestros::scene {

WorkspaceEventPtr WorkspaceEvent::eventWithName(std::string name, Handler handler) {
    return std::make_shared<WorkspaceEvent>(std::move(name), std::move(handler));
}

WorkspaceEventQueueLock::~WorkspaceEventQueueLock() { relinquish(); }

// held_ makes this work once, so the destructor after an explicit release does nothing.
void WorkspaceEventQueueLock::relinquish() {
    if (!held_) return;
    held_ = false;
    WorkspaceEventQueue::sharedInstance().lockReleased_(this, generation_);
}

WorkspaceEventQueue& WorkspaceEventQueue::sharedInstance() {
    static WorkspaceEventQueue* q = [] {
        auto* created = new WorkspaceEventQueue;
        registerSingletonReset([created] { created->reset_(); });
        return created;
    }();
    return *q;
}

bool WorkspaceEventQueue::isFreeLocked_() const { return locks_.empty() && pending_.empty() && executing_ == 0; }

// Counts the event as executing while it runs without the mutex, so it can queue events or take
// locks itself. Events it queues wait, because the queue is not free.
void WorkspaceEventQueue::run_(const WorkspaceEventPtr& e) {
    {
        std::lock_guard l(m_);
        ++executing_;
        executed_.push_back(e->name());
        // Keeps the names of the latest 256 events; the 257th pushes out the oldest.
        if (executed_.size() > 256) executed_.pop_front();
    }
    e->execute();
    bool more;
    {
        std::lock_guard l(m_);
        --executing_;
        more = executing_ == 0 && locks_.empty() && !pending_.empty();
    }
    if (more) scheduleDrain_();
}

void WorkspaceEventQueue::executeOrAppendEvent(WorkspaceEventPtr event) {
    if (!event) return;
    {
        std::lock_guard l(m_);
        if (!isFreeLocked_()) {
            pending_.push_back(std::move(event));
            return;
        }
    }
    run_(event);
}

void WorkspaceEventQueue::executeOrPrependEvent(WorkspaceEventPtr event) {
    if (!event) return;
    executeOrPrependEvents({std::move(event)});
}

// Keeps the given order ahead of what waits: a, b added to a busy queue holding c gives a, b, c.
void WorkspaceEventQueue::executeOrPrependEvents(const std::vector<WorkspaceEventPtr>& events) {
    std::vector<WorkspaceEventPtr> list;
    for (auto& e : events)
        if (e) list.push_back(e);
    if (list.empty()) return;
    WorkspaceEventPtr first;
    {
        std::lock_guard l(m_);
        if (!isFreeLocked_()) {
            pending_.insert(pending_.begin(), list.begin(), list.end());
            return;
        }
        // Free: the first runs now, the rest wait in order ahead of anything queued after.
        first = list.front();
        pending_.insert(pending_.begin(), list.begin() + 1, list.end());
    }
    run_(first);
}

// Ignores locks and waiting events.
void WorkspaceEventQueue::executeEventNow(const WorkspaceEventPtr& event) {
    if (event) run_(event);
}

// The list holds plain pointers, so it does not keep a lock alive; the lock's destructor takes its
// entry out.
WorkspaceEventQueueLockPtr WorkspaceEventQueue::acquireLockForReason(std::string reason) {
    std::lock_guard l(m_);
    auto lock = std::make_shared<WorkspaceEventQueueLock>(std::move(reason), generation_);
    locks_.push_back(lock.get());
    return lock;
}

// A lock from before a reset is ignored, since its entry is already gone and its address may
// belong to a newer lock.
void WorkspaceEventQueue::lockReleased_(const WorkspaceEventQueueLock* lock, uint64_t generation) {
    bool go;
    {
        std::lock_guard l(m_);
        if (generation != generation_) return;
        auto it = std::find(locks_.begin(), locks_.end(), lock);
        if (it != locks_.end()) locks_.erase(it);
        go = locks_.empty() && !pending_.empty() && executing_ == 0;
    }
    if (go) scheduleDrain_();
}

// Several triggers share one scheduled drain. The generation check stops a drain from before a
// reset from clearing the flag of a later one.
void WorkspaceEventQueue::scheduleDrain_() {
    uint64_t gen;
    {
        std::lock_guard l(m_);
        if (drainScheduled_) return;
        drainScheduled_ = true;
        gen = generation_;
    }
    dispatch::Queue::main()->async([this, gen] {
        {
            std::lock_guard l(m_);
            if (gen != generation_) return;
            drainScheduled_ = false;
        }
        drain_();
    });
}

void WorkspaceEventQueue::drain_() {
    WorkspaceEventPtr next;
    {
        std::lock_guard l(m_);
        // Checked again because a lock or event may have arrived since the drain was scheduled.
        if (!locks_.empty() || executing_ != 0 || pending_.empty()) return;
        next = pending_.front();
        pending_.pop_front();
    }
    run_(next);  // schedules the following one when the queue is still free
}

bool WorkspaceEventQueue::isLocked() const {
    std::lock_guard l(m_);
    return !locks_.empty();
}

std::vector<std::string> WorkspaceEventQueue::lockReasons() const {
    std::lock_guard l(m_);
    std::vector<std::string> out;
    for (auto* lock : locks_) out.push_back(lock->reason());
    return out;
}

std::vector<std::string> WorkspaceEventQueue::pendingEventNames() const {
    std::lock_guard l(m_);
    std::vector<std::string> out;
    for (auto& e : pending_) out.push_back(e->name());
    return out;
}

std::vector<std::string> WorkspaceEventQueue::executedEventNames() const {
    std::lock_guard l(m_);
    return {executed_.begin(), executed_.end()};
}

// Raising the generation disowns locks and drains that are still out there.
void WorkspaceEventQueue::reset_() {
    std::lock_guard l(m_);
    pending_.clear();
    locks_.clear();
    executed_.clear();
    executing_ = 0;
    drainScheduled_ = false;
    ++generation_;
}

}  // namespace kestros::scene
