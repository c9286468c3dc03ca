#pragma once

// Turns the bulletins the bulletin manager announces for the alert feeds into alerts: drops those
// without lights and sirens, hands one to the app in front or suppresses it, merges it into the
// alert that is up, or queues it; drains the queue into alert items (gathering for 1 s what belongs
// together), has the builder make each item's view controller and asks the alert manager to show
// it. At most one bulletin alert is active and one waits built. While a bulletin is being built,
// waits or shows, the provider holds its presentation lock. Main queue.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertNotifications.h"
#include "Whirlex/Alerts/WLXBulletinAlertItem.h"
#include "Whirlex/Alerts/WLXBulletinPresenter.h"
#include "Whirlex/Backlight/WLXDNDGestureManager.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/Notifications/WLXBulletinKey.h"
#include "Whirlex/Notifications/WLXBulletinManagerObserver.h"
#include "Whirlex/Notifications/WLXBulletinPresentationLock.h"
#include "Whirlex/Notifications/WLXBulletinQueue.h"
#include "Whirlex/Notifications/WLXBulletinUIBuilder.h"
#include "Whirlex/Notifications/WLXNotificationCenterViewControllerDelegate.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/wlx/WLXPITimer.h"

class HDRSHLApplication;

namespace whirlex {

class WLXAppPrelauncher;
class WLXBulletinManager;
class WLXUserInfoTimer;

inline constexpr uint64_t kWLXBulletinAlertProviderObservedFeed = 12;
inline constexpr double kWLXBulletinAlertCoalescingWindowShort = 1.0;
inline constexpr const char* kWLXBulletinAlertProviderDidPlaySoundAndHapticNotification =
    "WLXBulletinAlertProviderDidPlaySoundAndHapticNotification";
inline constexpr uint32_t kWLXBulletinAlertTraceBulletinAdded = 0x2BB801A8;
inline constexpr uint32_t kWLXBulletinAlertTraceBuildCompleted = 0x2BB801AC;
inline constexpr const char* kWLXBulletinAlertProviderNotificationBulletinPublisherMatchIDKey =
    "WLXBulletinAlertProviderNotificationBulletinPublisherMatchIDKey";
// Re-alert n (from 1) fires 110 + 120 * (n - 1) s after the alert went away unseen.
inline constexpr const char* kWLXBulletinRealertServiceIdentifierFormat = "com.quillon.whirlex.bulletin.realert-{}";
inline constexpr double kWLXBulletinRealertFirstInterval = 110;
inline constexpr double kWLXBulletinRealertIntervalStep = 120;
inline constexpr double kWLXBulletinRealertLeeway = 20;
// How long after a bulletin sound the cover gesture may still silence it.
inline constexpr double kWLXBulletinSoundDNDGestureWindow = 5.0;
// The activation reasons of an app opened from a bulletin and of one warmed up for it.
inline constexpr int64_t kWLXBulletinLaunchActivationReason = 7;
inline constexpr int64_t kWLXBulletinPrewarmActivationReason = 1005;
// The haptic event logged before a bulletin's system sound.
inline constexpr int64_t kWLXBulletinSystemSoundHapticEvent = 1000;
inline constexpr int kWLXBulletinPowerLogClient = 42;
inline constexpr const char* kWLXBulletinPowerLogEvent = "BulletinNotification";

// Sends the bulletin's remote (or local) notification, an encoded dictionary in its context, as
// one action to the workspace of the app's process; false without a process or a payload.
bool WLXSendNotificationActionToAppProcess(const std::shared_ptr<::HDRSHLApplication>& app,
                                           const kestros::postrel::PSTBulletinPtr& bulletin, bool remote);

class WLXBulletinAlertProvider : public WLXSharedComponent<WLXBulletinAlertProvider>,
                                 public WLXAlertProvider,
                                 public WLXBulletinManagerObserver,
                                 public WLXBulletinQueueDequeueDelegate,
                                 public WLXBulletinPresenterDelegate,
                                 public WLXBulletinUIBuilderDelegate,
                                 public WLXNotificationCenterViewControllerAlertDelegate,
                                 public WLXDNDSource {
public:
    static constexpr const char* kComponentName = "WLXBulletinAlertProvider";
    ~WLXBulletinAlertProvider() override;

    std::string providerName() const override { return "WLXBulletinAlertProvider"; }
    std::string description() const;

    std::shared_ptr<WLXBulletinManager> bulletinManager() const { return bulletinManager_.lock(); }
    void setBulletinManager(std::weak_ptr<WLXBulletinManager> m) { bulletinManager_ = std::move(m); }
    const WLXBulletinPresenterPtr& activeController() const { return activeController_; }
    const WLXBulletinPresenterPtr& pendingController() const { return pendingController_; }
    const std::shared_ptr<WLXBulletinQueue>& queue() const { return queue_; }
    const std::shared_ptr<WLXBulletinAlertUIBuilding>& uiBuilder() const { return uiBuilder_; }
    void setUIBuilder(std::shared_ptr<WLXBulletinAlertUIBuilding> builder) { uiBuilder_ = std::move(builder); }
    bool uiUpdateTimerScheduled() const { return uiUpdateTimer_ && uiUpdateTimer_->isValid(); }

    // Hands a notification to the app in front (its workspace's actions); true when sent. The
    // payload is the bulletin's remote notification, else its local one. The provider starts with
    // WLXSendNotificationActionToAppProcess; none: nothing is sent.
    using SendNotificationToApp = std::function<bool(const std::shared_ptr<::HDRSHLApplication>& app,
                                                     const kestros::postrel::PSTBulletinPtr& bulletin, bool remote)>;
    void setSendNotificationToApp(SendNotificationToApp send) { sendToApp_ = std::move(send); }
    bool sendsNotificationsToApps() const { return bool(sendToApp_); }

    // --- bulletin manager observer
    uint64_t observedFeed() const override { return kWLXBulletinAlertProviderObservedFeed; }
    void addBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed, bool playLightsAndSirens) override;
    void modifyBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed) override;
    void removeBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed) override;
    void noteInvalidatedBulletinIDs(const std::set<std::string>& bulletinIDs) override;
    void purgeReferencesToBulletinID(const std::string&) override {}

    // --- queue
    void scheduleDequeueFromQueue(WLXBulletinQueue& queue) override;
    WLXBulletinQueueItem createItemForQueue(WLXBulletinQueue& queue, const kestros::postrel::PSTBulletinPtr& seed,
                                            const std::vector<kestros::postrel::PSTBulletinPtr>& additional,
                                            bool playLightsAndSirens, bool* didCoalesce) override;

    // --- presenter delegate
    void didDeactivateBulletinPresenter(WLXBulletinPresenter& presenter) override;
    void didPerformActionWithBulletinPresenter(WLXBulletinPresenter& presenter) override;
    void bulletinPresenterRequestDismiss(WLXBulletinPresenter& presenter, bool animated) override;
    void bulletinPresenterDidAutoDismiss(WLXBulletinPresenter& presenter, bool alertHasDisplayed) override;
    unsigned audioFeedbackAllowedForBulletinPresenter(WLXBulletinPresenter& presenter) override;
    // The wearer's actions: open (1), acknowledge (3), snooze (6) or dismiss (8) the alert.
    void bulletinPresenterRequestHandleActionType(WLXBulletinPresenter& presenter, int64_t type) override;
    void bulletinPresenterRequestLaunchApp(WLXBulletinPresenter& presenter, const std::string& bundleIdentifier,
                                           std::optional<std::string> url, std::optional<std::string> annotation) override;
    // The long look is about to come in: the bulletin's app is warmed up in the background.
    void requestLaunchAppSuspendedWithBulletinPresenter(WLXBulletinPresenter& presenter) override;

    // --- UI builder delegate: the icons of quick-look headers, from a new icon grabber each time
    // (the answer comes on the main queue).
    void getIconForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, int64_t shape, double size,
                            std::function<void(kestros::ui::ImagePtr)> completion) override;

    // --- do not disturb: a bulletin sound played just now may be silenced by the cover gesture.
    bool shouldDNDGestureRecognize() const override;

    // --- sounds (what the sound policy lets an item play)
    bool shouldPlaySoundForAlertItem(const WLXBulletinAlertItem& item) const;
    bool playSoundIfPossibleForAlertItem(const WLXBulletinAlertItemPtr& item, const WLXBulletinPresenterPtr& controller);
    // Plays the bulletin's own sound (and haptic) and tells the process it did.
    static void playPSTSoundForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin);
    std::optional<double> lastAlertSoundDate() const { return lastAlertSoundDate_; }

    // --- re-alerts of alerts that went away unseen, by "<section>.<subtype>"
    static std::string realertTimerKeyForBulletin(const kestros::postrel::PSTBulletin& bulletin);
    using RealertTimers = std::map<std::string, std::vector<std::shared_ptr<WLXUserInfoTimer>>>;
    const RealertTimers& realertTimers() const { return realertTimers_; }
    void scheduleRealerts(const WLXBulletinAlertItemPtr& item);
    // A new bulletin that joins an item waiting to re-alert brings that item back first.
    void cancelRealertingIfNeededWithBulletin(const kestros::postrel::PSTBulletinPtr& bulletin);
    void killRealertsForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin);
    void killRealertsForBulletinIDs(const std::set<std::string>& bulletinIDs);
    void killAllRealerts();

    // Takes the alert down and launches the app (counted as a launch from a notification).
    void deactivateBulletinAlertAndLaunchApp(const WLXBulletinPresenterPtr& controller, const std::string& bundleIdentifier,
                                             std::optional<std::string> url, std::optional<std::string> annotation,
                                             bool animated);

    // The notification list opens a bulletin's alert; the completion tells whether it is on top.
    void notificationCenterActivateAlertForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin,
                                                    std::function<void(bool)> completion);
    // --- the list's alert delegate: a tapped row opens its bulletin's alert as above.
    void notificationCenterViewControllerActivateAlertForBulletin(WLXNotificationCenterViewController&,
                                                                 const kestros::postrel::PSTBulletinPtr& bulletin,
                                                                 std::function<void(bool)> completion) override {
        notificationCenterActivateAlertForBulletin(bulletin, std::move(completion));
    }

    WLXBulletinAlertItemPtr copyOfItem(const WLXBulletinAlertItem& item, const kestros::postrel::PSTBulletinPtr& bulletin);

    // --- presentation locks
    static WLXBulletinKey keyForBulletin(const kestros::postrel::PSTBulletin& bulletin) {
        return WLXBulletinKey::bulletinKeyWithBulletin(bulletin);
    }
    std::shared_ptr<WLXBulletinPresentationLock> existingPresentationLockForBulletin(
        const kestros::postrel::PSTBulletinPtr& bulletin) const;
    void takePresentationLockForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, const std::string& reason);
    void releasePresentationLockForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, const std::string& reason);
    void takePresentationLocksForBulletinAlertItem(const WLXBulletinAlertItemPtr& item, const std::string& reason);
    void releasePresentationLocksForBulletinAlertItem(const WLXBulletinAlertItemPtr& item, const std::string& reason);
    void markBulletinsAsSeenForBulletinAlertItem(const WLXBulletinAlertItemPtr& item);
    void enumerateBulletinsForAlertItem(const WLXBulletinAlertItem& item,
                                        const std::function<void(const kestros::postrel::PSTBulletinPtr&)>& block) const;
    size_t heldPresentationLockCount() const { return locks_.size(); }

    void didCreate();

