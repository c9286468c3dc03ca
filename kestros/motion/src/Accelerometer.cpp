/*
 * Hands accelerometer samples to the managers that are updating, through a process-wide list of
 * weak references to their state. Starting stores the queue and handler and lists the state;
 * stopping clears the handler and takes it off the list. A delivery copies the list, then gives
 * each active state a block that checks again before it calls the handler, so a stop also silences
 * blocks still waiting in a queue.
 */
#include "kestros/motion/Accelerometer.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace kestros::motion {

// Kept apart from the manager and shared, so a queued block can refer to it weakly after the
// manager is gone.
struct MotionManager::Impl {
    mutable std::mutex m;
    double interval = 0.01;
    dispatch::QueuePtr queue;
    AccelerometerHandler handler;
    bool active = false;
};

namespace {

std::mutex gMutex;
std::vector<std::weak_ptr<MotionManager::Impl>>& updating() {
    // Never deleted, so a manager destroyed during program exit still finds the list.
    static auto* list = new std::vector<std::weak_ptr<MotionManager::Impl>>;
    return *list;
}

}  // namespace

MotionManager::MotionManager() : impl_(std::make_shared<Impl>()) {}
MotionManager::~MotionManager() { stopAccelerometerUpdates(); }

std::shared_ptr<MotionManager> MotionManager::create() { return std::shared_ptr<MotionManager>(new MotionManager); }

void MotionManager::setAccelerometerUpdateInterval(double seconds) {
    std::lock_guard l(impl_->m);
    impl_->interval = seconds;
}

double MotionManager::accelerometerUpdateInterval() const {
    std::lock_guard l(impl_->m);
    return impl_->interval;
}

void MotionManager::startAccelerometerUpdatesToQueue(dispatch::QueuePtr queue, AccelerometerHandler handler) {
    {
        std::lock_guard l(impl_->m);
        impl_->queue = std::move(queue);
        impl_->handler = std::move(handler);
        // Already listed: the new queue and handler are enough. A second entry would deliver each
        // sample twice.
        if (impl_->active) return;
        impl_->active = true;
    }
    std::lock_guard g(gMutex);
    updating().push_back(impl_);
}

void MotionManager::stopAccelerometerUpdates() {
    {
        std::lock_guard l(impl_->m);
        if (!impl_->active) return;
        impl_->active = false;
        impl_->handler = nullptr;
    }
    std::lock_guard g(gMutex);
    auto& list = updating();
    // Also drops entries whose state no longer exists.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto& w) {
                                  auto s = w.lock();
                                  return !s || s == impl_;
                              }),
               list.end());
}

bool MotionManager::isAccelerometerActive() const {
    std::lock_guard l(impl_->m);
    return impl_->active;
}

void SimulatedAccelerometer::deliver(std::optional<Acceleration> sample) {
    std::vector<std::shared_ptr<MotionManager::Impl>> targets;
    {
        std::lock_guard g(gMutex);
        for (const auto& w : updating())
            if (auto s = w.lock()) targets.push_back(std::move(s));
    }
    for (const auto& impl : targets) {
        dispatch::QueuePtr queue;
        {
            std::lock_guard l(impl->m);
            if (!impl->active) continue;
            queue = impl->queue;
        }
        std::weak_ptr<MotionManager::Impl> weak = impl;
        auto run = [weak, sample] {
            auto s = weak.lock();
            if (!s) return;
            MotionManager::AccelerometerHandler h;
            {
                std::lock_guard l(s->m);
                if (!s->active) return;
                // The handler is copied and called without the lock, so it may itself stop or
                // restart the updates.
                h = s->handler;
            }
            if (h) h(sample);
        };
        // Without a queue the handler runs at once on the delivering thread.
        if (queue)
            queue->async(run);
        else
            run();
    }
}

size_t SimulatedAccelerometer::activeManagers() {
    std::lock_guard g(gMutex);
    size_t n = 0;
    for (const auto& w : updating())
        if (auto s = w.lock(); s && s->active) ++n;
    return n;
}

}  // namespace kestros::motion
