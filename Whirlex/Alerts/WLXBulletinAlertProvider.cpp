/*
 * Takes bulletins in and turns them into at most one active and one pending alert. A bulletin
 * passes addBulletin(), the section check and placeBulletin() into the queue; updateUI() takes out
 * one item at a time, and buildAndTryActivateBulletin() has its controller built and makes that
 * active or pending. When the active alert goes, deactivateBulletinAlert() tries the pending one.
 * The routing check runs at admission, after the build and before activation, since the app in
 * front can change in between. Presentation locks go with the bulletins along this way, so a new
 * exit from it has to release them too.
 */
#include "Whirlex/Alerts/WLXBulletinAlertProvider.h"

#include <fmt/format.h>

#include <algorithm>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "Whirlex/Alerts/WLXAlertSoundPolicy.h"
#include "Whirlex/Alerts/WLXAppPrelauncher.h"
#include "Whirlex/Alerts/WLXDNDController.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/Notifications/WLXBulletinCategories.h"
#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "Whirlex/Notifications/WLXNotificationIconGrabber.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/location/LocationUseIndicator.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/scene/ProcessWorkspace.h"
#include "kestros/time/Clock.h"
#include "kestros/usernotif/LocalNotification.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

using kestros::postrel::PSTBulletin;
using kestros::postrel::PSTBulletinPtr;
using kestros::ui::WUISAlertActivationResultNone;
using kestros::ui::WUISAlertActivationResultTopmost;

namespace {

constexpr uint64_t kCategory = kestros::wlx::WLXLogCategory::kBulletinBoard;

// These three helpers accept a missing bulletin, so log lines can pass pointers unchecked.
std::string idOf(const PSTBulletinPtr& b) { return b ? b->bulletinID : "(null)"; }
std::string matchOf(const PSTBulletinPtr& b) { return b && b->publisherMatchID ? *b->publisherMatchID : "(null)"; }
std::string describe(const PSTBulletinPtr& b) { return b ? kestros::postrel::description(*b) : "(null)"; }

// There are no kernel trace events here: the code goes to the debug log.
void trace(uint32_t code) { KESTROS_LOG(kestros::log::kDebug, "kdebug {:#x}", code); }

// False when either side is empty, so a bulletin that names no suppression contexts is never held
// back by them.
bool intersects(const std::vector<std::string>& a, const std::set<std::string>& b) {
    return std::any_of(a.begin(), a.end(), [&](const std::string& s) { return b.count(s) != 0; });
}

// Gives the name under which the app in front is compared: the watch app's identifier if the
// poster set one, else the local section.
std::string appIdentifierOf(const PSTBulletin& b) {
    if (auto id = b.contextString(kestros::postrel::kTidrelContextWatchAppBundleIdentifierKey)) return *id;
    return WLXBulletinLocalSectionID(b);
}

}  // namespace

WLXBulletinAlertProvider::WLXBulletinAlertProvider()
    : uiUpdateTimer_(nullptr), prelauncher_(std::make_unique<WLXAppPrelauncher>()), queue_(std::make_shared<WLXBulletinQueue>()) {}

WLXBulletinAlertProvider::~WLXBulletinAlertProvider() {
    for (auto& t : observers_) kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter().removeObserver(t);
    if (uiUpdateTimer_) uiUpdateTimer_->invalidate();
    killAllRealerts();
}

// Works only once a shared_ptr owns the provider. That is why the registrations that need it are
// made in didCreate() and not in the constructor.
std::shared_ptr<WLXBulletinAlertProvider> WLXBulletinAlertProvider::self() {
    return std::static_pointer_cast<WLXBulletinAlertProvider>(kestros::Object::shared_from_this());
}

bool WLXSendNotificationActionToAppProcess(const std::shared_ptr<::HDRSHLApplication>& app, const PSTBulletinPtr& bulletin,
                                           bool remote) {
    // False means the app did not get the bulletin, and the caller goes on to treat it as an
    // alert; true ends its way here. So true is returned only after the workspace has taken the
    // action.
    if (!app || !bulletin || !app->process()) return false;
    auto text = bulletin->contextString(remote ? kestros::postrel::kPSTBulletinContextRemoteNotificationKey
                                               : kestros::postrel::kPSTBulletinContextLocalNotificationKey);
    if (!text) return false;
    auto action = std::make_shared<kestros::scene::SceneAction>();
    bool regionTriggered = false;
    // Both come from the bulletin's poster: only an encoded dictionary is handed on, and of a local
    // notification only the keys an app may be given back.
    if (remote) {
        auto decoded = kestros::plist::decode(std::string_view(*text));
        if (!decoded.ok() || !decoded->isDictionary()) {
            KESTROS_LOG(kestros::log::kNotice, "Ignoring a remote notification for {} that is not an encoded dictionary",
                        app->bundleIdentifier());
            return false;
        }
        action->kind = kestros::scene::SceneAction::Kind::RemoteNotification;
        action->info = *decoded;
    } else {
        auto local = kestros::usernotif::LocalNotification::fromData(*text);
        if (!local) {
            KESTROS_LOG(kestros::log::kNotice, "Ignoring a local notification for {}: {}", app->bundleIdentifier(),
                        local.error().localizedDescription());
            return false;
        }
        action->kind = kestros::scene::SceneAction::Kind::LocalNotification;
        action->info = local->dictionary;
        regionTriggered = local->triggeredByRegion();
    }
    auto workspace = kestros::scene::ProcessWorkspace::forProcess(app->process());
    if (!workspace || !workspace->sendActions({action})) return false;
    // The app acts on where the wearer is: the status bar shows that it used the location. Apps
    // do not answer actions here, so this follows the hand-over.
    if (regionTriggered) kestros::location::showLocationUseIndicator(app->bundleIdentifier());
    return true;
}

