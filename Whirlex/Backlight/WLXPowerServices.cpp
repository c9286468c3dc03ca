#include "Whirlex/Backlight/WLXPowerServices.h"

#include <optional>

#include "kestros/base/Singleton.h"
#include "Whirlex/Launch/WLXShellLayerBridge.h"
#include "kestros/wlx/WLXSBacklight.h"
#include "kestros/notify/NotificationCenter.h"

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"

namespace whirlex {

using namespace kestros;

namespace {
// Each UI lock change is told in-process, after the change, on the main queue.
void postUILockStateDidChange(const WLXUILockManager* manager) {
    dispatch::Queue::main()->async([manager] {
        notify::NotificationCenter::defaultCenter().post("WLXUILockStateDidChange", manager);
    });
}
}  // namespace

void WLXUILockManager::unlockUIWithOptions(const plist::Value& options) {
    int64_t reason = options.getInt("WLXUIBacklightReason").value_or(4);
    if (!locked_ && reason != 5) return;
    locked_ = false;
    lastUnlockReason_ = reason;
    postUILockStateDidChange(this);
}

void WLXUILockManager::lockUIWithOptions(const plist::Value&) {
    locked_ = true;
    everLocked_ = true;
    postUILockStateDidChange(this);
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

}  // namespace whirlex

namespace whirlex {

void WLXDeviceLockManager::setPasscodeLocked(bool locked) {
    if (passcodeLocked_.exchange(locked) == locked) return;
    kestros::notify::NotificationCenter::defaultCenter().post(
        "WLXDeviceLockStateDidChange", nullptr, kestros::plist::Value::dictionary({{"isLocked", kestros::plist::Value(locked)}}));
}

void WLXViewOnWakeManager::setStickyEntry(const std::string& viewIdentifier, const std::string& identifier,
                                          uint32_t priority, bool whileActiveOnly) {
    {
        std::lock_guard l(m_);
        if (priority == 0) {
            if (entries_.erase(identifier) == 0) return;
        } else {
            entries_[identifier] = {viewIdentifier, priority, whileActiveOnly, nextOrder_++};
        }
    }
    notifyListeners();
}

bool WLXViewOnWakeManager::isViewSticky(const std::string& bundleIdentifier) const {
    std::lock_guard l(m_);
    for (auto& [_, e] : entries_)
        if (e.viewIdentifier == bundleIdentifier) return true;
    return false;
}

std::optional<std::string> WLXViewOnWakeManager::highestPriorityStickyBundleIdentifierWithBiasedBundleIdentifier(
    const std::optional<std::string>& bias) const {
    std::lock_guard l(m_);
    const Entry* best = nullptr;
    for (auto& [_, e] : entries_) {
        bool wins = !best || e.priority > best->priority;
        if (best && e.priority == best->priority) {
            bool eBiased = bias && e.viewIdentifier == *bias, bestBiased = bias && best->viewIdentifier == *bias;
            wins = eBiased || (!bestBiased && e.order > best->order);
        }
        if (wins) best = &e;
    }
    return best ? std::optional<std::string>(best->viewIdentifier) : std::nullopt;
}

void WLXViewOnWakeManager::removeActiveOnlyStickyViews() {
    ++activeOnlyRemovals_;
    size_t removed;
    {
        std::lock_guard l(m_);
        removed = std::erase_if(entries_, [](auto& kv) { return kv.second.whileActiveOnly; });
    }
    if (removed > 0) notifyListeners();
}

void WLXViewOnWakeManager::notifyListeners() {
    auto listeners = listeners_;
    for (auto& w : listeners)
        if (auto l = w.lock()) l->stickyViewsChanged();
}

}  // namespace whirlex

namespace whirlex {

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
