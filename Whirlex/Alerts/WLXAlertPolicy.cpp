/*
 * Decides how an incoming alert is placed against an existing one, and whether an alert may be
 * removed. The composite of registered policies answers first; a dark screen may then raise the
 * answer, and a passcode lock may lower it again. The lock check comes last on purpose, so waking
 * the screen cannot bring an alert in front of what the lock screen allows.
 */
#include "Whirlex/Alerts/WLXAlertPolicy.h"

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Alerts/WLXAlertEngine.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using kestros::ui::WUISAlertItem;
namespace cat = kestros::wlx::WLXLogCategory;

std::shared_ptr<WLXPasscodeLockAlertPolicy> WLXPasscodeLockAlertPolicy::defaultPasscodeLockAlertPolicy() {
    // The shared lock manager is asked when it exists: the alert manager comes up before it.
    return std::make_shared<WLXPasscodeLockAlertPolicy>(nullptr, kWLXLockScreenAlertIdentifier);
}

// Alerts with another identifier may go at any time. An injected lock manager wins over the shared
// one, and with neither the removal is allowed.
bool WLXPasscodeLockAlertPolicy::canRemoveAlertItem(const WUISAlertItem& item) {
    if (item.identifier() != lockAlertIdentifier_) return true;
    auto lock = lockManager_ ? lockManager_ : WLXDeviceLockManager::exists() ? WLXDeviceLockManager::sharedInstance() : nullptr;
    if (lock && lock->isPasscodeLocked()) {
        WLXLOG(cat::kAlerts, 3, "[Security] Denying removal of lockscreen alert item because device is still passcode locked");
        return false;
    }
    return true;
}

WLXAlertPolicy::WLXAlertPolicy() { addAlertPolicy(WLXPasscodeLockAlertPolicy::defaultPasscodeLockAlertPolicy()); }

int WLXAlertPolicy::presentationRuleForExistingAlertItem(const WUISAlertItem& existing, const WUISAlertItem& incoming) {
    using kestros::ui::WUISAlertPolicy;
    // For example, Below with the screen off becomes Above; if the device is also locked and the
    // lock-screen alert's rule is Below, the answer returns to Below.
    int rule = WUISCompositeAlertPolicy::presentationRuleForExistingAlertItem(existing, incoming);
    auto backlight = HDRSHLBacklight::sharedInstanceIfExists();
    if (backlight && !backlight->screenOn() && rule == kestros::ui::WUISAlertPresentationRuleBelow) {
        // The newest alert is the one seen when the screen wakes, unless the one on screen says no.
        auto active = currentActiveAlert_ ? currentActiveAlert_() : nullptr;
        // The active alert keeps its place if it opts out, or if it is the existing item itself
        // and is still sounding continuously.
        bool keep = active && (active->optsOutOfOverlayOverride() ||
                               (active->alertServiceName() == existing.identifier() &&
                                active->isPlayingContinuousAudioFeedback()));
        if (!keep) {
            WLXLOG(cat::kAlerts, 5, "Alert manager overrides the presentation rule from \"{}\" to \"{}\" because backlight is off",
                   WUISAlertPolicy::descriptionForRule(kestros::ui::WUISAlertPresentationRuleBelow),
                   WUISAlertPolicy::descriptionForRule(kestros::ui::WUISAlertPresentationRuleAbove));
            rule = kestros::ui::WUISAlertPresentationRuleAbove;
        }
    }
    if ((rule == kestros::ui::WUISAlertPresentationRuleDisplace || rule == kestros::ui::WUISAlertPresentationRuleAbove) &&
        WLXDeviceLockManager::exists() && WLXDeviceLockManager::sharedInstance()->isPasscodeLocked()) {
        // The base class is asked directly, so the screen-off override cannot loosen the lock
        // screen's own rule.
        int lockRule = WUISCompositeAlertPolicy::presentationRuleForExistingAlertItem(
            WUISAlertItem(kWLXLockScreenAlertIdentifier), incoming);
        // Only a stricter answer is taken over; any other leaves the rule as it was.
        if (lockRule == kestros::ui::WUISAlertPresentationRuleDeny || lockRule == kestros::ui::WUISAlertPresentationRuleBelow) {
            WLXLOG(cat::kAlerts, 5, "Alert manager overrides the presentation rule from \"{}\" to \"{}\" because device is locked",
                   WUISAlertPolicy::descriptionForRule(rule), WUISAlertPolicy::descriptionForRule(lockRule));
            rule = lockRule;
        }
    }
    return rule;
}

}  // namespace whirlex