// To be called once, after the provider has a shared owner: each call adds the three observers and
// the other registrations again.
void WLXBulletinAlertProvider::didCreate() {
    auto me = self();
    // The app in front gets its notifications through its process's workspace.
    sendToApp_ = WLXSendNotificationActionToAppProcess;
    queue_->setDelegate(std::weak_ptr<WLXBulletinQueueDequeueDelegate>(me));
    auto& center = kestros::wlx::WLXPIWeakNotificationCenter::defaultCenter();
    // The observers get a weak reference, so the notification centre doesn't keep the provider
    // alive and the destructor can run and take the tokens back.
    std::weak_ptr<WLXBulletinAlertProvider> weak = me;
    observers_.push_back(center.addObserver<WLXBulletinAlertProvider>(
        weak, kWLXAlertManagerDidClearPendingAlertsNotification,
        [](WLXBulletinAlertProvider& p, const kestros::notify::Notification&) { p.alertManagerDidClearPendingAlerts(); }));
    observers_.push_back(center.addObserver<WLXBulletinAlertProvider>(
        weak, kWLXBulletinAlertProviderDidPlaySoundAndHapticNotification,
        [](WLXBulletinAlertProvider& p, const kestros::notify::Notification& n) { p.bulletinSoundDidPlay(n); }));
    observers_.push_back(center.addObserver<WLXBulletinAlertProvider>(
        weak, kestros::wlx::WLXPIBacklightDidTurnOff,
        [](WLXBulletinAlertProvider& p, const kestros::notify::Notification&) { p.handleBacklightDidTurnOff(); }));
    WLXDNDGestureManager::sharedManager()->addDNDSource(std::weak_ptr<WLXDNDSource>(me));
    WLXAlertManager::sharedInstance()->registerAlertProvider(me);
    auto builder = WLXBulletinUIBuilder::sharedInstance();
    builder->setDelegate(std::weak_ptr<WLXBulletinUIBuilderDelegate>(me));
    // The builder is moved into the wrapper, so its delegate has to be set before this line;
    // afterwards the local pointer is empty.
    uiBuilder_ = std::make_shared<WLXBulletinUIBuilderAlertBuilding>(std::move(builder));
    WLXBulletinAlertItem::registerApplicationInfoKeys();
    // The do-not-disturb controller asks the item itself.
    WLXDNDController::setBulletinOverrideQuery(
        [](const WLXBulletinAlertItem& item) { return item.bulletinAlertShouldOverrideDoNotDisturb(); });
    WLXDNDController::setBulletinIdentifierQuery(
        [](const WLXBulletinAlertItem& item) { return item.seedBulletin() ? item.seedBulletin()->bulletinID : std::string(); });
}

std::string WLXBulletinAlertProvider::description() const {
    return fmt::format("<WLXBulletinAlertProvider: {}; activeController={}; pendingController={}>",
                       static_cast<const void*>(this), activeController_ ? activeController_->description() : "(null)",
                       pendingController_ ? pendingController_->description() : "(null)");
}

void WLXBulletinAlertProvider::getIconForBulletin(const PSTBulletinPtr& bulletin, int64_t shape, double size,
                                                  std::function<void(kestros::ui::ImagePtr)> completion) {
    auto manager = bulletinManager();
    // Shape and size are cut to 32-bit whole numbers, so a size of 29.5 is asked for as 29.
    WLXNotificationIconGrabber::create()->getIconForBulletin(
        bulletin, manager ? manager->bulletinObserver() : nullptr, uint32_t(shape), uint32_t(size),
        [completion = std::move(completion)](kestros::ui::ImagePtr image, uint32_t, uint32_t, uint32_t) {
            if (completion) completion(std::move(image));
        });
}

bool WLXBulletinAlertProvider::screenOn() const { return HDRSHLBacklight::sharedInstance()->screenOn(); }

// --- presentation locks ---

std::shared_ptr<WLXBulletinPresentationLock> WLXBulletinAlertProvider::existingPresentationLockForBulletin(
    const PSTBulletinPtr& bulletin) const {
    if (!bulletin) return nullptr;
    // Looks the key up without adding it; locks_[key] would leave an empty entry behind for a
    // bulletin that holds no lock.
    auto it = locks_.find(keyForBulletin(*bulletin));
    return it == locks_.end() ? nullptr : it->second;
}

void WLXBulletinAlertProvider::takePresentationLockForBulletin(const PSTBulletinPtr& bulletin, const std::string& reason) {
    if (!bulletin) return;
    auto key = keyForBulletin(*bulletin);
    // One lock object serves all takes for the same key. The first take fills the new, still empty
    // entry, from the manager or, without one, with a lock of its own.
    auto& lock = locks_[key];
    if (!lock) {
        auto manager = bulletinManager();
        lock = manager ? manager->presentationLockForBulletin(bulletin)
                       : std::make_shared<WLXBulletinPresentationLock>(bulletin, nullptr);
    }
    lock->lockForReason(reason);
}

void WLXBulletinAlertProvider::releasePresentationLockForBulletin(const PSTBulletinPtr& bulletin,
                                                                  const std::string& reason) {
    if (!bulletin) return;
    auto it = locks_.find(keyForBulletin(*bulletin));
    if (it == locks_.end()) return;
    // Keeps the lock alive past the erase. The entry goes once nothing holds the lock, so a later
    // take starts with a fresh one; a release for an unknown key does nothing.
    auto lock = it->second;
    lock->unlockForReason(reason);
    if (!lock->isLocked()) locks_.erase(keyForBulletin(*bulletin));
}

void WLXBulletinAlertProvider::enumerateBulletinsForAlertItem(const WLXBulletinAlertItem& item,
                                                              const std::function<void(const PSTBulletinPtr&)>& block) const {
    // Seed first, then the merged bulletins in list order. Taking and releasing both go through
    // here, so they cover the same bulletins as long as the item's list hasn't changed in between.
    if (item.seedBulletin()) block(item.seedBulletin());
    if (item.additionalBulletins())
        for (auto& b : *item.additionalBulletins()) block(b);
}

void WLXBulletinAlertProvider::takePresentationLocksForBulletinAlertItem(const WLXBulletinAlertItemPtr& item,
                                                                         const std::string& reason) {
    if (!item) return;
    enumerateBulletinsForAlertItem(*item, [&](const PSTBulletinPtr& b) { takePresentationLockForBulletin(b, reason); });
}

void WLXBulletinAlertProvider::releasePresentationLocksForBulletinAlertItem(const WLXBulletinAlertItemPtr& item,
                                                                            const std::string& reason) {
    if (!item) return;
    enumerateBulletinsForAlertItem(*item, [&](const PSTBulletinPtr& b) { releasePresentationLockForBulletin(b, reason); });
}

void WLXBulletinAlertProvider::markBulletinsAsSeenForBulletinAlertItem(const WLXBulletinAlertItemPtr& item) {
    if (!item) return;
    // Goes by the seed and uses only a lock that already exists; marking something as seen never
    // creates one.
    if (auto lock = existingPresentationLockForBulletin(item->seedBulletin())) lock->markAsSeen();
}

// --- admission ---

