/*
 * Passes activity records to the managers alive at the time, on one serial queue, so records reach
 * a handler in the order they were queued. A manager is listed when it is created, with or without
 * a handler. The list holds weak references and does not keep a manager alive.
 */
#include "kestros/motion/MotionActivity.h"

#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"

namespace kestros::motion {

struct SimulatedMotion::Impl {
    mutable std::mutex mutex;
    std::vector<std::weak_ptr<MotionActivityManager>> managers;
    dispatch::QueuePtr queue = dispatch::Queue::createSerial("com.quillon.motion.activity");
};

SimulatedMotion::SimulatedMotion() : impl_(new Impl) {}

SimulatedMotion& SimulatedMotion::shared() {
    static SimulatedMotion* s = [] {
        auto* created = new SimulatedMotion;
        // After a reset, managers created earlier are no longer listed and get no more records,
        // even if they still have a handler.
        registerSingletonReset([created] {
            std::lock_guard l(created->impl_->mutex);
            created->impl_->managers.clear();
        });
        return created;
    }();
    return *s;
}

std::shared_ptr<MotionActivityManager> MotionActivityManager::create() {
    auto m = std::shared_ptr<MotionActivityManager>(new MotionActivityManager());
    auto& sim = *SimulatedMotion::shared().impl_;
    std::lock_guard l(sim.mutex);
    sim.managers.push_back(m);
    return m;
}

MotionActivityManager::~MotionActivityManager() = default;

void MotionActivityManager::setActivityHandler(Handler handler) {
    std::lock_guard l(mutex_);
    handler_ = std::move(handler);
}

bool MotionActivityManager::hasActivityHandler() const {
    std::lock_guard l(mutex_);
    return static_cast<bool>(handler_);
}

void SimulatedMotion::deliverActivity(MotionActivity activity) {
    // Stamped once before the record is passed on, so every manager sees the same time.
    if (activity.timestamp == 0) activity.timestamp = time::absoluteTime();
    std::vector<std::shared_ptr<MotionActivityManager>> managers;
    dispatch::QueuePtr queue;
    {
        std::lock_guard l(impl_->mutex);
        // Expired entries are removed here; the other methods leave them in place.
        std::erase_if(impl_->managers, [](auto& w) { return w.expired(); });
        for (auto& w : impl_->managers)
            if (auto m = w.lock()) managers.push_back(std::move(m));
        queue = impl_->queue;
    }
    for (auto& m : managers) {
        std::weak_ptr<MotionActivityManager> weak = m;
        // The handler is looked up when the block runs, so one set or cleared after the delivery
        // is heeded. It is called outside the lock and may replace itself.
        queue->async([weak, activity] {
            auto manager = weak.lock();
            if (!manager) return;
            MotionActivityManager::Handler handler;
            {
                std::lock_guard l(manager->mutex_);
                handler = manager->handler_;
            }
            if (handler) handler(activity);
        });
    }
}

size_t SimulatedMotion::managersWithHandlers() const {
    std::vector<std::shared_ptr<MotionActivityManager>> managers;
    {
        std::lock_guard l(impl_->mutex);
        for (auto& w : impl_->managers)
            if (auto m = w.lock()) managers.push_back(std::move(m));
    }
    size_t n = 0;
    // Asks each manager after the list's lock is released, so the two mutexes are not held
    // together.
    for (auto& m : managers) n += m->hasActivityHandler() ? 1 : 0;
    return n;
}

}  // namespace kestros::motion
