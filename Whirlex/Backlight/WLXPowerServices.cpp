#include "Whirlex/Backlight/WLXPowerServices.h"

#include <optional>

#include "kestros/base/Singleton.h"
#include "Whirlex/Launch/WLXShellLayerBridge.h"
#include "kestros/wlx/WLXSBacklight.h"
#include "kestros/notify/NotificationCenter.h"

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"
#include "kestros/device/DeviceInfo.h"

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

bool WLXUIFinalButtonHandler::handleButton(uint32_t buttons, int eventType, uint64_t, uint64_t) {
    if (eventType != 4 && eventType != 5)
        KESTROS_LOG(log::kNotice, "{} did not handle {} {}", "WLXUIFinalButtonHandler", buttons, eventType);
    return true;
}

}  // namespace whirlex

namespace whirlex {

bool WLXDeviceLockManager::deviceHasPasscodeSet() const {
    auto answer = kestros::device::copyAnswer("PasswordProtected");
    return answer && answer->truthValue();
}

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

void WLXButtonTapAssertionService::setHandler(std::weak_ptr<WLXButtonTapAssertionHandler> handler, int32_t pid) {
    std::shared_ptr<WLXButtonTapAssertionHandler> previous, next = handler.lock();
    std::optional<uint32_t> active;
    {
        std::lock_guard l(m_);
        auto it = records_.find(pid);
        if (it == records_.end()) {
            if (!next) return;
            it = records_.emplace(pid, Record{}).first;
        }
        previous = it->second.handler.lock();
        it->second.handler = handler;
        if (!it->second.connections.empty()) active = it->second.connections.back().buttons;
        if (!next && it->second.connections.empty()) records_.erase(it);
    }
    // Handlers are called outside the lock: they may ask the service again.
    if (previous && previous != next && active) previous->deactivateButtonTapAssertion();
    if (next) {
        if (active) next->activateButtonTapAssertionWithButtons(*active);
        else next->deactivateButtonTapAssertion();
    }
}

void WLXButtonTapAssertionService::deactivate(int64_t reason, int32_t pid) {
    std::shared_ptr<WLXButtonTapAssertionHandler> handler;
    std::optional<Connection> ended;
    std::optional<uint32_t> next;
    {
        std::lock_guard l(m_);
        auto it = records_.find(pid);
        if (it == records_.end() || it->second.connections.empty()) return;
        ended = std::move(it->second.connections.back());
        it->second.connections.pop_back();
        if (!it->second.connections.empty()) next = it->second.connections.back().buttons;
        handler = it->second.handler.lock();
        if (!handler && it->second.connections.empty()) records_.erase(it);
    }
    if (ended->deactivate) ended->deactivate(reason);
    if (handler) {
        if (next) handler->activateButtonTapAssertionWithButtons(*next);
        else handler->deactivateButtonTapAssertion();
    }
}

void WLXButtonTapAssertionService::addConnection(int32_t pid, Connection c) {
    std::shared_ptr<WLXButtonTapAssertionHandler> handler;
    uint32_t buttons = c.buttons;
    {
        std::lock_guard l(m_);
        auto& r = records_[pid];
        r.connections.push_back(std::move(c));
        handler = r.handler.lock();
    }
    if (handler) handler->activateButtonTapAssertionWithButtons(buttons);
}

bool WLXButtonTapAssertionService::hasActiveConnection(int32_t pid) const {
    std::lock_guard l(m_);
    auto it = records_.find(pid);
    return it != records_.end() && !it->second.connections.empty();
}

}  // namespace whirlex

namespace whirlex {

std::shared_ptr<WLXUIApplicationButtonHandler> WLXUIApplicationButtonHandler::sharedInstance() {
    static auto* shared = [] {
        auto* p = new std::shared_ptr<WLXUIApplicationButtonHandler>(new WLXUIApplicationButtonHandler);
        // Registrations go with the rest of the process's state between tests.
        kestros::registerSingletonReset([p] {
            std::lock_guard l((*p)->m_);
            (*p)->handlers_.clear();
            (*p)->actions_.clear();
        });
        return p;
    }();
    return *shared;
}

void WLXUIApplicationButtonHandler::addHandlerForButtons(uint32_t buttons, Handler h) {
    std::lock_guard l(m_);
    handlers_.emplace_back(buttons, std::move(h));
}

void WLXUIApplicationButtonHandler::setActionForEventType(int eventType, Handler h) {
    std::lock_guard l(m_);
    if (h) actions_[eventType] = std::move(h);
    else actions_.erase(eventType);
}

bool WLXUIApplicationButtonHandler::handleButton(uint32_t buttons, int eventType, uint64_t, uint64_t) {
    std::vector<Handler> offer;
    {
        std::lock_guard l(m_);
        for (auto& [mask, h] : handlers_)
            if (mask & buttons) offer.push_back(h);
        if (auto it = actions_.find(eventType); it != actions_.end()) offer.push_back(it->second);
    }
    for (auto& h : offer)
        if (h && h(buttons, eventType)) return true;
    return false;
}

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