void WLXBulletinAlertProvider::addBulletin(const PSTBulletinPtr& bulletin, uint64_t feed, bool playLightsAndSirens) {
    if (!bulletin) return;
    trace(kWLXBulletinAlertTraceBulletinAdded);
    WLXLOG(kCategory, 5, "WLXBulletinAlertProvider observer addBulletin:{} shouldPlayLightsAndSirens: {}", describe(bulletin),
           playLightsAndSirens ? "YES" : "NO");
    // Here the flag decides on admission as well as on sound: without it the bulletin is neither
    // locked nor queued. What goes on from here may therefore be queued with play set to true.
    if (!playLightsAndSirens) {
        WLXLOG(kCategory, 5, "WLXBulletinAlertProvider dropping bulletin {} (match id {})", idOf(bulletin), matchOf(bulletin));
        return;
    }
    // An alert that has outstayed its time gets the chance to go before the checks below look at
    // it; otherwise it could still suppress the new bulletin or take it in.
    if (activeController_) activeController_->autoDismissIfReachedLingerTimeout();
    // With the screen off, the tests on the app in front don't apply, so true then comes from an
    // alert's suppression contexts. If the active alert is of the same section, the wearer still
    // gets a sound, though no new alert.
    if (sendToAppOrSuppressAlertIfNeededForBulletin(bulletin)) {
        auto active = activeController_;
        if (!screenOn() && active && active->bulletinAlertItem() &&
            active->bulletinAlertItem()->localSectionID() == WLXBulletinLocalSectionID(*bulletin)) {
            active->setLastUpdated(kestros::time::wallSeconds());
            // A throwaway item that only carries this bulletin to the sound policy; it is never
            // built or shown. The recent-play test keeps a burst of bulletins from sounding one by
            // one.
            auto item = WLXBulletinAlertItem::itemWithSeedBulletin(bulletin, std::nullopt, nullptr);
            item->setShouldPlayLightsAndSirens(true);
            if (!active->lightsAndSirensPlayedRecently())
                active->setLightsAndSirensPlayed(playSoundIfPossibleForAlertItem(item, active));
            return;
        }
        WLXLOG(kCategory, 5, "suppressing bulletin {} (match id {})", idOf(bulletin), matchOf(bulletin));
        return;
    }
    // Taken before the section query, which may answer later. For a plain bulletin this take lasts
    // as long as the alert: activation adds a second, deactivateBulletinAlert() gives back one and
    // didDeactivateBulletinPresenter() the other. A failed build or a refused activation gives
    // this one back instead.
    takePresentationLockForBulletin(bulletin, "Added bulletin");
    std::weak_ptr<WLXBulletinAlertProvider> weak = self();
    alertEnabledBySectionInfoForBulletin(bulletin, [weak, bulletin, feed](bool enabled) {
        auto me = weak.lock();
        if (!me) return;
        if (!enabled) {
            WLXLOG(kCategory, 5,
                   "WLXBulletinAlertProvider drops bulletin according to PSTSectionInfo configuration (Bulletin {}, Match ID {})",
                   idOf(bulletin), matchOf(bulletin));
            me->releasePresentationLockForBulletin(bulletin, "Bulletin was dropped because its section is not enabled");
            return;
        }
        auto manager = me->bulletinManager();
        // Placement waits for the image fetch to call back, so such a bulletin can reach the queue
        // after one that was added later.
        if (bulletin->primaryAttachmentType == 1 && manager && manager->bulletinObserver()) {
            manager->bulletinObserver()->getAttachmentImageForBulletin(bulletin, [weak, bulletin, feed](auto) {
                // The image itself is fetched again when the item is made.
                if (auto me2 = weak.lock()) me2->placeBulletin(bulletin, feed);
            });
            return;
        }
        me->placeBulletin(bulletin, feed);
    });
}

void WLXBulletinAlertProvider::alertEnabledBySectionInfoForBulletin(const PSTBulletinPtr& bulletin,
                                                                    std::function<void(bool)> completion) {
    auto manager = bulletinManager();
    // Lack of knowledge counts as enabled: no manager, no observer or no entry for the section all
    // let the bulletin through. Only settings that were found can stop it.
    if (!manager || !manager->bulletinObserver()) {
        completion(true);
        return;
    }
    manager->bulletinObserver()->getSectionInfoWithCompletion(
        [bulletin, completion = std::move(completion)](std::vector<kestros::postrel::PSTSectionInfo> infos) {
            std::string local = WLXBulletinLocalSectionID(*bulletin);
            auto it = std::find_if(infos.begin(), infos.end(), [&](auto& i) { return i.sectionID == local; });
            if (it == infos.end()) {
                completion(true);
                return;
            }
            const auto& info = *it;
            // When both sides have subsections, one enabled match is enough and the section's own
            // setting isn't read. For a bulletin in {a, b}, a with alert type 0 and b shown with
            // alert type 1 give true. If none of the bulletin's subsections is listed, the answer
            // is false.
            if (!bulletin->subsectionIDs.empty() && !info.subsections.empty()) {
                bool enabled = std::any_of(info.subsections.begin(), info.subsections.end(), [&](auto& sub) {
                    return std::find(bulletin->subsectionIDs.begin(), bulletin->subsectionIDs.end(), sub.subsectionID) !=
                               bulletin->subsectionIDs.end() &&
                           sub.showsOnExternalDevices && sub.alertType != 0;
                });
                completion(enabled);
                return;
            }
            if (!bulletin->subsectionIDs.empty())
                WLXLOG(kCategory, 5,
                       "Bulletin has subsectionIDs but sectionInfo does not have subsections! Falling back to checking "
                       "against sectionInfo. bulletin:{} sectionInfo:{}",
                       describe(bulletin), info.sectionID);
            completion(info.showsOnExternalDevices && info.alertType != 0);
        });
}

// --- routing ---

bool WLXBulletinAlertProvider::sendToAppOrSuppressAlertIfNeededForBulletin(const PSTBulletinPtr& bulletin) {
    // True means that no alert is to be shown, because the app took the bulletin or something
    // suppresses it. Callers must stop there, or the same bulletin would be handled twice.
    const std::string appID = appIdentifierOf(*bulletin);
    std::shared_ptr<::HDRSHLApplication> top;
    if (auto workspace = HDRSHLMainWorkspace::sharedInstanceIfExists()) top = workspace->topActiveApplication();
    if (top && screenOn() && top->bundleIdentifier() == appID) {
        // The hand-over is tried before the suppression rules, so an app that can take the
        // notification gets it even if its alerts are suppressed. When it fails, the rules below
        // still apply.
        if (sendNotificationToTopApp(bulletin, top)) return true;
        // The two rules exclude each other: a bulletin with this flag is never tested against the
        // app's contexts. If the shell isn't showing the app, it goes straight on to the alert
        // checks below.
        if (bulletin->suppressesAlertsWhenAppIsActive) {
            auto shell = Whirlex::sharedInstance();
            if (shell && shell->isAppShowing()) {
                WLXLOG(kCategory, 5, "Bulletin {} (match id {}) is suppressed due to top app", idOf(bulletin),
                       matchOf(bulletin));
                return true;
            }
        } else if (top->shouldSuppressAlertForSuppressionContexts(
                       std::set<std::string>(bulletin->alertSuppressionContexts.begin(),
                                             bulletin->alertSuppressionContexts.end()),
                       appID)) {
            // The app in front said which of its own contexts keep its alerts back.
            WLXLOG(kCategory, 5, "Bulletin {} (match id {}) is suppressed due to top app's suppression context",
                   idOf(bulletin), matchOf(bulletin));
            return true;
        }
    }
    auto manager = WLXAlertManager::sharedInstance();
    // The topmost alert may be of another kind, and the cast then gives null. Here the contexts
    // alone decide, whatever the section; the check on our own active alert below also wants the
    // same section.
    if (auto shown = std::dynamic_pointer_cast<WLXBulletinPresenter>(manager->currentActiveAlert())) {
        if (intersects(bulletin->alertSuppressionContexts, shown->alertSuppressionContexts())) {
            WLXLOG(kCategory, 5, "Bulletin {} (match id {}) is suppressed due to top alert's suppression context",
                   idOf(bulletin), matchOf(bulletin));
            return true;
        }
    }
    if (activeController_ && activeController_->bulletinAlertItem() &&
        activeController_->bulletinAlertItem()->localSectionID() == appID &&
        intersects(bulletin->alertSuppressionContexts, activeController_->alertSuppressionContexts())) {
        WLXLOG(kCategory, 5, "Bulletin {} (match id {}) is suppressed due to active bulletin alert's suppression context",
               idOf(bulletin), matchOf(bulletin));
        return true;
    }
    return false;
}

