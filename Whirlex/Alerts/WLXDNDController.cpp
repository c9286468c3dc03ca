#include "Whirlex/Alerts/WLXDNDController.h"

#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

namespace {
std::mutex gQueryMutex;
WLXDNDController::OverrideQuery& overrideQuery() {
    static auto* q = new WLXDNDController::OverrideQuery;
    return *q;
}
}  // namespace

void WLXDNDController::setBulletinOverrideQuery(OverrideQuery query) {
    std::lock_guard l(gQueryMutex);
    overrideQuery() = std::move(query);
}

void WLXDNDController::didCreate() {
    WLXAlertSoundPolicyManager::addSourceOnceCreated(std::weak_ptr<WLXAlertSoundPolicySource>(shared_from_this()));
}

bool WLXDNDController::doNotDisturbActive() const {
    std::lock_guard l(m_);
    return active_;
}

void WLXDNDController::setDoNotDisturbActive(bool active) {
    std::lock_guard l(m_);
    active_ = active;
}

unsigned WLXDNDController::allowedAudioFeedbackForAlertName(const std::string& alertName) {
    if (!doNotDisturbActive()) return kestros::ui::WUISAlertAudioFeedbackAll;
    WLXLOG(kestros::wlx::WLXLogCategory::kDND, 5, "DND is active. No sound/haptic for alert:{}", alertName);
    return kestros::ui::WUISAlertAudioFeedbackNone;
}

unsigned WLXDNDController::allowedAudioFeedbackForAlertName(const std::string& alertName, const WLXBulletinAlertItem* item) {
    if (!doNotDisturbActive()) return kestros::ui::WUISAlertAudioFeedbackAll;
    OverrideQuery query;
    {
        std::lock_guard l(gQueryMutex);
        query = overrideQuery();
    }
    if (item && query && query(*item)) return kestros::ui::WUISAlertAudioFeedbackAll;
    return allowedAudioFeedbackForAlertName(alertName);
}

}  // namespace whirlex
