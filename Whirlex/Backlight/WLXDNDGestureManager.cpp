#include "Whirlex/Backlight/WLXDNDGestureManager.h"

#include <chrono>
#include <mutex>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

std::shared_ptr<WLXDNDGestureManager> WLXDNDGestureManager::sharedManager() {
    static std::mutex m;
    static std::shared_ptr<WLXDNDGestureManager> shared;
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::shared_ptr<WLXDNDGestureManager> gone;
            std::lock_guard lock(m);
            gone.swap(shared);
        });
    });
    std::lock_guard lock(m);
    if (!shared) shared = std::make_shared<WLXDNDGestureManager>();
    return shared;
}

bool WLXDNDGestureManager::coverGestureMayBegin() {
    bool wanted = false;
    for (auto& w : sources_)
        if (auto s = w.lock(); s && s->shouldDNDGestureRecognize()) {
            wanted = true;
            break;
        }
    if (!wanted) return false;
    recognizing_ = true;
    uint64_t generation = ++generation_;
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXDNDGestureStartedRecognitionNotification);
    std::weak_ptr<WLXDNDGestureManager> weak = weak_from_this();
    kestros::dispatch::Queue::main()->after(
        std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kWLXDNDGestureRecognitionTimeout)),
        [weak, generation] {
            if (auto self = weak.lock(); self && self->generation_ == generation) self->recognizing_ = false;
        });
    return true;
}

void WLXDNDGestureManager::coverGestureRecognized() {
    if (!recognizing_) return;
    recognizing_ = false;
    ++generation_;
    kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().post(kWLXDNDGestureDidRecognizeNotification);
}

void WLXDNDGestureManager::screenCovered() {
    if (WLXAlertManager::exists()) WLXAlertManager::sharedInstance()->autoDismissDisplayedAlertsBecauseScreenCovered();
}

}  // namespace whirlex