bool WLXBulletinAlertProvider::sendNotificationToTopApp(const PSTBulletinPtr& bulletin,
                                                        const std::shared_ptr<::HDRSHLApplication>& app) {
    // False sends the bulletin back to the shell's own handling. If both a remote and a local
    // notification are present, the remote one wins, and bool(remote) tells the sender which of
    // the two to decode.
    if (!app->isVantleKitApplication() || app->vantleKitApplicationVersion() == 1) return false;
    auto remote = bulletin->contextString(kestros::postrel::kPSTBulletinContextRemoteNotificationKey);
    auto local = bulletin->contextString(kestros::postrel::kPSTBulletinContextLocalNotificationKey);
    if (!remote && !local) {
        WLXLOG(kCategory, 5,
               "Received bulletin for vantlekit app that is neither a remote or local notification! Cannot send to app, "
               "falling back to handling in Whirlex.");
        return false;
    }
    if (!app->isRunning()) return false;
    if (remote) {
        WLXLOG(kCategory, 5, "Sending remote notification action to app: {}", app->bundleIdentifier());
    } else {
        WLXLOG(kCategory, 5, "Sending local notification action to app: {}", app->bundleIdentifier());
    }
    return sendToApp_ && sendToApp_(app, bulletin, bool(remote));
}

// --- placement ---

bool WLXBulletinAlertProvider::isBulletinPendingOrActive(const PSTBulletinPtr& bulletin) {
    // Looks in the active alert, the pending one and the builds under way; the queue is asked
    // separately by placeBulletin(). The bulletin must not be null, since the last test reads its
    // ID.
    if (activeController_ && activeController_->bulletinAlertItem() &&
        activeController_->bulletinAlertItem()->containsBulletin(bulletin))
        return true;
    if (pendingController_ && pendingController_->bulletinAlertItem() &&
        pendingController_->bulletinAlertItem()->containsBulletin(bulletin))
        return true;
    return uiBuilder_ && uiBuilder_->buildingBulletinItemWithID(bulletin->bulletinID) != nullptr;
}

bool WLXBulletinAlertProvider::shouldCoalesceWithActiveBulletin(const PSTBulletinPtr& bulletin) const {
    // Only an alert on a dark screen is torn down and rebuilt with the new bulletin; with the
    // screen on, the bulletin goes through the queue instead.
    if (screenOn() || !activeController_ || activeController_->factorySupportsAsync()) return false;
    auto item = activeController_->bulletinAlertItem();
    return item && item->seedBulletin() && WLXBulletinShouldCoalesceWithBulletin(*item->seedBulletin(), *bulletin);
}

void WLXBulletinAlertProvider::placeBulletin(const PSTBulletinPtr& bulletin, uint64_t feed) {
    // This test has to come first. A bulletin that is already held would otherwise be merged or
    // queued a second time and counted twice in the message.
    if (queue_->hasBulletin(bulletin) || isBulletinPendingOrActive(bulletin)) {
        WLXLOG(kCategory, 5, "bulletin is already pending or active:{} (match id {})", idOf(bulletin), matchOf(bulletin));
        modifyBulletin(bulletin, feed);
        return;
    }
    if (shouldCoalesceWithActiveBulletin(bulletin)) {
        WLXLOG(kCategory, 5, "bulletin will coalesce with active:{} (match id {})", idOf(bulletin), matchOf(bulletin));
        auto active = activeController_;
        // The merge goes into a copy because the tear-down releases locks by the active item's own
        // list. Merged in place, that list would also release the new bulletin's locks.
        auto copy = active->bulletinAlertItem()->copy();
        if (coalesceWithItem(*copy, bulletin, {}, false)) {
            // Held across the tear-down, so that the bulletins of the alert being replaced are not
            // let go (and listed as missed) while their merged alert is still to be built.
            takePresentationLocksForBulletinAlertItem(copy, "Coalescing with active alert");
            deactivateBulletinAlert(active, false);
            // If the tear-down has just made a pending alert active, the merged alert doesn't push
            // it out: the build finds an active controller and puts the merged one in the pending
            // place.
            buildAndTryActivateBulletin(copy);
            releasePresentationLocksForBulletinAlertItem(copy, "Done coalescing with active alert");
        }
        return;
    }
    WLXLOG(kCategory, 5, "enqueing new bulletin:{} (match id {})", idOf(bulletin), matchOf(bulletin));
    cancelRealertingIfNeededWithBulletin(bulletin);
    queue_->enqueueBulletin(bulletin, true);
}

bool WLXBulletinAlertProvider::coalesceWithItem(WLXBulletinAlertItem& item, const PSTBulletinPtr& seed,
                                                const std::vector<PSTBulletinPtr>& additional, bool play) {
    // On false the item is untouched, so a caller can drop the attempt and make a new item.
    if (!item.seedBulletin() || !seed || !WLXBulletinShouldCoalesceWithBulletin(*item.seedBulletin(), *seed)) return false;
    WLXBulletinAlertItem::Bulletins merged{seed};
    // The new seed goes before its own additions. Item A with [B], joined by C with [D], becomes A
    // with [B, C, D]; A stays the seed and its texts stay in use.
    merged.insert(merged.end(), additional.begin(), additional.end());
    item.addAdditionalBulletins(merged);
    // Merging can only raise the flag: a quiet bulletin doesn't silence an alert that is still to
    // sound.
    if (!item.shouldPlayLightsAndSirens()) item.setShouldPlayLightsAndSirens(play);
    return true;
}

// --- queue drain ---

void WLXBulletinAlertProvider::scheduleDequeueFromQueue(WLXBulletinQueue&) { scheduleUIUpdate(); }

