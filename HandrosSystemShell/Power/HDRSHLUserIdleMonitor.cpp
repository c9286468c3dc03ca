#include "HandrosSystemShell/Power/HDRSHLUserIdleMonitor.h"

#include <chrono>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLPowerSingleton.h"
#include "kestros/base/Assert.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/prefs/UserDefaults.h"

using namespace kestros;

std::shared_ptr<HDRSHLUserIdleMonitor> HDRSHLUserIdleMonitor::sharedInstance() {
    auto existing = HDRSHLPowerSingleton<HDRSHLUserIdleMonitor>::get(false);
    if (existing) return existing;
    auto created = HDRSHLPowerSingleton<HDRSHLUserIdleMonitor>::get(true);
    // The wearer has not touched the device yet: the idle timer runs from start-up.
    dispatch::Queue::main()->async([weak = std::weak_ptr<HDRSHLUserIdleMonitor>(created)] {
        if (auto self = weak.lock()) self->arm();
    });
    return created;
}
std::shared_ptr<HDRSHLUserIdleMonitor> HDRSHLUserIdleMonitor::sharedInstanceIfExists() {
    return HDRSHLPowerSingleton<HDRSHLUserIdleMonitor>::get(false);
}

void HDRSHLUserIdleMonitor::noteUserInteraction() {
    KESTROS_ASSERT(dispatch::mainqueue::isMainThread());
    idle_ = false;
    arm();
}

void HDRSHLUserIdleMonitor::arm() {
    const uint64_t generation = ++generation_;
    std::weak_ptr<HDRSHLUserIdleMonitor> weak = sharedInstanceIfExists();
    auto delay = std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(idleSeconds_));
    dispatch::Queue::main()->after(delay, [weak, generation] {
        if (auto self = weak.lock()) self->timerFired(generation);
    });
}

void HDRSHLUserIdleMonitor::timerFired(uint64_t generation) {
    if (generation != generation_) return;  // an interaction restarted it since
    idle_ = true;
    sleepIfAllowed();
}

void HDRSHLUserIdleMonitor::assertionsReleased() {
    if (idle_) sleepIfAllowed();
}

void HDRSHLUserIdleMonitor::sleepIfAllowed() {
    auto allow = prefs::UserDefaults("com.quillon.Whirlex").objectForKey("kAllowSleepSetting");
    if (allow && allow->isBool() && !allow->boolValue()) return;
    if (auto backlight = HDRSHLBacklight::sharedInstanceIfExists()) backlight->offForReason(HDRSHLBacklight::kReasonUserIdle);
}
