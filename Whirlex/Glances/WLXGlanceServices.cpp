#include "Whirlex/Glances/WLXGlanceServices.h"

#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

void WLXConnectionStatusManager::setStatus(int s, double lastConnection) {
    if (status_.exchange(s) == s) return;
    std::set<kestros::wlx::WLXSConnectionStatusObserver*> observers;
    std::vector<std::shared_ptr<kestros::wlx::WLXSConnectionStatusObserver>> live;
    {
        std::lock_guard lock(observersLock_);
        observers = observers_;
        for (auto& w : weakObservers_)
            if (auto o = w.lock()) live.push_back(std::move(o));
    }
    for (auto* o : observers) o->connectionStatusDidChange(uint32_t(s), lastConnection);
    for (auto& o : live) o->connectionStatusDidChange(uint32_t(s), lastConnection);
}

void WLXConnectionStatusManager::addObserver(kestros::wlx::WLXSConnectionStatusObserver* o) {
    std::lock_guard lock(observersLock_);
    observers_.insert(o);
}

void WLXConnectionStatusManager::removeObserver(kestros::wlx::WLXSConnectionStatusObserver* o) {
    std::lock_guard lock(observersLock_);
    observers_.erase(o);
}

void WLXConnectionStatusManager::addObserver(std::weak_ptr<kestros::wlx::WLXSConnectionStatusObserver> observer) {
    std::lock_guard lock(observersLock_);
    weakObservers_.push_back(std::move(observer));
}

}  // namespace whirlex
