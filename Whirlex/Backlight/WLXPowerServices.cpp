#include "Whirlex/Backlight/WLXPowerServices.h"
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

void WLXViewOnWakeManager::setStickyEntry(const std::string& viewIdentifier, const std::string& identifier,
                                          uint32_t priority, bool whileActiveOnly) {
    if (priority == 0) {
        if (entries_.erase(identifier) == 0) return;
    } else {
        entries_[identifier] = {viewIdentifier, priority, whileActiveOnly, nextOrder_++};
    }
    notifyListeners();
}

bool WLXViewOnWakeManager::isViewSticky(const std::string& bundleIdentifier) const {
    for (auto& [_, e] : entries_)
        if (e.viewIdentifier == bundleIdentifier) return true;
    return false;
}

std::optional<std::string> WLXViewOnWakeManager::highestPriorityStickyBundleIdentifierWithBiasedBundleIdentifier(
    const std::optional<std::string>& bias) const {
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
    if (std::erase_if(entries_, [](auto& kv) { return kv.second.whileActiveOnly; }) > 0) notifyListeners();
}

void WLXViewOnWakeManager::notifyListeners() {
    auto listeners = listeners_;
    for (auto& w : listeners)
        if (auto l = w.lock()) l->stickyViewsChanged();
}

}  // namespace whirlex
