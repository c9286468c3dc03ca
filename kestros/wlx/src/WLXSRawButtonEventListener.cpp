#include "kestros/wlx/WLXSRawButtonEventListener.h"

#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::wlx {

WLXSRawButtonEventListenerBridge& WLXSRawButtonEventListenerBridge::shared() {
    static auto* bridge = new WLXSRawButtonEventListenerBridge;
    return *bridge;
}

void WLXSRawButtonEventListenerBridge::setService(std::weak_ptr<WLXSRawButtonEventListenerService> service) {
    std::lock_guard l(m_);
    service_ = std::move(service);
}

std::shared_ptr<WLXSRawButtonEventListenerService> WLXSRawButtonEventListenerBridge::service() const {
    std::lock_guard l(m_);
    return service_.lock();
}

bool WLXSRawButtonEventListenerBridge::addEventListener(std::weak_ptr<WLXSRawButtonEventListener> listener) {
    auto s = service();
    if (!s || listener.expired()) return false;
    if (dispatch::mainqueue::isMainThread()) {
        s->addEventListener(std::move(listener));
        return true;
    }
    // The service keeps its listeners on the main thread only.
    dispatch::Queue::main()->async([weak = std::weak_ptr(s), listener = std::move(listener)]() mutable {
        if (auto service = weak.lock()) service->addEventListener(std::move(listener));
    });
    return true;
}

void WLXSRawButtonEventListenerBridge::removeEventListener(const WLXSRawButtonEventListener* listener) {
    auto s = service();
    if (!s || !listener) return;
    if (dispatch::mainqueue::isMainThread()) {
        s->removeEventListener(listener);
        return;
    }
    // The pointer is only compared there, never followed.
    dispatch::Queue::main()->async([weak = std::weak_ptr(s), listener] {
        if (auto service = weak.lock()) service->removeEventListener(listener);
    });
}

}  // namespace kestros::wlx
