#include "Whirlex/Backlight/WLXPowerServices.h"
#include "kestros/notify/NotificationCenter.h"

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"

namespace whirlex {

using namespace kestros;

void WLXUILockManager::unlockUIWithOptions(const plist::Value& options) {
    int64_t reason = options.getInt("WLXUIBacklightReason").value_or(4);
    if (!locked_ && reason != 5) return;
    locked_ = false;
    lastUnlockReason_ = reason;
}

void WLXUILockManager::lockUIWithOptions(const plist::Value&) {
    locked_ = true;
    everLocked_ = true;
}

void WLXEcoModeManager::setEcoMode(bool on, bool, std::function<void()> completion) {
    eco_ = on;
    if (completion) dispatch::Queue::main()->async(std::move(completion));
}

void WLXEcoModeManager::prepareForPowerDown() {
    ++preparations_;
    state_.orientation = 1;
    state_.utcOffsetSeconds = time::localTime(int64_t(time::wallSeconds())).utcOffsetSeconds;
    KESTROS_LOG(log::kNotice, "WLXEcoModeManager: prepared for power-down (UTC offset {} s)", state_.utcOffsetSeconds);
}

bool WLXUIFinalButtonHandler::handleButton(uint32_t buttons, int eventType, uint64_t, uint64_t) {
    if (eventType != 4 && eventType != 5)
        KESTROS_LOG(log::kNotice, "{} did not handle {} {}", "WLXUIFinalButtonHandler", buttons, eventType);
    return true;
}

}  // namespace whirlex

namespace whirlex {

void WLXDeviceLockManager::setPasscodeLocked(bool locked) {
    if (passcodeLocked_.exchange(locked) == locked) return;
    kestros::notify::NotificationCenter::defaultCenter().post(
        "WLXDeviceLockStateDidChange", nullptr, kestros::plist::Value::dictionary({{"isLocked", kestros::plist::Value(locked)}}));
}

}  // namespace whirlex
