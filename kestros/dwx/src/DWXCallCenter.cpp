#include "kestros/dwx/DWXCallCenter.h"

#include "kestros/notify/NotificationCenter.h"

using kestros::plist::Dictionary;
using kestros::plist::Value;

namespace {
constexpr unsigned kConnecting = 1, kConnected = 2, kManualSounds = 4, kHoldMusic = 8, kSuppressRingtone = 16,
                   kInvitationSent = 32;
unsigned flagsOf(const DWXCall& c) {
    return (c.isConnecting() ? kConnecting : 0) | (c.isConnected() ? kConnected : 0) |
           (c.needsManualInCallSounds() ? kManualSounds : 0) | (c.wantsHoldMusic() ? kHoldMusic : 0) |
           (c.shouldSuppressRingtone() ? kSuppressRingtone : 0) | (c.hasSentInvitation() ? kInvitationSent : 0);
}
// The notifications for the flags that changed from `before` to `now`: connecting, connected and
// a sent invitation only when they start; the others at every change.
std::vector<const char*> flagNotifications(const DWXCall& c, unsigned before, unsigned now) {
    std::vector<const char*> out;
    auto started = [&](unsigned f) { return (now & f) && !(before & f); };
    auto changed = [&](unsigned f) { return (now & f) != (before & f); };
    if (started(kConnecting))
        out.push_back(c.isVideo() ? DWXCallCenterVideoCallStartedConnectingNotification
                                  : DWXCallCenterCallStartedConnectingNotification);
    if (started(kConnected))
        out.push_back(c.isVideo() ? DWXCallCenterVideoCallConnectedNotification : DWXCallCenterCallConnectedNotification);
    if (changed(kManualSounds)) out.push_back(DWXCallNeedsManualInCallSoundsChangedNotification);
    if (changed(kHoldMusic)) out.push_back(DWXCallCenterCallWantsHoldMusicChangedNotification);
    if (changed(kSuppressRingtone)) out.push_back(DWXCallShouldSuppressRingingChangedNotification);
    if (started(kInvitationSent)) out.push_back(DWXCallCenterCallInvitationSentNotification);
    return out;
}

// Never destroyed: call changes arrive on queue threads, which may still run while the process exits.
std::mutex& gInstanceMutex = *new std::mutex;
std::shared_ptr<DWXCallCenter>& gInstance = *new std::shared_ptr<DWXCallCenter>;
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
    std::vector<std::pair<DWXCallPtr, const char*>> flagChanges;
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
            int s = c->status();
            auto it = lastStatus_.find(c->uniqueProxyIdentifier());
            if (it != lastStatus_.end() && it->second == s) continue;
            lastStatus_[c->uniqueProxyIdentifier()] = s;
            changed.push_back(c);
        }
        for (const auto& c : calls) {
            unsigned now = flagsOf(*c);
            auto it = lastFlags_.find(c->uniqueProxyIdentifier());
            unsigned before = it == lastFlags_.end() ? 0 : it->second;
            if (it != lastFlags_.end() && before == now) continue;
            lastFlags_[c->uniqueProxyIdentifier()] = now;
            for (const char* name : flagNotifications(*c, before, now)) flagChanges.emplace_back(c, name);
        }
        // A disconnected call that left the list is not tracked any more.
        for (const auto& c : calls)
            if (c->status() == DWXCallStatusDisconnected) {
                bool listed = false;
                for (const auto& x : calls_) listed = listed || x == c;
                if (!listed) {
                    lastStatus_.erase(c->uniqueProxyIdentifier());
                    lastFlags_.erase(c->uniqueProxyIdentifier());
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
    for (const auto& [c, name] : flagChanges)
        center.post(name, c.get(), Dictionary().set("uniqueProxyIdentifier", c->uniqueProxyIdentifier()).freeze());
}

void DWXCallCenter::handleCallModelStateChanged(Value state) {
    {
        std::lock_guard lock(m_);
        callModelState_ = std::move(state);
    }
    kestros::notify::NotificationCenter::defaultCenter().post(DWXCallCenterModelStateChangedNotification);
}

void DWXCallCenter::handleUnderlyingCallModelStateChanged(Value state) {
    handleCallModelStateChanged(std::move(state));
    kestros::notify::NotificationCenter::defaultCenter().post(DWXUnderlyingCallModelChangedNotification);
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