void WLXBulletinAlertProvider::scheduleUIUpdate() {
    int64_t window = uiBuilder_ ? uiBuilder_->coalescingWindowForBulletin(queue_->firstBulletin()) : kWLXBulletinCoalescingWindowNone;
    if (window == kWLXBulletinCoalescingWindowShort) {
        // A running timer serves later bulletins too, so the window counts from the first one and
        // a steady stream can't put off the update for ever.
        if (uiUpdateTimer_ && uiUpdateTimer_->isValid()) return;
        uiUpdateTimer_ = std::make_shared<kestros::wlx::WLXPITimer>();
        std::weak_ptr<WLXBulletinAlertProvider> weak = self();
        uiUpdateTimer_->schedule(kWLXBulletinAlertCoalescingWindowShort, false, [weak](kestros::wlx::WLXPITimer& t) {
            // Invalidated first, so that scheduleUIUpdate() no longer takes this timer for a
            // running one and can start the next.
            t.invalidate();
            if (auto me = weak.lock()) me->updateUI();
        });
    } else if (window == kWLXBulletinCoalescingWindowNone) {
        updateUI();
    }
}

void WLXBulletinAlertProvider::updateUI() {
    std::weak_ptr<WLXBulletinAlertProvider> weak = self();
    // Runs in a later turn of the main queue, even when called from it, so whoever enqueued the
    // bulletin finishes first. By then the queue may be empty, and a null item ends the pass.
    kestros::dispatch::Queue::main()->async([weak] {
        auto me = weak.lock();
        if (!me) return;
        bool didCoalesce = false;
        // The downcast holds because createItemForQueue() makes nothing but WLXBulletinAlertItem
        // objects.
        auto item = std::static_pointer_cast<WLXBulletinAlertItem>(me->queue_->dequeueNextBulletinAlertItemAndDidCoalesce(&didCoalesce));
        WLXLOG(kCategory, 5, "Updating UI with{} item: {}", didCoalesce ? " coalesced" : "",
               item ? item->description() : "(null)");
        if (!item) return;
        // Held until the build call has returned, so the bulletins stay locked while an earlier
        // build is invalidated and its successor starts.
        me->takePresentationLocksForBulletinAlertItem(item, "Evaluating coalesced async build");
        if (didCoalesce && me->uiBuilder_) {
            // Read before invalidateBulletin() drops the build whose time is asked for. The merged
            // build gets what was left of it, but at least the short window: with 0 left it gets
            // the window itself. A negative answer leaves the time-out as it was.
            double remaining = me->uiBuilder_->timeRemainingForBulletin(item->seedBulletin());
            if (remaining >= 0) {
                item->setBuildTimeout(std::max(remaining, kWLXBulletinAlertCoalescingWindowShort));
                WLXLOG(kCategory, 5, "buildTimeout {} for item with matchID {}", item->buildTimeout(),
                       matchOf(item->seedBulletin()));
            }
            me->uiBuilder_->invalidateBulletin(item->seedBulletin());
        }
        me->buildAndTryActivateBulletin(item);
        me->releasePresentationLocksForBulletinAlertItem(item, "Done evaluating coalesced async builds");
        // One pass takes out one item; whatever is left gets its own pass, with a window chosen
        // for the bulletin that is now first.
        if (!me->queue_->isEmpty()) me->scheduleUIUpdate();
    });
}

WLXBulletinQueueItem WLXBulletinAlertProvider::createItemForQueue(WLXBulletinQueue&, const PSTBulletinPtr& seed,
                                                                  const std::vector<PSTBulletinPtr>& additional,
                                                                  bool play, bool* didCoalesce) {
    WLXBulletinAlertItemPtr result;
    if (pendingController_ && !pendingController_->factorySupportsAsync() && pendingController_->bulletinAlertItem() &&
        coalesceWithItem(*pendingController_->bulletinAlertItem(), seed, additional, play)) {
        // Merged in place, so the result is the very item the pending controller holds.
        // buildAndTryActivateBulletin() recognises a rebuild by this identity and then neither
        // sounds twice nor gives locks back.
        result = pendingController_->bulletinAlertItem();
    } else if (uiBuilder_) {
        if (auto building = uiBuilder_->buildingCoalescableBulletinItemWithBulletin(seed)) {
            // A build under way keeps its own item, and the merge goes into a copy. If it fails,
            // the copy is dropped and a fresh item is made below.
            auto copy = building->copy();
            if (coalesceWithItem(*copy, seed, additional, play)) result = copy;
        }
    }
    if (didCoalesce) *didCoalesce = result != nullptr;
    if (result) return result;
    // Only a fresh item fetches an attachment; a merged one keeps that of the seed it joined.
    auto attachment = attachmentForBulletin(seed);
    WLXLOG(kCategory, 5,
           "creating item from queue bulletin publisher id {} and record {} in section {} with attachment type {} and "
           "attachment <{}: {}>",
           matchOf(seed), seed->recordID.value_or("(null)"), seed->sectionID, seed->primaryAttachmentType,
           attachment ? "attachment" : "(null)", static_cast<const void*>(attachment.get()));
    auto item = WLXBulletinAlertItem::itemWithSeedBulletin(seed, additional, attachment);
    item->setShouldPlayLightsAndSirens(play);
    for (auto& b : additional) WLXLOG(kCategory, 5, "coalesced additional bulletin {}", describe(b));
    return item;
}

// Null stands for no manager, no bulletin or a type without attachment data.
// itemWithUpdatedAttachmentOfItem() takes it to mean that the item stays as it is.
WLXBulletinAlertItem::Attachment WLXBulletinAlertProvider::attachmentForBulletin(const PSTBulletinPtr& bulletin) const {
    auto manager = bulletinManager();
    if (!manager || !bulletin) return nullptr;
    // Both kinds reach the shell as the board's attachment data; an image is decoded by the view.
    if (bulletin->primaryAttachmentType == 3 || bulletin->primaryAttachmentType == 1)
        return manager->attachmentDataForBulletin(bulletin);
    return nullptr;
}

// --- build and activation ---