private:
    friend class WLXSharedComponent<WLXBulletinAlertProvider>;
    WLXBulletinAlertProvider();
    using Attachment = WLXBulletinAlertItem::Attachment;
    std::shared_ptr<WLXBulletinAlertProvider> self();

    void alertEnabledBySectionInfoForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin,
                                              std::function<void(bool)> completion);
    void placeBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed);
    bool sendToAppOrSuppressAlertIfNeededForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin);
    bool sendNotificationToTopApp(const kestros::postrel::PSTBulletinPtr& bulletin,
                                  const std::shared_ptr<::HDRSHLApplication>& app);
    bool isBulletinPendingOrActive(const kestros::postrel::PSTBulletinPtr& bulletin);
    bool shouldCoalesceWithActiveBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) const;
    bool coalesceWithItem(WLXBulletinAlertItem& item, const kestros::postrel::PSTBulletinPtr& seed,
                          const std::vector<kestros::postrel::PSTBulletinPtr>& additional, bool playLightsAndSirens);
    void scheduleUIUpdate();
    void updateUI();
    void buildAndTryActivateBulletin(const WLXBulletinAlertItemPtr& item);
    bool activateBulletinAlertIfPossible(const WLXBulletinPresenterPtr& controller);
    void deactivateBulletinAlert(const WLXBulletinPresenterPtr& controller, const std::function<void()>& request);
    void deactivateBulletinAlert(const WLXBulletinPresenterPtr& controller, bool animated);
    Attachment attachmentForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) const;
    WLXBulletinAlertItemPtr itemWithUpdatedAttachmentOfItem(const WLXBulletinAlertItemPtr& item);
    void rebuildPendingWithout(const std::function<WLXBulletinAlertItemPtr(const WLXBulletinAlertItem&)>& shrink);
    void handleBacklightDidTurnOff();
    void alertManagerDidClearPendingAlerts();
    bool screenOn() const;
    void clearAlertItem(const WLXBulletinAlertItemPtr& item);
    bool launchAppFromBulletin(const kestros::postrel::PSTBulletinPtr& bulletin,
                               const std::optional<kestros::postrel::PSTAction>& action,
                               const WLXBulletinPresenterPtr& controller);
    void handleDefaultAction(const WLXBulletinPresenterPtr& controller);
    void handleAcknowledgeAction(const WLXBulletinPresenterPtr& controller);
    void handleSnoozeAction(const WLXBulletinPresenterPtr& controller);
    void handleDismissAction(const WLXBulletinPresenterPtr& controller);
    void sendResponse(const kestros::postrel::PSTResponse& response);
    void dismissThenDeactivateActiveController(const WLXBulletinPresenterPtr& controller);
    void realertTimerFired(WLXUserInfoTimer& timer);
    void forgetRealertedBulletinIDs(const std::set<std::string>& bulletinIDs);
    void joinWaitingRealert(const std::vector<std::shared_ptr<WLXUserInfoTimer>>& timers, const WLXBulletinAlertItem& item);
    void bulletinSoundDidPlay(const kestros::notify::Notification& notification);
    void logPresentationToPowerLog(const WLXBulletinAlertItem& item);

    WLXBulletinPresenterPtr pendingController_;
    std::shared_ptr<kestros::wlx::WLXPITimer> uiUpdateTimer_;
    RealertTimers realertTimers_;
    // By re-alert key, the bulletins a timer of the key's series brought back: one of them going
    // unseen again never starts or joins a series, so that re-alerts end. A bulletin that changes
    // or goes leaves it.
    std::map<std::string, std::set<std::string>> realertedBulletinIDs_;
    std::optional<double> lastAlertSoundDate_;
    std::unordered_map<WLXBulletinKey, std::shared_ptr<WLXBulletinPresentationLock>> locks_;
    std::unique_ptr<WLXAppPrelauncher> prelauncher_;
    std::weak_ptr<WLXBulletinManager> bulletinManager_;
    WLXBulletinPresenterPtr activeController_;
    std::shared_ptr<WLXBulletinQueue> queue_;
    std::shared_ptr<WLXBulletinAlertUIBuilding> uiBuilder_;
    SendNotificationToApp sendToApp_;
    std::vector<kestros::notify::ObserverToken> observers_;
};

}  // namespace whirlex
