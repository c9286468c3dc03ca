#include "kestros/dwx/DWXCallCenter.h"

#include "kestros/notify/NotificationCenter.h"

using kestros::plist::Dictionary;
using kestros::plist::Value;

namespace {
std::mutex gInstanceMutex;
std::shared_ptr<DWXCallCenter> gInstance;
}  // namespace

std::shared_ptr<DWXCallCenter> DWXCallCenter::sharedInstance() {
    std::lock_guard lock(gInstanceMutex);
    if (!gInstance) gInstance = std::make_shared<DWXCallCenter>();
    return gInstance;
}

void DWXCallCenter::_sharedInstanceWithDaemonDelegate(const void* daemonDelegate) {
    auto c = sharedInstance();
    std::lock_guard lock(c->m_);
    c->daemonDelegate_ = daemonDelegate;
}

void DWXCallCenter::resetForTests() {
    std::lock_guard lock(gInstanceMutex);
    gInstance.reset();
}

void DWXCallCenter::handleCurrentCallsChanged(std::vector<DWXCallPtr> calls, DWXCallPtr disconnected) {
    std::vector<DWXCallPtr> changed;
    std::vector<DWXCallPtr> connected;
    {
        std::lock_guard lock(m_);
        calls_ = calls;
        if (disconnected) {
            std::erase_if(noted_, [](const auto& e) { return e.second.expired(); });
            noted_[disconnected->uniqueProxyIdentifier()] = disconnected;
            bool listed = false;
            for (const auto& c : calls) listed = listed || c == disconnected;
            if (!listed) calls.push_back(disconnected);
        }
        for (const auto& c : calls) {
            bool& wasConnected = lastConnected_[c->uniqueProxyIdentifier()];
            if (c->isConnected() && !wasConnected) connected.push_back(c);
            wasConnected = c->isConnected();
        }
        for (const auto& c : calls) {
            int s = c->status();
            auto it = lastStatus_.find(c->uniqueProxyIdentifier());
            if (it != lastStatus_.end() && it->second == s) continue;
            lastStatus_[c->uniqueProxyIdentifier()] = s;
            changed.push_back(c);
        }
        // A disconnected call that left the list is not tracked any more.
        for (const auto& c : calls)
            if (c->status() == DWXCallStatusDisconnected) {
                bool listed = false;
                for (const auto& x : calls_) listed = listed || x == c;
                if (!listed) {
                    lastStatus_.erase(c->uniqueProxyIdentifier());
                    lastConnected_.erase(c->uniqueProxyIdentifier());
                }
            }
    }
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    for (const auto& c : changed) {
        Value info = Dictionary().set("uniqueProxyIdentifier", c->uniqueProxyIdentifier()).set("status", c->status()).freeze();
        center.post(c->isVideo() ? DWXCallCenterVideoCallStatusChangedNotification
                                 : DWXCallCenterCallStatusChangedNotification,
                    c.get(), info);
    }
    for (const auto& c : connected)
        center.post(c->isVideo() ? DWXCallCenterVideoCallConnectedNotification : DWXCallCenterCallConnectedNotification,
                    c.get(), Dictionary().set("uniqueProxyIdentifier", c->uniqueProxyIdentifier()).freeze());
}

void DWXCallCenter::handleCallModelStateChanged(Value state) {
    {
        std::lock_guard lock(m_);
        callModelState_ = std::move(state);
    }
    kestros::notify::NotificationCenter::defaultCenter().post(DWXCallCenterModelStateChangedNotification);
}

void DWXCallCenter::handleNotificationName(const std::string& name, const std::string& identifier,
                                           const Value& userInfo) {
    Dictionary d(userInfo);
    if (!identifier.empty()) d.set("uniqueProxyIdentifier", identifier);
    kestros::notify::NotificationCenter::defaultCenter().post(name, nullptr, d.freeze());
}

void DWXCallCenter::handleCallControlFailureWithUserInfo(const Value& userInfo) {
    kestros::notify::NotificationCenter::defaultCenter().post(DWXCallCenterControlFailureNotification, nullptr, userInfo);
}

std::vector<DWXCallPtr> DWXCallCenter::currentAudioAndVideoCalls() const {
    std::lock_guard lock(m_);
    return calls_;
}

DWXCallPtr DWXCallCenter::callWithUniqueProxyIdentifier(const std::string& identifier) const {
    for (const auto& c : currentAudioAndVideoCalls())
        if (c->uniqueProxyIdentifier() == identifier) return c;
    std::lock_guard lock(m_);
    auto it = noted_.find(identifier);
    return it == noted_.end() ? nullptr : it->second.lock();
}

void DWXCallCenter::noteCall(const DWXCallPtr& call) {
    if (!call) return;
    std::lock_guard lock(m_);
    std::erase_if(noted_, [](const auto& e) { return e.second.expired(); });
    noted_[call->uniqueProxyIdentifier()] = call;
}

DWXCallPtr DWXCallCenter::callWithStatus(int status) const {
    for (const auto& c : currentAudioAndVideoCalls())
        if (c->status() == status) return c;
    return nullptr;
}

DWXCallPtr DWXCallCenter::displayedCall() const {
    auto calls = currentAudioAndVideoCalls();
    for (int status : {DWXCallStatusRinging, DWXCallStatusSending, DWXCallStatusActive, DWXCallStatusHeld})
        for (const auto& c : calls)
            if (!c->isVideo() && c->status() == status) return c;
    return nullptr;
}

DWXCallPtr DWXCallCenter::activeVideoCall() const {
    for (const auto& c : currentAudioAndVideoCalls())
        if (c->isVideo() && c->status() != DWXCallStatusIdle && c->status() != DWXCallStatusDisconnected) return c;
    return nullptr;
}

std::vector<DWXCallPtr> DWXCallCenter::callsWithAnEndpointElsewhere() const {
    std::vector<DWXCallPtr> out;
    for (const auto& c : currentAudioAndVideoCalls())
        if (!c->isEndpointOnCurrentDevice()) out.push_back(c);
    return out;
}

std::vector<DWXCallPtr> DWXCallCenter::callsHostedElsewhere() const {
    std::vector<DWXCallPtr> out;
    for (const auto& c : currentAudioAndVideoCalls())
        if (!c->isHostedOnCurrentDevice()) out.push_back(c);
    return out;
}

Value DWXCallCenter::callModelState() const {
    std::lock_guard lock(m_);
    return callModelState_;
}