void WLXBulletinAlertProvider::buildAndTryActivateBulletin(const WLXBulletinAlertItemPtr& item) {
    if (!item || !uiBuilder_) return;
    // Covers the time until the builder calls back, which may be later. The callback releases it
    // last, after activation has taken its own, so the bulletins are never without a lock in
    // between.
    takePresentationLocksForBulletinAlertItem(item, "Building alertViewController");
    std::weak_ptr<WLXBulletinAlertProvider> weak = self();
    uiBuilder_->alertViewControllerForBulletinItem(item, true, [weak, item](WLXBulletinPresenterPtr controller) {
        auto me = weak.lock();
        // With the provider its lock table is gone as well, so nothing is left to release.
        if (!me) return;
        trace(kWLXBulletinAlertTraceBuildCompleted);
        if (!controller) {
            WLXLOG(kCategory, 5, "Did not create bulletin UI in time for bulletin {}", describe(item->seedBulletin()));
            // In the failing branches this release gives back the lock the bulletins came with,
            // while the one taken for the build goes at the end of the block.
            me->releasePresentationLocksForBulletinAlertItem(item, "Unable to make an alertViewController");
        } else if (me->sendToAppOrSuppressAlertIfNeededForBulletin(item->seedBulletin())) {
            me->releasePresentationLocksForBulletinAlertItem(item, "Bulletin is suppressed - dropping");
        } else if (me->activeController_) {
            auto old = me->pendingController_;
            bool played = old && old->lightsAndSirensPlayed();
            // A pending alert that has sounded stays quiet only when the same item is rebuilt. If
            // C is merged into pending B, the item is the same and B's sound counts for both; a
            // different item sounds for itself.
            if (!old || old->bulletinAlertItem() != item || !played)
                played = me->playSoundIfPossibleForAlertItem(item, controller);
            // A rebuild of the pending item itself (a bulletin merged into it) keeps its counts: the
            // new controller holds the same bulletins.
            if (old && old->bulletinAlertItem() != item)
                me->releasePresentationLocksForBulletinAlertItem(old->bulletinAlertItem(), "Replacing current pending controller");
            // Pending controller and played flag must both be set before the tear-down below,
            // because that tries to activate the pending one straight away.
            me->pendingController_ = controller;
            controller->setLightsAndSirensPlayed(played);
            // With the screen off there is no reason to wait for the active alert to end, so the
            // new one replaces it at once. With the screen on it waits for a later tear-down.
            if (!me->screenOn()) me->deactivateBulletinAlert(me->activeController_, false);
        } else if (me->activateBulletinAlertIfPossible(controller)) {
            me->activeController_ = controller;
        } else {
            me->releasePresentationLocksForBulletinAlertItem(item, "Could not activate bulletin alert");
        }
        me->releasePresentationLocksForBulletinAlertItem(item, "Done building alertViewController (block)");
    });
}

bool WLXBulletinAlertProvider::activateBulletinAlertIfPossible(const WLXBulletinPresenterPtr& controller) {
    auto item = controller->bulletinAlertItem();
    // Asked again because a pending alert may have waited while its app came to the front. The
    // controller must not be null; one without an item is refused.
    if (!item || sendToAppOrSuppressAlertIfNeededForBulletin(item->seedBulletin())) return false;
    // A controller that sounded when it became pending doesn't sound again on activation.
    if (!controller->lightsAndSirensPlayed())
        controller->setLightsAndSirensPlayed(playSoundIfPossibleForAlertItem(item, controller));
    controller->setPresentingAnimationStyle(kWLXBulletinPresentingStyleQuickLook);
    controller->setPresenterDelegate(std::weak_ptr<WLXBulletinPresenterDelegate>(self()));
    // Taken ahead of the request and returned on refusal, so the bulletins are covered while the
    // delegate decides. A missing delegate counts as a refusal. Setting activeController_ on
    // success is left to the caller.
    takePresentationLocksForBulletinAlertItem(item, "Attempting to activate alertViewController");
    auto delegate = alertProviderDelegate();
    int result = delegate ? delegate->alertProviderRequestActivate(this, controller, true) : WUISAlertActivationResultNone;
    if (result == WUISAlertActivationResultNone) {
        releasePresentationLocksForBulletinAlertItem(item, "AlertViewController activation was denied");
        return false;
    }
    return true;
}

void WLXBulletinAlertProvider::deactivateBulletinAlert(const WLXBulletinPresenterPtr& controller,
                                                       const std::function<void()>& request) {
    // The active place is cleared before the request runs. The delegate may report the
    // deactivation back during it, and didDeactivateBulletinPresenter() would otherwise find the
    // controller still active and release its locks once too often.
    if (controller && controller == activeController_) {
        // Alerts opened from the notification list took no locks and must not give back those of
        // another alert with the same bulletin.
        if (controller->holdsPresentationLocks())
            releasePresentationLocksForBulletinAlertItem(controller->bulletinAlertItem(), "Releasing active controller");
        activeController_.reset();
    }
    // Runs for a controller that isn't the active one as well, so any presenter can be taken down
    // this way.
    if (request) request();
    if (!activeController_ && pendingController_) {
        // Emptied before activation, so code called in the meantime doesn't find the same
        // controller both pending and active. If it is refused, it is dropped and not kept for
        // another try.
        auto pending = std::exchange(pendingController_, nullptr);
        if (activateBulletinAlertIfPossible(pending)) {
            activeController_ = pending;
        } else {
            releasePresentationLocksForBulletinAlertItem(pending->bulletinAlertItem(), "Could not activate pending controller");
        }
    }
}

void WLXBulletinAlertProvider::deactivateBulletinAlert(const WLXBulletinPresenterPtr& controller, bool animated) {
    if (!controller) return;
    // The block needs its own copy of the controller: the argument can be a reference to
    // activeController_ itself, which the other overload empties before it calls the block.
    deactivateBulletinAlert(controller, [this, controller, animated] {
        if (auto d = alertProviderDelegate()) d->alertProviderRequestDeactivate(this, controller, animated);
    });
}

void WLXBulletinAlertProvider::deactivateBulletinAlertAndLaunchApp(const WLXBulletinPresenterPtr& controller,
                                                                   const std::string& bundleIdentifier,
                                                                   std::optional<std::string> url,
                                                                   std::optional<std::string> annotation, bool animated) {
    if (!controller) return;
    // The same tear-down, with a launch in the request. The pending alert is tried only after
    // that, so its routing check asks for the app in front once the launch has been requested.
    deactivateBulletinAlert(controller, [this, controller, bundleIdentifier, url, annotation, animated] {
        auto item = controller->bulletinAlertItem();
        if (item && item->seedBulletin())
            kestros::postrel::TidrelClient::shared().noteLaunchFromNotification(item->seedBulletin()->sectionID);
        if (auto d = alertProviderDelegate())
            d->alertProviderRequestDeactivateAndLaunchApp(this, controller, bundleIdentifier, url, annotation, animated);
    });
}

// --- presenter delegate ---

void WLXBulletinAlertProvider::didDeactivateBulletinPresenter(WLXBulletinPresenter& presenter) {
    // The delegate is taken away first, so a presenter that has gone can't call back into the
    // provider.
    presenter.setPresenterDelegate({});
    // An alert opened from the list took no locks, so it gives none back.
    auto item = presenter.holdsPresentationLocks() ? presenter.bulletinAlertItem() : nullptr;
    // Still active here means that the alert was taken down without deactivateBulletinAlert(), so
    // both releases are due. Otherwise the first was already made there and only the second
    // follows. The release helper ignores a null item.
    if (activeController_.get() == &presenter) {
        releasePresentationLocksForBulletinAlertItem(item, "Releasing active controller");
        activeController_.reset();
    }
    releasePresentationLocksForBulletinAlertItem(item, "AlertViewController was deactivated");
}

