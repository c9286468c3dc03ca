#include "Whirlex/Glances/WLXGlanceServices.h"

#include <atomic>

#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {
namespace {
std::atomic<bool> gOverlay{false};
}
void WLXStatusOverlayServer::run() { gOverlay = true; }
bool WLXStatusOverlayServer::isRunning() { return gOverlay; }
}  // namespace whirlex

namespace whirlex {

void WLXConnectionStatusManager::setStatus(int s) {
    status_ = s;
    std::set<WLXSConnectionStatusObserver*> observers;
    {
        std::lock_guard lock(observersLock_);
        observers = observers_;
    }
    for (auto* o : observers) o->connectionStatusDidChange(s);
}

void WLXConnectionStatusManager::addObserver(WLXSConnectionStatusObserver* o) {
    std::lock_guard lock(observersLock_);
    observers_.insert(o);
}

void WLXConnectionStatusManager::removeObserver(WLXSConnectionStatusObserver* o) {
    std::lock_guard lock(observersLock_);
    observers_.erase(o);
}

}  // namespace whirlex
