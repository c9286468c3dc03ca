#include "Whirlex/Alerts/WLXAlertSoundPolicy.h"

#include <algorithm>

#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using kestros::ui::WUISAlertAudioFeedbackAll;
using kestros::ui::WUISAlertAudioFeedbackNone;

void WLXAlertSoundPolicyManager::addSource(std::weak_ptr<WLXAlertSoundPolicySource> source) {
    std::lock_guard l(m_);
    auto s = source.lock();
    if (!s) return;
    for (auto& w : sources_)
        if (w.lock() == s) return;  // a set: once each
    sources_.push_back(std::move(source));
}

void WLXAlertSoundPolicyManager::removeSource(const WLXAlertSoundPolicySource* source) {
    std::lock_guard l(m_);
    std::erase_if(sources_, [&](const std::weak_ptr<WLXAlertSoundPolicySource>& w) {
        auto s = w.lock();
        return !s || s.get() == source;
    });
}

std::vector<std::shared_ptr<WLXAlertSoundPolicySource>> WLXAlertSoundPolicyManager::liveSources() {
    std::lock_guard l(m_);
    std::vector<std::shared_ptr<WLXAlertSoundPolicySource>> out;
    for (auto& w : sources_)
        if (auto s = w.lock()) out.push_back(std::move(s));
    return out;
}

namespace {
std::mutex gPendingMutex;
std::vector<std::weak_ptr<WLXAlertSoundPolicySource>>& pending() {
    static auto* v = new std::vector<std::weak_ptr<WLXAlertSoundPolicySource>>;
    return *v;
}
}  // namespace

void WLXAlertSoundPolicyManager::addSourceOnceCreated(std::weak_ptr<WLXAlertSoundPolicySource> source) {
    if (exists()) {
        sharedInstance()->addSource(std::move(source));
        return;
    }
    std::lock_guard l(gPendingMutex);
    std::erase_if(pending(), [](auto& w) { return w.expired(); });
    pending().push_back(std::move(source));
}

void WLXAlertSoundPolicyManager::didCreate() {
    std::vector<std::weak_ptr<WLXAlertSoundPolicySource>> waiting;
    {
        std::lock_guard l(gPendingMutex);
        waiting.swap(pending());
    }
    for (auto& w : waiting) addSource(std::move(w));
}

unsigned WLXAlertSoundPolicyManager::allowedAudioFeedbackForAlertName(const std::string& alertName) {
    unsigned result = WUISAlertAudioFeedbackAll;
    for (auto& s : liveSources()) {
        result &= s->allowedAudioFeedbackForAlertName(alertName);
        if (result == WUISAlertAudioFeedbackNone) break;
    }
    return result;
}

unsigned WLXAlertSoundPolicyManager::allowedAudioFeedbackForAlertName(const std::string& alertName,
                                                                      const WLXBulletinAlertItem* item) {
    unsigned result = WUISAlertAudioFeedbackAll;
    for (auto& s : liveSources()) {
        result &= s->implementsBulletinItemQuery() ? s->allowedAudioFeedbackForAlertName(alertName, item)
                                                   : s->allowedAudioFeedbackForAlertName(alertName);
        if (result == WUISAlertAudioFeedbackNone) break;
    }
    return result;
}

unsigned WLXAlertClientSoundPolicy::allowedAudioFeedbackForAlertName(const std::string& alertName) {
    auto shown = currentActiveAlert_ ? currentActiveAlert_() : nullptr;
    auto policy = policy_.lock();
    if (!shown || !policy) return WUISAlertAudioFeedbackAll;
    int rule = policy->presentationRuleForExistingAlertItem(kestros::ui::WUISAlertItem(shown->alertServiceName()),
                                                            kestros::ui::WUISAlertItem(alertName));
    switch (rule) {
        case kestros::ui::WUISAlertPresentationRuleDisplace:
        case kestros::ui::WUISAlertPresentationRuleAbove: return WUISAlertAudioFeedbackAll;
        case kestros::ui::WUISAlertPresentationRuleBelow: {
            unsigned allowed = shown->allowedAudioFeedbackByOtherAlerts();
            WLXLOG(kestros::wlx::WLXLogCategory::kAlerts, 5, "Active alert allows audio feedback for queued alerts: type={}",
                   static_cast<int>(allowed));
            return allowed;
        }
        default: return WUISAlertAudioFeedbackNone;
    }
}

}  // namespace whirlex