void WLXBulletinAlertProvider::didPerformActionWithBulletinPresenter(WLXBulletinPresenter& presenter) {
    auto controller = std::static_pointer_cast<WLXBulletinPresenter>(presenter.shared_from_this());
    // Set before clearAlertItem() gets the item, so the clearing already sees that the wearer
    // acted.
    if (auto item = controller->bulletinAlertItem()) item->setActionTaken(true);
    clearAlertItem(controller->bulletinAlertItem());
    std::weak_ptr<WLXBulletinAlertProvider> weak = self();
    // The block holds the presenter, which keeps it alive until its dismissal has finished and the
    // tear-down can start.
    controller->bulletinWillBeDismissedWithCompletion([weak, controller] {
        if (auto me = weak.lock()) me->deactivateBulletinAlert(controller, true);
    });
}

void WLXBulletinAlertProvider::bulletinPresenterRequestDismiss(WLXBulletinPresenter& presenter, bool animated) {
    auto controller = std::static_pointer_cast<WLXBulletinPresenter>(presenter.shared_from_this());
    // A pending alert was never handed to the alert manager, so there is nothing to deactivate:
    // giving back its locks and forgetting it is enough.
    if (controller == pendingController_) {
        releasePresentationLocksForBulletinAlertItem(controller->bulletinAlertItem(), "Client withdraws pending alert");
        pendingController_.reset();
        return;
    }
    deactivateBulletinAlert(controller, animated);
}

void WLXBulletinAlertProvider::bulletinPresenterDidAutoDismiss(WLXBulletinPresenter& presenter, bool alertHasDisplayed) {
    auto controller = std::static_pointer_cast<WLXBulletinPresenter>(presenter.shared_from_this());
    // The tear-down empties the active place, so the item is picked up first; the realert needs it
    // afterwards.
    auto item = controller->bulletinAlertItem();
    deactivateBulletinAlert(controller, false);
    // An alert that went away without ever being seen comes back later.
    if (!alertHasDisplayed) scheduleRealerts(item);
}

unsigned WLXBulletinAlertProvider::audioFeedbackAllowedForBulletinPresenter(WLXBulletinPresenter& presenter) {
    auto item = presenter.bulletinAlertItem();
    // Without the item's flag no feedback is allowed and the policy isn't asked. This is how
    // modifyBulletin() makes a rebuilt alert silent.
    if (!item || !item->shouldPlayLightsAndSirens()) return kestros::ui::WUISAlertAudioFeedbackNone;
    return WLXAlertSoundPolicyManager::sharedInstance()->allowedAudioFeedbackForAlertName(kWLXBulletinAlertServiceName,
                                                                                         item.get());
}

// --- modification ---

WLXBulletinAlertItemPtr WLXBulletinAlertProvider::copyOfItem(const WLXBulletinAlertItem& item, const PSTBulletinPtr& bulletin) {
    // If the seed itself has changed, the attachment is fetched anew for it. Otherwise the seed's
    // attachment stays and the new version takes the old one's place in a copied list: A with [B,
    // C] and a new B gives A with [B', C]. The flags start cleared, so callers set the sound flag
    // themselves.
    if (item.seedBulletin() && bulletin && item.seedBulletin()->bulletinID == bulletin->bulletinID)
        return WLXBulletinAlertItem::itemWithSeedBulletin(bulletin, item.additionalBulletins(), attachmentForBulletin(bulletin));
    auto additional = item.additionalBulletins();
    if (additional && bulletin) {
        for (auto& b : *additional) {
            if (b->bulletinID == bulletin->bulletinID) {
                b = bulletin;
                break;
            }
        }
    }
    return WLXBulletinAlertItem::itemWithSeedBulletin(item.seedBulletin(), additional, item.attachment());
}

void WLXBulletinAlertProvider::modifyBulletin(const PSTBulletinPtr& bulletin, uint64_t) {
    if (!bulletin) return;
    WLXLOG(kCategory, 5, "WLXBulletinAlertProvider observer modifyBulletin:{}", describe(bulletin));
    // A rebuilt alert sounds only if the earlier item was to sound and the change asks for it:
    // true and false gives a silent update.
    const bool soundsAgain = bulletin->playsSoundForModify;
    // A changed bulletin replaces its old version wherever it is held, and the sections below are
    // not exclusive: queue, build, pending and active alert are each checked in turn.
    killRealertsForBulletin(bulletin);
    queue_->replaceBulletin(bulletin);
    if (activeController_) activeController_->autoDismissIfReachedLingerTimeout();
    if (uiBuilder_) {
        if (auto building = uiBuilder_->buildingBulletinItemWithID(bulletin->bulletinID)) {
            WLXLOG(kCategory, 5, "modifying bulletin {} (match ID {}) in WLXBulletinUIBuilder", idOf(bulletin), matchOf(bulletin));
            // The running build is stopped before the new one starts, so its outdated controller
            // doesn't arrive as well.
            uiBuilder_->invalidateBulletin(bulletin);
            auto copy = copyOfItem(*building, bulletin);
            copy->setShouldPlayLightsAndSirens(building->shouldPlayLightsAndSirens() && soundsAgain);
            buildAndTryActivateBulletin(copy);
        }
    }
    if (pendingController_ && pendingController_->bulletinAlertItem() &&
        pendingController_->bulletinAlertItem()->containsBulletin(bulletin)) {
        WLXLOG(kCategory, 5, "modifying bulletin {} (match id {}) in pendingController. Rebuilding alert.", idOf(bulletin),
               matchOf(bulletin));
        auto pendingItem = pendingController_->bulletinAlertItem();
        auto copy = copyOfItem(*pendingItem, bulletin);
        copy->setShouldPlayLightsAndSirens(pendingItem->shouldPlayLightsAndSirens() && soundsAgain);
        buildAndTryActivateBulletin(copy);
    }
    if (activeController_ && activeController_->bulletinAlertItem() &&
        activeController_->bulletinAlertItem()->containsBulletin(bulletin) &&
        activeController_->shouldDismissOnModifyBulletin(bulletin)) {
        auto activeItem = activeController_->bulletinAlertItem();
        auto copy = copyOfItem(*activeItem, bulletin);
        copy->setShouldPlayLightsAndSirens(activeItem->shouldPlayLightsAndSirens() && soundsAgain);
        WLXLOG(kCategory, 5, "modifying bulletin {} (match id {}) in activeController. Tearing down active alert",
               idOf(bulletin), matchOf(bulletin));
        std::weak_ptr<WLXBulletinAlertProvider> weak = self();
        activeController_->bulletinWillBeDismissedWithCompletion([weak, copy, bulletin] {
            auto me = weak.lock();
            if (!me) return;
            // The active alert is looked up again because time may have passed. If there is none
            // by now, the tear-down returns at once and only the rebuild follows.
            me->deactivateBulletinAlert(me->activeController_, true);
            WLXLOG(kCategory, 5, "reactivating bulletin alert for {} (match id {})", idOf(bulletin), matchOf(bulletin));
            me->buildAndTryActivateBulletin(copy);
        });
    }
}

