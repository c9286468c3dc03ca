#include "Whirlex/Backlight/WLXPowerServices.h"

#include <optional>

#include "kestros/base/Singleton.h"
#include "Whirlex/Launch/WLXShellLayerBridge.h"
#include "kestros/wlx/WLXSBacklight.h"
#include "kestros/notify/NotificationCenter.h"

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/device/DeviceInfo.h"

namespace whirlex {

using namespace kestros;

}  // namespace whirlex

namespace whirlex {

void WLXUIUserSpecifiedOrientation::setWornOnRightArm(bool right) {
    wornOnRightArm_ = right;
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post("WLXUIUserSpecifiedOrientationWornOnRightArmChangedNotification");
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

}  // namespace whirlex
