// What the wearer does with a bulletin alert: open it, acknowledge, snooze or dismiss it, open
// another app from it, and the warm-up of the bulletin's app before the long look comes in.

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLSettings.h"
#include "Whirlex/Alerts/WLXAppPrelauncher.h"
#include "Whirlex/Alerts/WLXBulletinAlertProvider.h"
#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "kestros/log/Log.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using kestros::postrel::PSTAction;
using kestros::postrel::PSTBulletinPtr;

namespace {

constexpr uint64_t kCategory = kestros::wlx::WLXLogCategory::kBulletinBoard;
constexpr const char* kNotificationTypeKey = "notificationType";
constexpr const char* kNotificationTypeLocal = "AppNotificationLocal";

// Log lines are built before the handlers check the seed, so a missing bulletin has to print as
// text here instead of being dereferenced.
std::string describe(const PSTBulletinPtr& b) { return b ? kestros::postrel::description(*b) : "(null)"; }

// The bulletin must not be null, since it is dereferenced unchecked. A context without the key
// compares unequal to the constant, so such a bulletin counts as not local.
bool isLocalNotification(const PSTBulletinPtr& b) { return b->contextString(kNotificationTypeKey) == kNotificationTypeLocal; }

// A missing or empty identifier gives null without asking the applications manager, so callers can
// pass an optional straight through and test the result alone.
HDRSHLApplicationPtr applicationWithBundleIdentifier(const std::optional<std::string>& id) {
    if (!id || id->empty()) return nullptr;
    return HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(*id);
}

}  // namespace

// Entry point for the wearer's four actions. The handlers dereference the item and its seed
// without checks, so this method establishes that both exist. Without a seed, the request is
// logged with "(null)" and the alert stays as it is.
void WLXBulletinAlertProvider::bulletinPresenterRequestHandleActionType(WLXBulletinPresenter& presenter, int64_t type) {
    // This strong reference keeps the presenter alive for the whole call, even if a handler makes
    // the provider drop its own. It requires that the presenter is already owned by a shared_ptr.
    auto controller = std::static_pointer_cast<WLXBulletinPresenter>(presenter.shared_from_this());
    auto item = controller->bulletinAlertItem();
    // The mark is set before the type is looked at, so an unknown action type leaves it set too.
    if (item) item->setActionTaken(true);
    auto seed = item ? item->seedBulletin() : nullptr;
    switch (type) {
        case kestros::postrel::kPSTBulletinActionTypeDefault:
            WLXLOG(kCategory, 5, "WLXBulletinAlertProvider handling PSTBulletinActionTypeDefault for bulletin {}", describe(seed));
            if (seed) handleDefaultAction(controller);
            break;
        case kestros::postrel::kPSTBulletinActionTypeAcknowledge:
            WLXLOG(kCategory, 5, "WLXBulletinAlertProvider handling PSTBulletinActionTypeAcknowledge for bulletin {}",
                   describe(seed));
            if (seed) handleAcknowledgeAction(controller);
            break;
        case kestros::postrel::kPSTBulletinActionTypeSnooze:
            WLXLOG(kCategory, 5, "WLXBulletinAlertProvider handling PSTBulletinActionTypeSnooze for bulletin {}", describe(seed));
            if (seed) handleSnoozeAction(controller);
            break;
        case kestros::postrel::kPSTBulletinActionTypeDismiss:
            WLXLOG(kCategory, 5, "WLXBulletinAlertProvider handling PSTBulletinActionTypeDismiss for bulletin {}", describe(seed));
            if (seed) handleDismissAction(controller);
            break;
        default:
            KESTROS_LOG(kestros::log::kNotice, "WLXBulletinAlertProvider requested to handle unknown action type: {}", type);
            break;
    }
}

// Launching comes first because its result decides the rest: the response is sent and the bulletin
// cleared once an app was found. By then the alert's deactivation has already been requested, so
// item and seed are held in locals instead of being read from the controller again.
void WLXBulletinAlertProvider::handleDefaultAction(const WLXBulletinPresenterPtr& controller) {
    auto item = controller->bulletinAlertItem();
    auto seed = item->seedBulletin();
    // An app that is not installed leaves the alert up and answers nothing.
    if (!launchAppFromBulletin(seed, seed->defaultAction, controller)) return;
    auto response = seed->responseForDefaultAction();
    response.activated = true;
    sendResponse(response);
    clearAlertItem(item);
}

// Shared ending of acknowledge and snooze. The controller gets to finish its own dismissal, then
// the completion reads activeController_ at that moment, so the alert taken down need not be the
// one passed in. The provider is captured weakly, so a late completion does nothing once it is
// gone.
void WLXBulletinAlertProvider::dismissThenDeactivateActiveController(const WLXBulletinPresenterPtr& controller) {
    std::weak_ptr<WLXBulletinAlertProvider> weak = self();
    controller->bulletinWillBeDismissedWithCompletion([weak] {
        if (auto me = weak.lock()) me->deactivateBulletinAlert(me->activeController_, true);
    });
}

