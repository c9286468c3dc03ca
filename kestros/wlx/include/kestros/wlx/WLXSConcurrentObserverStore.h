#pragma once

// Observers of one service, added and removed from any thread while others are being told: the
// store keeps them weakly, and each call goes to a snapshot taken under the lock and made outside
// it, so an observer may add or remove observers (itself too) while it is called.

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kestros::wlx {

template <class Observer>
class WLXSConcurrentObserverStore {
public:
    explicit WLXSConcurrentObserverStore(std::string serviceName) : serviceName_(std::move(serviceName)) {}
    WLXSConcurrentObserverStore(const WLXSConcurrentObserverStore&) = delete;
    WLXSConcurrentObserverStore& operator=(const WLXSConcurrentObserverStore&) = delete;

    const std::string& serviceName() const { return serviceName_; }

    // An observer added twice is told once.
    void addObserver(const std::shared_ptr<Observer>& observer) {
        if (!observer) return;
        std::lock_guard lock(m_);
        prune();
        for (auto& w : observers_)
            if (w.lock() == observer) return;
        observers_.push_back(observer);
    }
    void removeObserver(const Observer* observer) {
        std::lock_guard lock(m_);
        std::erase_if(observers_, [observer](const std::weak_ptr<Observer>& w) {
            auto o = w.lock();
            return !o || o.get() == observer;
        });
    }

    // The live observers, in the order they were added.
    std::vector<std::shared_ptr<Observer>> observers() const {
        std::vector<std::shared_ptr<Observer>> live;
        std::lock_guard lock(m_);
        for (auto& w : observers_)
            if (auto o = w.lock()) live.push_back(std::move(o));
        return live;
    }
    size_t count() const { return observers().size(); }

    void enumerateObserversWithBlock(const std::function<void(Observer&)>& block) const {
        for (auto& o : observers()) block(*o);
    }

private:
    void prune() {
        std::erase_if(observers_, [](const std::weak_ptr<Observer>& w) { return w.expired(); });
    }

    const std::string serviceName_;
    mutable std::mutex m_;
    std::vector<std::weak_ptr<Observer>> observers_;
};

}  // namespace kestros::wlx
