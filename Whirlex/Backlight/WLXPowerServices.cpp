#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Launch/WLXShellLayerBridge.h"
#include "kestros/wlx/WLXSBacklight.h"
#include "kestros/notify/NotificationCenter.h"

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"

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

namespace whirlex {

void WLXBacklightServicesServer::didCreate() {
    WLXShellLayerBridge::observeBacklight([](bool on) {
        if (auto server = sharedInstance()) server->mainDisplayBacklightChanged(on);
    });
}

void WLXBacklightServicesServer::mainDisplayBacklightChanged(bool on) {
    kestros::wlx::WLXSBacklight::sharedBacklight().serviceReportedState(on ? kestros::wlx::kWLXSBacklightStateOn
                                                                           : kestros::wlx::kWLXSBacklightStateOff);
}

}  // namespace whirlex