// --- removal and invalidation ---

WLXBulletinAlertItemPtr WLXBulletinAlertProvider::itemWithUpdatedAttachmentOfItem(const WLXBulletinAlertItemPtr& item) {
    // Shrunk items come without an attachment, so this fetches the one for the seed they now have.
    // A null item, meaning that nothing is left, is passed through.
    if (!item) return nullptr;
    auto attachment = attachmentForBulletin(item->seedBulletin());
    if (!attachment) return item;
    return WLXBulletinAlertItem::itemWithSeedBulletin(item->seedBulletin(), item->additionalBulletins(), attachment);
}

void WLXBulletinAlertProvider::rebuildPendingWithout(
    const std::function<WLXBulletinAlertItemPtr(const WLXBulletinAlertItem&)>& shrink) {
    // Needs a pending controller with an item; both callers test for that. The item is held
    // separately because the controller is let go below.
    auto pendingItem = pendingController_->bulletinAlertItem();
    auto smaller = itemWithUpdatedAttachmentOfItem(shrink(*pendingItem));
    releasePresentationLocksForBulletinAlertItem(pendingItem, "Pending controller is getting replaced");
    // The old controller goes before the rebuild. If it stayed, the build's callback would take it
    // for one being replaced and release its locks a second time.
    pendingController_.reset();
    // The shrunk item has its sound flag cleared, so the alert that comes back with the remaining
    // bulletins gets no audio feedback.
    if (smaller) buildAndTryActivateBulletin(smaller);
}

void WLXBulletinAlertProvider::removeBulletin(const PSTBulletinPtr& bulletin, uint64_t) {
    if (!bulletin) return;
    WLXLOG(kCategory, 5, "WLXBulletinAlertProvider observer removeBulletin:{}", describe(bulletin));
    killRealertsForBulletin(bulletin);
    queue_->removeBulletin(bulletin);
    if (uiBuilder_) uiBuilder_->invalidateBulletin(bulletin);
    if (pendingController_ && pendingController_->bulletinAlertItem() &&
        pendingController_->bulletinAlertItem()->containsBulletin(bulletin))
        rebuildPendingWithout([&](const WLXBulletinAlertItem& i) { return WLXBulletinAlertItem::itemWithItem(i, bulletin); });
    // The active alert isn't taken down or shrunk when its bulletin goes; it is only marked, and
    // whoever holds the item can read the flag.
    if (activeController_ && activeController_->bulletinAlertItem() &&
        activeController_->bulletinAlertItem()->containsBulletin(bulletin))
        activeController_->bulletinAlertItem()->setBulletinRemoved(true);
}

void WLXBulletinAlertProvider::noteInvalidatedBulletinIDs(const std::set<std::string>& ids) {
    WLXLOG(kCategory, 5, "WLXBulletinAlertProvider observer noteInvalidatedBulletinIDs:{}", fmt::join(ids, ", "));
    // The same steps as removeBulletin(), for a whole set at once, except that the active alert
    // isn't marked. Going through the pending item in one step means one rebuild instead of one
    // for each ID.
    killRealertsForBulletinIDs(ids);
    queue_->invalidateBulletinOfIDs(ids);
    if (uiBuilder_) uiBuilder_->invalidateBulletinsOfIDs(ids);
    if (pendingController_ && pendingController_->bulletinAlertItem() &&
        pendingController_->bulletinAlertItem()->containsBulletinIDs(ids))
        rebuildPendingWithout([&](const WLXBulletinAlertItem& i) { return WLXBulletinAlertItem::itemWithItem(i, ids); });
}

// --- screen off, cleared alerts ---

void WLXBulletinAlertProvider::handleBacklightDidTurnOff() {
    if (activeController_) activeController_->setLightsAndSirensPlayed(false);
    if (pendingController_) {
        // The pending alert isn't put back into the queue. With it gone, a later tear-down of the
        // active alert finds nothing to promote.
        releasePresentationLocksForBulletinAlertItem(pendingController_->bulletinAlertItem(),
                                                     "Screen turned off. Pending controller removed");
        pendingController_.reset();
    }
}

void WLXBulletinAlertProvider::alertManagerDidClearPendingAlerts() {
    // The timer is stopped along with the purge, so no short window ends over an empty queue. An
    // update already posted to the main queue does no harm: it gets no item and returns.
    if (uiUpdateTimer_) uiUpdateTimer_->invalidate();
    uiUpdateTimer_.reset();
    queue_->purge();
}

// --- the notification list ---

void WLXBulletinAlertProvider::notificationCenterActivateAlertForBulletin(const PSTBulletinPtr& bulletin,
                                                                         std::function<void(bool)> completion) {
    if (!bulletin || !uiBuilder_) {
        if (completion) completion(false);
        return;
    }
    // The item's sound flag stays cleared, so an alert the wearer opens from the list gets no
    // audio feedback.
    auto item = WLXBulletinAlertItem::itemWithSeedBulletin(bulletin, std::nullopt, attachmentForBulletin(bulletin));
    std::weak_ptr<WLXBulletinAlertProvider> weak = self();
    uiBuilder_->alertViewControllerForBulletinItem(item, false, [weak, bulletin, completion](WLXBulletinPresenterPtr vc) {
        auto me = weak.lock();
        if (!me) return;
        if (!vc) {
            WLXLOG(kestros::wlx::WLXLogCategory::kSeriousError, 0,
                   "Serious error: Unable to create bulletin UI synchronously for bulletin {}", describe(bulletin));
            if (completion) completion(false);
            return;
        }
        vc->setPresenterDelegate(std::weak_ptr<WLXBulletinPresenterDelegate>(me));
        // Has to be set before the request below: the tear-down paths go by it, and this alert has
        // taken no locks they could give back.
        vc->setHoldsPresentationLocks(false);
        vc->setPresentingAnimationStyle(kWLXBulletinPresentingStyleLongLook);
        vc->setLLDwellTimerDuration(0);
        auto delegate = me->alertProviderDelegate();
        int result = delegate ? delegate->alertProviderRequestActivate(me.get(), vc, true) : WUISAlertActivationResultNone;
        // Only the topmost place counts as success. An alert that was accepted but lies beneath
        // another is withdrawn below and reported as failed, and the active alert stays in its
        // place.
        if (result == WUISAlertActivationResultTopmost) {
            // The alert it replaces goes first (its locks with it), so that it is not left in the
            // stack without an owner.
            if (auto old = me->activeController_; old && old != vc) me->deactivateBulletinAlert(old, false);
            me->activeController_ = vc;
            if (completion) completion(true);
            return;
        }
        if (result != WUISAlertActivationResultNone && delegate) delegate->alertProviderRequestDeactivate(me.get(), vc, false);
        if (completion) completion(false);
    });
}

}  // namespace whirlex