void WLXBulletinAlertProvider::handleAcknowledgeAction(const WLXBulletinPresenterPtr& controller) {
    // A request from another controller is logged but still carried out.
    if (controller != activeController_)
        WLXLOG(kCategory, 5, "{} Warning: AcknowledgeAction is requested by non active controller", providerName());
    auto item = controller->bulletinAlertItem();
    // A merged alert sends no acknowledgement, because one answer would speak for the seed alone.
    // With one seed and two additional bulletins, nothing is sent or cleared, yet the alert still
    // goes away below.
    if (!item->additionalBulletins()) {
        WLXLOG(kCategory, 5, "Sending acknowledgeAction for bulletin item: {}", item->description());
        sendResponse(item->seedBulletin()->responseForAcknowledgeAction());
        clearAlertItem(item);
    }
    dismissThenDeactivateActiveController(controller);
}

void WLXBulletinAlertProvider::handleSnoozeAction(const WLXBulletinPresenterPtr& controller) {
    if (controller != activeController_)
        WLXLOG(kCategory, 5, "{} Warning: SnoozeAction is requested by non active controller", providerName());
    auto item = controller->bulletinAlertItem();
    // Unlike acknowledge and dismiss, snooze answers for the seed even when the alert is merged.
    // The clearing that follows then returns without effect, so the merged bulletins stay.
    sendResponse(item->seedBulletin()->responseForSnoozeAction());
    clearAlertItem(item);
    dismissThenDeactivateActiveController(controller);
}

void WLXBulletinAlertProvider::handleDismissAction(const WLXBulletinPresenterPtr& controller) {
    if (controller != activeController_)
        WLXLOG(kCategory, 5, "{} Warning: DismissAction is requested by non active controller", providerName());
    auto item = controller->bulletinAlertItem();
    if (!item->additionalBulletins()) {
        WLXLOG(kCategory, 5, "Sending dismissAction for bulletin item: {}", item->description());
        const auto& seed = item->seedBulletin();
        // A bulletin without a dismiss action has nothing to answer.
        if (seed->dismissAction) sendResponse(seed->responseForAction(*seed->dismissAction));
        // The presenter decides whether dismissing also clears the bulletin. If it declines, the
        // bulletin is not marked as seen here either, as clearAlertItem does both.
        if (controller->shouldClearBulletinsAfterDismissal()) clearAlertItem(item);
    }
    // Unlike the others, this one takes down the alert that asked, whichever is active by then.
    // The controller may keep the completion until its animation ends: it is held weakly.
    std::weak_ptr<WLXBulletinAlertProvider> weak = self();
    std::weak_ptr<WLXBulletinPresenter> weakController = controller;
    controller->bulletinWillBeDismissedWithCompletion([weak, weakController] {
        auto me = weak.lock();
        auto asked = weakController.lock();
        if (me && asked) me->deactivateBulletinAlert(asked, true);
    });
}

// The response is dropped silently when the manager, held weakly, is gone or has no observer.
// Callers get no result and carry on as if it had been sent.
void WLXBulletinAlertProvider::sendResponse(const kestros::postrel::PSTResponse& response) {
    auto manager = bulletinManager();
    if (manager && manager->bulletinObserver()) manager->bulletinObserver()->sendResponse(response);
}

void WLXBulletinAlertProvider::clearAlertItem(const WLXBulletinAlertItemPtr& item) {
    // A merged alert stands for several bulletins: none of them is cleared for it.
    if (!item || item->additionalBulletins() || !item->seedBulletin()) return;
    // Marking as seen comes before the clearable test, so a bulletin that may not be cleared is
    // still marked.
    markBulletinsAsSeenForBulletinAlertItem(item);
    const auto& seed = item->seedBulletin();
    if (!seed->clearable) return;
    auto manager = bulletinManager();
    if (manager && manager->bulletinObserver()) manager->bulletinObserver()->clearBulletins({seed->bulletinID}, seed->sectionID);
}

