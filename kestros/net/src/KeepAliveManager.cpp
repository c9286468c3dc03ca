#include "kestros/net/KeepAliveManager.h"

#include <algorithm>

namespace kestros::net {

std::shared_ptr<KeepAliveManager> KeepAliveManager::create(int32_t managerClass, std::weak_ptr<KeepAliveDelegate> delegate,
                                                           dispatch::QueuePtr queue, std::string serviceId) {
    if (managerClass != 0 || !queue) return nullptr;
    return std::shared_ptr<KeepAliveManager>(new KeepAliveManager(std::move(delegate), std::move(queue), std::move(serviceId)));
}

KeepAliveManager::~KeepAliveManager() = default;

bool KeepAliveManager::setAllowedStyles(int32_t styles) { return styles == 0; }

void KeepAliveManager::setMaximumInterval(std::chrono::seconds maximum) {
    maximum_ = std::max(maximum, kMinimumInterval);
    interval_ = std::min(interval_, maximum_);
}

void KeepAliveManager::start() {
    if (running_) return;
    running_ = true;
    arm();
}

void KeepAliveManager::stop() {
    running_ = false;
    ++generation_;
}

void KeepAliveManager::resume(Action action) {
    interval_ = action == kGrow ? std::min(interval_ * 2, maximum_) : std::max(interval_ / 2, kMinimumInterval);
    if (running_) arm();
}

void KeepAliveManager::arm() {
    const uint64_t generation = ++generation_;
    std::weak_ptr<KeepAliveManager> weak = weak_from_this();
    queue_->after(interval_, [weak, generation] {
        auto self = weak.lock();
        if (!self || !self->running_ || self->generation_ != generation) return;
        if (auto d = self->delegate_.lock()) d->connectionManagerHandleEvent(*self, kEventKeepAliveDue);
    });
}

}  // namespace kestros::net