// Returns false before touching the app or the alert when no application matches. True means that
// the launch and the alert's deactivation were both requested.
bool WLXBulletinAlertProvider::launchAppFromBulletin(const PSTBulletinPtr& bulletin, const std::optional<PSTAction>& action,
                                                     const WLXBulletinPresenterPtr& controller) {
    std::string target;
    // The first identifier present wins, with no second try if its app is not found. With no
    // companion in the context, an action naming com.example.a and section com.example.b, the
    // target is com.example.a; if that is not installed, the section is not tried.
    if (auto companion = bulletin->contextString(kestros::postrel::kTidrelContextWatchAppBundleIdentifierKey))
        target = *companion;
    else if (action && action->launchBundleID)
        target = *action->launchBundleID;
    else
        target = bulletin->sectionID;
    auto app = applicationWithBundleIdentifier(target);
    if (!app) return false;
    // The reason is put on the app before either branch starts the launch, so that it is in place
    // when the launch happens.
    app->setObjectForActivationSetting(kestros::plist::Value(kWLXBulletinLaunchActivationReason), kHDRSHLActivationSettingReason);
    if (isLocalNotification(bulletin) && app->requiresRLNDataProvider()) {
        // This branch does not go through deactivateBulletinAlertAndLaunchApp, which does the
        // counting for the other one, so the launch is noted here.
        kestros::postrel::TidrelClient::shared().noteLaunchFromNotification(bulletin->sectionID);
        app->bulletinWithLocalNotificationShouldLaunch();
        deactivateBulletinAlert(controller, true);
    } else {
        deactivateBulletinAlertAndLaunchApp(controller, target, action ? action->launchURL : std::nullopt, std::nullopt, true);
    }
    return true;
}

// The presenter names the app itself, so the bulletin's own identifiers play no part and no
// response is sent. An unknown app leaves the alert up and the bulletin uncleared.
void WLXBulletinAlertProvider::bulletinPresenterRequestLaunchApp(WLXBulletinPresenter& presenter,
                                                                 const std::string& bundleIdentifier,
                                                                 std::optional<std::string> url,
                                                                 std::optional<std::string> annotation) {
    auto app = applicationWithBundleIdentifier(bundleIdentifier);
    if (!app) return;
    auto controller = std::static_pointer_cast<WLXBulletinPresenter>(presenter.shared_from_this());
    app->setObjectForActivationSetting(kestros::plist::Value(kWLXBulletinLaunchActivationReason), kHDRSHLActivationSettingReason);
    deactivateBulletinAlertAndLaunchApp(controller, bundleIdentifier, std::move(url), std::move(annotation), true);
    clearAlertItem(controller->bulletinAlertItem());
}

// Warms up at most one app and leaves the alert, the locks and the bulletin alone.
void WLXBulletinAlertProvider::requestLaunchAppSuspendedWithBulletinPresenter(WLXBulletinPresenter& presenter) {
    auto item = presenter.bulletinAlertItem();
    auto seed = item ? item->seedBulletin() : nullptr;
    if (!seed) return;
    auto appID = seed->contextString(kestros::postrel::kTidrelContextWatchAppBundleIdentifierKey);
    auto app = applicationWithBundleIdentifier(appID ? appID : std::optional<std::string>(seed->sectionID));
    auto defaultID = seed->defaultAction ? seed->defaultAction->launchBundleID : std::nullopt;
    auto defaultApp = applicationWithBundleIdentifier(defaultID);
    const void* address = seed.get();
    // The order matters: a local notification whose app needs the data provider is warmed through
    // the app itself, ahead of any default action. Otherwise the default action's app is
    // preferred, and the companion or section app is the fallback. With section com.example.b and
    // a default action for com.example.a, the latter is warmed if installed, else com.example.b.
    if (app && isLocalNotification(seed) && app->requiresRLNDataProvider()) {
        WLXLOG(kCategory, 5, "Prewarming app {} for local notification: PSTBulletin:{} bulletinID:{}", app->bundleIdentifier(),
               address, seed->bulletinID);
        // The prelauncher takes the reason as an argument; this path bypasses it, so the reason is
        // set on the app by hand first.
        app->setObjectForActivationSetting(kestros::plist::Value(kWLXBulletinPrewarmActivationReason),
                                           kHDRSHLActivationSettingReason);
        app->bulletinWithLocalNotificationShouldLaunchSuspended();
    } else if (defaultApp) {
        // Dereferencing defaultID is valid here, because the lookup returns null for a missing
        // identifier and defaultApp was found.
        WLXLOG(kCategory, 5, "Prewarming app {} (default action) for PSTBulletin:{} bulletinID:{}", *defaultID, address,
               seed->bulletinID);
        prelauncher_->prelaunchAppWithBundleID(*defaultID, kWLXBulletinPrewarmActivationReason);
    } else if (app) {
        WLXLOG(kCategory, 5, "Prewarming app {} for PSTBulletin:{} bulletinID:{}", app->bundleIdentifier(), address,
               seed->bulletinID);
        prelauncher_->prelaunchAppWithBundleID(app->bundleIdentifier(), kWLXBulletinPrewarmActivationReason);
    } else {
        WLXLOG(kCategory, 5, "No app to prewarm for PSTBulletin:{} bulletinID:{}", address, seed->bulletinID);
    }
}

}  // namespace whirlex
