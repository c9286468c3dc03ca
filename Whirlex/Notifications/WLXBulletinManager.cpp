/*
 * Takes bulletins from the board's observer and passes them to the alert provider and the
 * notification center model. An add waits for the lights-and-sirens answer, then for attachment
 * data, then goes through the deduplicator, whose fired items reach the receivers picked by feed.
 * Changes that arrive during that wait are queued by bulletin identifier and replayed after the
 * add. Presentation locks, kept in a registry guarded by a serial queue, hold a bulletin back from
 * the list while it is alerting. Callbacks capture the manager weakly, and start must run once a
 * shared_ptr owns it.
 */
#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "Whirlex/Glances/WLXClockDataProvider.h"
#include "Whirlex/Notifications/WLXBulletinUIBuilder.h"

#include <cmath>

#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "Whirlex/Alerts/WLXBulletinAlertProvider.h"
#include "Whirlex/Notifications/WLXBulletinCategories.h"
#include "Whirlex/Notifications/WLXBulletinDeduplicator.h"
#include "Whirlex/Notifications/WLXNotificationCenterModel.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using kestros::postrel::PSTBulletin;
using kestros::postrel::PSTBulletinPtr;
using kestros::postrel::PSTObserver;

namespace {

constexpr uint64_t kCategory = kestros::wlx::WLXLogCategory::kBulletinBoard;

// Bulletins are logged by identifiers only: their text never reaches a log.
std::string describe(const PSTBulletinPtr& b) { return b ? kestros::postrel::description(*b) : "(null)"; }
std::string matchOf(const PSTBulletinPtr& b) { return b && b->publisherMatchID ? *b->publisherMatchID : "(null)"; }
// Section and match identifier with a separator neither contains: run together, ("ab", "c") and
// ("a", "bc") would count as one bulletin and a removal of one would drop the other's add.
std::string attachmentKey(const PSTBulletin& b) {
    std::string key = b.sectionID;
    key += '\x1f';
    // A missing match identifier is written as an empty one, so the two share a key.
    key += b.publisherMatchID.value_or("");
    return key;
}
// Null on either side is unequal, so two absent bulletins do not count as the same one.
bool sameID(const PSTBulletinPtr& a, const PSTBulletinPtr& b) { return a && b && a->bulletinID == b->bulletinID; }

std::optional<std::string> defaultApplicationDisplayName(const std::string& bundleIdentifier) {
    auto* apps = HDRSHLApplicationsManager::sharedInstanceIfExists();
    // Nothing is returned when the applications manager does not exist or does not know the
    // bundle, which lets sectionDisplayNameForBulletin keep the name it already has.
    if (!apps) return std::nullopt;
    auto info = apps->applicationInfoWithBundleIdentifier(bundleIdentifier);
    if (!info) return std::nullopt;
    return info->displayName;
}

}  // namespace

std::string WLXBulletinManagerBulletinUpdate::typeDescription() const {
    return updateType == kRemove ? "remove" : updateType == kModify ? "modify" : "unknown";
}

WLXBulletinManager::WLXBulletinManager() : WLXBulletinManager(Neighbours{}) {}

// Fills in the neighbours the caller left out. The client has to be settled before the
// deduplicator, which is created with it. A missing alert provider or model stays null here, and
// no callbacks are hooked up yet because shared_from_this does not work inside a constructor.
WLXBulletinManager::WLXBulletinManager(Neighbours neighbours) : n_(std::move(neighbours)) {
    if (!n_.bulletinObserver) n_.bulletinObserver = std::make_shared<PSTObserver>();
    if (!n_.tidrelClient) n_.tidrelClient = &kestros::postrel::TidrelClient::shared();
    if (!n_.deduplicator) n_.deduplicator = WLXBulletinDeduplicator::create({n_.tidrelClient, nullptr});
    if (!n_.applicationDisplayName) n_.applicationDisplayName = defaultApplicationDisplayName;
    bulletinObserver_ = n_.bulletinObserver;
    presentationLockQueue_ = kestros::dispatch::Queue::createSerial(kWLXBulletinManagerPresentationLockQueueLabel);
}

// Unlike didCreate, this leaves an absent alert provider or model null; enumerateObserversForFeed
// then skips it.
std::shared_ptr<WLXBulletinManager> WLXBulletinManager::create(Neighbours neighbours) {
    auto manager = std::shared_ptr<WLXBulletinManager>(new WLXBulletinManager(std::move(neighbours)));
    manager->start();
    return manager;
}

void WLXBulletinManager::didCreate() {
    // The shell's own manager announces alert-feed bulletins to the process's bulletin alert provider.
    if (!n_.alertProvider) {
        auto provider = WLXBulletinAlertProvider::sharedInstance();
        provider->setBulletinManager(weak_from_this());
        n_.alertProvider = provider;
    }
    // The shell's own manager feeds the process's list model, which reaches the board through it.
    if (!n_.notificationCenterModel) {
        auto model = WLXNotificationCenterModel::sharedInstance();
        model->setBulletinManager(weak_from_this());
        n_.notificationCenterModel = model;
    }
    // What the bulletins it hands on show: content plug-ins, and which sections coalesce.
    WLXBulletinUIBuilder::sharedInstance();
    // Comes last so that the alert provider and the model are in place before the manager
    // subscribes to the board.
    start();
}

void WLXBulletinManager::start() {
    std::weak_ptr<WLXBulletinManager> weak = shared_from_this();
    // The manager holds the deduplicator, so a strong reference in its handler would form a cycle
    // and neither would be freed.
    n_.deduplicator->setFireBulletinHandler([weak](const WLXBulletinDeduplicatorItem& item) {
        if (auto self = weak.lock()) self->handleDeduplicatorFired(item);
    });
    // The delegate is set before the feed, so that bulletins the feed brings have a receiver.
    bulletinObserver_->setDelegate(weak);
    bulletinObserver_->setObserverFeed(kWLXBulletinManagerObserverFeed);
}

void WLXBulletinManager::resetWithCompletion(std::function<void()> completion) {
    presentationLockQueue_->sync([&] { lockedBulletins_.clear(); });
    attachmentsBySectionID_.clear();
    // Dropping the counts makes attachment fetches still under way come back as no longer wanted,
    // so their bulletins are not enqueued after the reset.
    bulletinsAwaitingAttachmentData_.clear();
    n_.deduplicator->reset();
    if (n_.notificationCenterModel) {
        // The model takes over the completion when there is one; otherwise it runs here, before
        // this method returns.
        n_.notificationCenterModel->resetWithCompletion(std::move(completion));
    } else if (completion) {
        completion();
    }
}

// --- presentation locks ---

std::shared_ptr<WLXBulletinPresentationLock> WLXBulletinManager::presentationLockForBulletin(const PSTBulletinPtr& bulletin) {
    // The caller owns the returned lock and must hold on to it, as the registry keeps just a weak
    // reference. The lock in turn refers weakly to the manager and may outlive it.
    std::weak_ptr<WLXBulletinManager> weak = shared_from_this();
    auto lock = std::make_shared<WLXBulletinPresentationLock>(bulletin, [weak](WLXBulletinPresentationLock& l) {
        WLXLOG(kCategory, 5, "Invalidating presentation lock for bulletin with publisherMatchID {}", matchOf(l.bulletin()));
        if (auto self = weak.lock()) self->handleInvalidatedPresentationLock(l);
    });
    WLXLOG(kCategory, 5, "Taking presentation lock for bulletin with publisherMatchID {}", matchOf(bulletin));
    addPresentationLock(lock);
    return lock;
}

void WLXBulletinManager::addPresentationLock(const std::shared_ptr<WLXBulletinPresentationLock>& lock) {
    // A lock without a bulletin has no key to be registered under; presentationLockForBulletin
    // still returns it to the caller.
    if (!lock || !lock->bulletin()) return;
    auto key = lockedBulletinsKeyForBulletin(*lock->bulletin());
    // A second lock for the same key takes over the entry, so lookups find the newest one.
    presentationLockQueue_->sync([&] { lockedBulletins_[key] = lock; });
}

std::shared_ptr<WLXBulletinPresentationLock> WLXBulletinManager::queue_existingPresentationLockForBulletin(
    const PSTBulletinPtr& bulletin) {
    // For callers already on the lock queue. This lets updateExistingLockForModifiedBulletin find
    // a lock and change it within one block.
    presentationLockQueue_->assertCurrent();
    if (!bulletin) return nullptr;
    auto it = lockedBulletins_.find(lockedBulletinsKeyForBulletin(*bulletin));
    // An entry whose lock has been released gives null, the same as no entry.
    return it == lockedBulletins_.end() ? nullptr : it->second.lock();
}

std::shared_ptr<WLXBulletinPresentationLock> WLXBulletinManager::existingPresentationLockForBulletin(
    const PSTBulletinPtr& bulletin) {
    return presentationLockQueue_->syncValue([&] { return queue_existingPresentationLockForBulletin(bulletin); });
}

std::shared_ptr<WLXBulletinPresentationLock> WLXBulletinManager::existingPresentationLockForBulletinID(
    const std::string& bulletinID) {
    return presentationLockQueue_->syncValue([&]() -> std::shared_ptr<WLXBulletinPresentationLock> {
        // The registry is keyed by bulletin key, not by bulletin identifier, so this has to walk
        // the entries; released locks are passed over.
        for (auto& [key, weak] : lockedBulletins_) {
            auto lock = weak.lock();
            if (lock && lock->bulletin() && lock->bulletin()->bulletinID == bulletinID) return lock;
        }
        return nullptr;
    });
}

void WLXBulletinManager::updateExistingLockForModifiedBulletin(const PSTBulletinPtr& bulletin) {
    presentationLockQueue_->sync([&] {
        // Lookup and replacement share one block on the queue, so no other registry work can slip
        // in between. Once its bulletin is replaced, the lock's later invalidation acts on the new
        // version.
        if (auto lock = queue_existingPresentationLockForBulletin(bulletin)) lock->setBulletin(bulletin);
    });
}

// With no lock the bulletin may be listed. A lock holds it back while it is locked, and also
// afterwards if its state is seen.
bool WLXBulletinManager::canPresentBulletinInNotificationCenter(const PSTBulletinPtr& bulletin) {
    auto lock = existingPresentationLockForBulletin(bulletin);
    if (!lock) return true;
    return !(lock->isLocked() || lock->presentationState() == WLXBulletinPresentationLock::kPresentationStateSeen);
}

size_t WLXBulletinManager::lockedBulletinCount() {
    return presentationLockQueue_->syncValue([&] {
        size_t n = 0;
        // Entries of released locks can remain in the map until they are replaced, erased or
        // reset, so the map's size would count too many.
        for (auto& [key, weak] : lockedBulletins_) n += weak.expired() ? 0 : 1;
        return n;
    });
}

// Decides what becomes of a bulletin once its alert is over. The lock is unregistered first; then
// a seen, clearable bulletin is cleared on the board, and any other goes on to the notification
// center as missed, after a fake has been swapped for its real counterpart if that has arrived.
void WLXBulletinManager::handleInvalidatedPresentationLock(WLXBulletinPresentationLock& lock) {
    WLXLOG(kCategory, 5, "Handling invalidated presentation lock");
    auto bulletin = lock.bulletin();
    if (bulletin) {
        auto key = lockedBulletinsKeyForBulletin(*bulletin);
        presentationLockQueue_->sync([&] {
            // Only this lock's entry: a newer lock of the same bulletin stays registered.
            auto it = lockedBulletins_.find(key);
            if (it != lockedBulletins_.end()) {
                auto held = it->second.lock();
                // An entry whose lock is already gone is removed as well, since it can no longer
                // lead anywhere.
                if (!held || held.get() == &lock) lockedBulletins_.erase(it);
            }
        });
    }
    if (!bulletin) return;
    // Both conditions are needed: a seen bulletin that is not clearable, or a clearable one that
    // was not seen, continues to the list below.
    if (lock.presentationState() == WLXBulletinPresentationLock::kPresentationStateSeen && bulletin->clearable) {
        WLXLOG(kCategory, 5, "Bulletin is clearable and seen; clearing bulletin with publisherMatchID {}", matchOf(bulletin));
        clearOnBoard(bulletin, bulletin->sectionID);
        return;
    }
    PSTBulletinPtr continued = bulletin;
    auto item = n_.deduplicator->itemForBulletin(bulletin);
    // Completes the swap that handleDeduplicatorFired puts off while the fake is locked. The
    // bulletin just released must be the fake itself; if it is already the real one there is
    // nothing to replace.
    if (item && !item->isWithdrawn && item->isReadyToFire() && item->realBulletin && sameID(bulletin, item->fakeBulletin)) {
        WLXLOG(kCategory, 5, "Swapping out fake for real bulletin");
        // The real bulletin is added before the fake is cleared, so the list is not left without
        // either of them in between.
        if (n_.notificationCenterModel) n_.notificationCenterModel->addBulletin(item->realBulletin, item->feed, true);
        clearOnBoard(item->fakeBulletin, item->fakeBulletin->sectionID);
        continued = item->realBulletin;
    } else {
        // The reason serves the log line alone; in all these cases the original bulletin continues
        // unchanged.
        std::string reason;
        if (!item || item->isWithdrawn) {
            reason = item ? "withdrawn" : "not ready to fire";
        } else if (!item->isReadyToFire()) {
            reason = "not ready to fire";
        } else if (!item->realBulletin) {
            reason = "no real bulletin";
        } else {
            reason = "bulletin IDs do not match (" + bulletin->bulletinID + " vs " +
                     (item->fakeBulletin ? item->fakeBulletin->bulletinID : std::string("(null)")) + ")";
        }
        WLXLOG(kCategory, 5, "Not swapping out fake because {}", reason);
    }
    if (n_.notificationCenterModel) {
        // From here on the model is told about the surviving version, which is the real bulletin
        // after a swap.
        n_.notificationCenterModel->bulletinDidBecomeEligibleForNotificationCenterPresentation(continued);
        n_.notificationCenterModel->addMissedBulletin(continued);
    }
}

void WLXBulletinManager::invalidateLockForBulletinID(const std::string& bulletinID) {
    if (auto lock = existingPresentationLockForBulletinID(bulletinID)) lock->invalidate();
}

// --- observers ---

void WLXBulletinManager::enumerateObserversForFeed(
    uint64_t feed, const std::function<void(WLXBulletinManagerObserver&, uint64_t)>& block) const {
    // The feed is a bit mask and one shared bit is enough: an observed feed of 6 and a bulletin
    // feed of 2 give 2, so the provider is called. The block receives the whole feed, not the
    // overlap. Turning alerts off silences the provider but not the model.
    if (alertsEnabled_ && n_.alertProvider && (n_.alertProvider->observedFeed() & feed)) block(*n_.alertProvider, feed);
    if (n_.notificationCenterModel && (n_.notificationCenterModel->observedFeed() & feed))
        block(*n_.notificationCenterModel, feed);
}

// --- arrival ---

void WLXBulletinManager::observerAddBulletin(PSTObserver&, const PSTBulletinPtr& bulletin, uint64_t feed) {
    WLXLOG(kCategory, 5, "Received bulletin for display: {} feed: {}", describe(bulletin), feed);
    if (!bulletin || WLXClockDataProvider::isClockBulletin(*bulletin)) return;
    // Marked before the question is asked, so that a modify or remove arriving ahead of the answer
    // is queued instead of overtaking the add.
    bulletinIDsWaitingOnLightsAndSirens_.insert(bulletin->bulletinID);
    std::weak_ptr<WLXBulletinManager> weak = shared_from_this();
    n_.tidrelClient->shouldPlayLightsAndSirensForBulletin(bulletin, feed, [weak, bulletin, feed](bool play) {
        // The distributor answers on any queue.
        kestros::dispatch::Queue::main()->async([weak, bulletin, feed, play] {
            if (auto self = weak.lock()) self->handleLightsAndSirensAnswer(bulletin, feed, play);
        });
    });
}

void WLXBulletinManager::handleLightsAndSirensAnswer(const PSTBulletinPtr& bulletin, uint64_t feed, bool play) {
    // Stays NaN when the bulletin carries no reception date. Otherwise it is the absolute distance
    // in seconds: received at 100.0 and handled at 100.25 logs 0.25.
    double since = NAN;
    if (auto received = bulletin->contextNumber(kestros::postrel::kPSTBulletinContextReceptionDateKey))
        since = std::fabs(kestros::time::wallSeconds() - *received);
    KESTROS_LOG(kestros::log::kInfo, "{}.{}.LightsAndSirensRequestToWLXHandling: {:f}", bulletin->sectionID,
                matchOf(bulletin), since);
    std::weak_ptr<WLXBulletinManager> weak = shared_from_this();
    getPrimaryAttachmentDataForBulletin(bulletin, [weak, bulletin, feed, play](bool stillWanted) {
        auto self = weak.lock();
        if (!self) return;
        // The order matters: the add goes in first, then the queued updates act on it, and the
        // waiting mark is lifted last. The last two steps also run for a bulletin that is no
        // longer wanted, since otherwise its later updates would go on being queued.
        if (stillWanted) self->n_.deduplicator->enqueueBulletin(bulletin, feed, play);
        self->performPendingBulletinUpdatesForBulletinID(bulletin->bulletinID);
        self->bulletinIDsWaitingOnLightsAndSirens_.erase(bulletin->bulletinID);
    });
}

// Fetches the attachment data and tells the completion whether the bulletin is still wanted. The
// count per key is the link to observerRemoveBulletin, which takes one off: with a single fetch
// under way the count is 1, a removal brings it to 0 and erases the entry, and the answer then
// finds no entry and reports false.
void WLXBulletinManager::getPrimaryAttachmentDataForBulletin(const PSTBulletinPtr& bulletin,
                                                             std::function<void(bool)> completion) {
    auto key = attachmentKey(*bulletin);
    ++bulletinsAwaitingAttachmentData_[key];
    std::weak_ptr<WLXBulletinManager> weak = shared_from_this();
    bulletinObserver_->getPrimaryAttachmentDataForBulletin(
        bulletin, [weak, bulletin, key, completion = std::move(completion)](kestros::postrel::PSTAttachmentData data) {
            auto self = weak.lock();
            // If the manager is gone the completion is not called at all.
            if (!self) return;
            bool stillWanted = false;
            auto it = self->bulletinsAwaitingAttachmentData_.find(key);
            if (it != self->bulletinsAwaitingAttachmentData_.end()) {
                stillWanted = true;
                if (--it->second == 0) self->bulletinsAwaitingAttachmentData_.erase(it);
                // Data is kept just for bulletins that are still wanted and have a record
                // identifier. An empty answer does not overwrite data cached earlier.
                if (data && bulletin->recordID)
                    self->attachmentsBySectionID_[bulletin->sectionID][*bulletin->recordID] = data;
            }
            if (completion) completion(stillWanted);
        });
}

kestros::postrel::PSTAttachmentData WLXBulletinManager::attachmentDataForBulletin(const PSTBulletinPtr& bulletin) const {
    // Data is cached by record identifier within a section, so a bulletin without one has nothing
    // to look up.
    if (!bulletin || !bulletin->recordID) return nullptr;
    auto section = attachmentsBySectionID_.find(bulletin->sectionID);
    if (section == attachmentsBySectionID_.end()) return nullptr;
    auto it = section->second.find(*bulletin->recordID);
    return it == section->second.end() ? nullptr : it->second;
}

// --- modify and remove ---

bool WLXBulletinManager::enqueueBulletinUpdate(uint64_t type, const PSTBulletinPtr& bulletin, uint64_t feed) {
    // False tells the caller to carry out the update itself, now; true means it has been stored
    // until the add is through. The bulletin must not be null.
    if (!bulletinIDsWaitingOnLightsAndSirens_.count(bulletin->bulletinID)) return false;
    auto update = WLXBulletinManagerBulletinUpdate::bulletinUpdateWithType(type, bulletin, feed);
    WLXLOG(kCategory, 5, "Enqueuing bulletin update: {} for bulletin: {} feed: {}", update.typeDescription(),
           describe(bulletin), feed);
    pendingBulletinUpdates_[bulletin->bulletinID].push_back(std::move(update));
    return true;
}

size_t WLXBulletinManager::pendingUpdateCount(const std::string& bulletinID) const {
    auto it = pendingBulletinUpdates_.find(bulletinID);
    return it == pendingBulletinUpdates_.end() ? 0 : it->second.size();
}

void WLXBulletinManager::performPendingBulletinUpdatesForBulletinID(const std::string& bulletinID) {
    auto it = pendingBulletinUpdates_.find(bulletinID);
    if (it == pendingBulletinUpdates_.end()) return;
    // The list is moved out and its entry erased before anything runs, so the loop does not depend
    // on the map while the updates do their work, and an update is not replayed twice.
    auto updates = std::move(it->second);
    pendingBulletinUpdates_.erase(it);
    for (auto& update : updates) {
        WLXLOG(kCategory, 5, "Performing pending update type {} for {}", update.typeDescription(), describe(update.bulletin));
        // Updates run in order of arrival, so a modify followed by a remove ends in removal. They
        // go straight to the perform methods, because the identifier is still marked as waiting
        // and the observer methods would queue them again.
        if (update.updateType == WLXBulletinManagerBulletinUpdate::kRemove) {
            performRemoveBulletin(update.bulletin, update.feed);
        } else if (update.updateType == WLXBulletinManagerBulletinUpdate::kModify) {
            performModifyBulletin(update.bulletin, update.feed);
        }
    }
}

void WLXBulletinManager::observerModifyBulletin(PSTObserver&, const PSTBulletinPtr& bulletin, uint64_t feed) {
    if (!bulletin || WLXClockDataProvider::isClockBulletin(*bulletin)) return;
    // Held back while the add is still waiting; performPendingBulletinUpdatesForBulletinID will
    // carry it out.
    if (enqueueBulletinUpdate(WLXBulletinManagerBulletinUpdate::kModify, bulletin, feed)) return;
    performModifyBulletin(bulletin, feed);
}

void WLXBulletinManager::observerRemoveBulletinForFeed(PSTObserver&, const PSTBulletinPtr& bulletin, uint64_t feed) {
    if (!bulletin || WLXClockDataProvider::isClockBulletin(*bulletin)) return;
    if (enqueueBulletinUpdate(WLXBulletinManagerBulletinUpdate::kRemove, bulletin, feed)) return;
    performRemoveBulletin(bulletin, feed);
}

void WLXBulletinManager::performModifyBulletin(const PSTBulletinPtr& bulletin, uint64_t feed) {
    WLXLOG(kCategory, 5, "Trying to modify bulletin for feed {}", feed);
    std::weak_ptr<WLXBulletinManager> weak = shared_from_this();
    // The attachment is fetched again for the new version. The wanted flag is ignored, so the
    // change is passed on either way.
    getPrimaryAttachmentDataForBulletin(bulletin, [weak, bulletin, feed](bool) {
        auto self = weak.lock();
        if (!self) return;
        // The deduplicator and any lock take the new version before the observers hear of it, so
        // an observer that turns back to the manager finds current state.
        self->n_.deduplicator->modifyBulletin(bulletin);
        self->updateExistingLockForModifiedBulletin(bulletin);
        self->enumerateObserversForFeed(feed, [&](WLXBulletinManagerObserver& o, uint64_t f) { o.modifyBulletin(bulletin, f); });
    });
}

void WLXBulletinManager::performRemoveBulletin(const PSTBulletinPtr& bulletin, uint64_t feed) {
    // The lock goes first, while the deduplicator still has the item that
    // handleInvalidatedPresentationLock looks up.
    if (auto lock = existingPresentationLockForBulletin(bulletin)) lock->invalidate();
    // Removing the real half of a pair also clears its fake on the board, under the mirrored
    // section. This has to happen before removeBulletin below, as it relies on the item.
    if (auto item = n_.deduplicator->itemForBulletin(bulletin);
        item && item->fakeBulletin && sameID(bulletin, item->realBulletin)) {
        clearOnBoard(item->fakeBulletin, item->mirroredSectionID.value_or(""));
    }
    n_.deduplicator->removeBulletin(bulletin, feed);
    enumerateObserversForFeed(feed, [&](WLXBulletinManagerObserver& o, uint64_t f) { o.removeBulletin(bulletin, f); });
}

void WLXBulletinManager::observerRemoveBulletin(PSTObserver&, const PSTBulletinPtr& bulletin) {
    if (!bulletin) return;
    // This callback carries no feed and touches just the attachment bookkeeping; observers and
    // locks are served by observerRemoveBulletinForFeed.
    if (bulletin->recordID) {
        if (auto section = attachmentsBySectionID_.find(bulletin->sectionID); section != attachmentsBySectionID_.end()) {
            section->second.erase(*bulletin->recordID);
            // Sections left without data are dropped, so the outer map does not collect empty
            // entries.
            if (section->second.empty()) attachmentsBySectionID_.erase(section);
        }
    }
    if (auto it = bulletinsAwaitingAttachmentData_.find(attachmentKey(*bulletin)); it != bulletinsAwaitingAttachmentData_.end()) {
        // Takes back one outstanding fetch. When that was the last, its answer reports the
        // bulletin as unwanted and handleLightsAndSirensAnswer does not enqueue it.
        if (--it->second == 0) bulletinsAwaitingAttachmentData_.erase(it);
    }
}

void WLXBulletinManager::observerNoteInvalidatedBulletinIDs(PSTObserver&, const std::set<std::string>& ids) {
    // Locks are released before the observers are told, so any list work this sets off comes ahead
    // of the observers' own cleanup.
    for (auto& id : ids) invalidateLockForBulletinID(id);
    enumerateObserversForFeed(kWLXBulletinManagerBroadcastFeed,
                              [&](WLXBulletinManagerObserver& o, uint64_t) { o.noteInvalidatedBulletinIDs(ids); });
}

void WLXBulletinManager::observerPurgeReferencesToBulletinID(PSTObserver&, const std::string& bulletinID) {
    invalidateLockForBulletinID(bulletinID);
    enumerateObserversForFeed(kWLXBulletinManagerBroadcastFeed,
                              [&](WLXBulletinManagerObserver& o, uint64_t) { o.purgeReferencesToBulletinID(bulletinID); });
}

void WLXBulletinManager::observerNoteSectionParametersChanged(PSTObserver&, const kestros::postrel::PSTSectionParameters&,
                                                              const std::string& sectionID) {
    if (n_.notificationCenterModel) n_.notificationCenterModel->refreshPresentationOfBulletinsWithSectionID(sectionID);
}

// --- attachments ---

std::optional<kestros::postrel::PSTThumbnailSizeConstraints> WLXBulletinManager::observerThumbnailSizeConstraintsForAttachmentType(
    PSTObserver&, int64_t type) {
    // Type 0 gets no constraints.
    if (type == 0) return std::nullopt;
    auto& screen = kestros::ui::Screen::main();
    kestros::postrel::PSTThumbnailSizeConstraints c;
    c.constraintType = 0;
    // Four less than the screen width: a width of 160 gives 156. The aspect limits below are
    // reciprocals, so portrait and landscape are bounded alike, from 2:3 to 3:2.
    c.fixedWidth = screen.bounds().size.width - 4;
    c.minAspectRatio = 2.0f / 3.0f;
    c.maxAspectRatio = 1.5f;
    c.thumbnailScale = screen.scale();
    return c;
}

kestros::postrel::PSTSize WLXBulletinManager::observerComposedAttachmentSize(PSTObserver&, int64_t, double width,
                                                                             double height, const std::string&) {
    // A width or height of zero or less yields an empty size. Otherwise the height grows by one:
    // 100 by 50 becomes 100 by 51.
    if (width <= 0 || height <= 0) return {0, 0};
    return {width, height + 1};
}

kestros::postrel::PSTAttachmentData WLXBulletinManager::observerComposedAttachmentImage(
    PSTObserver&, int64_t type, const kestros::postrel::PSTAttachmentData& data, const std::string& key) {
    kestros::ui::ImagePtr image;
    // Decoding serves purely as a check. Data that decodes is returned as it came, without being
    // recomposed, and anything else gives null.
    if (data) {
        auto decoded = kestros::ui::Image::fromData(*data);
        if (decoded) image = *decoded;
    }
    WLXLOG(kCategory, 5, "observer:composedAttachmentImageForType:{} thumnailData:(length {}) key:{} returning image {}",
           type, data ? data->size() : 0, key,
           image ? "<image>" : "(null)");
    return image ? data : nullptr;
}

// --- firing ---

void WLXBulletinManager::addBulletin(const PSTBulletinPtr& bulletin, uint64_t feed, bool play) {
    WLXLOG(kCategory, 5, "Adding bulletin: {}", describe(bulletin));
    enumerateObserversForFeed(feed, [&](WLXBulletinManagerObserver& o, uint64_t f) { o.addBulletin(bulletin, f, play); });
    // With alerts off the alert provider is skipped, so no lock's end will report the bulletin as
    // missed; it is recorded as missed right away.
    if (!alertsEnabled_ && n_.notificationCenterModel) n_.notificationCenterModel->addMissedBulletin(bulletin);
}

void WLXBulletinManager::clearOnBoard(const PSTBulletinPtr& bulletin, const std::string& sectionID) {
    // A null bulletin is ignored, so callers may pass whichever half of a pair they have.
    if (bulletin) bulletinObserver_->clearBulletins({bulletin->bulletinID}, sectionID);
}

void WLXBulletinManager::removeOnBoard(const PSTBulletinPtr& bulletin, const std::string& sectionID) {
    if (bulletin) bulletinObserver_->removeBulletins({bulletin->bulletinID}, sectionID);
}

// Acts on an item the deduplicator has released. A timed-out item is added with whatever half it
// has. Otherwise a withdrawn pair is cleared, a pair that has not fired yet is added once, a late
// fake is dropped, and a late real bulletin replaces the fake that was already shown.
void WLXBulletinManager::handleDeduplicatorFired(const WLXBulletinDeduplicatorItem& item) {
    WLXLOG(kCategory, 5, "Deduplicator fired bulletin {}", describe(item.realBulletin ? item.realBulletin : item.fakeBulletin));
    const auto& real = item.realBulletin;
    const auto& fake = item.fakeBulletin;
    // The real bulletin is preferred; the fake stands in when there is no real one.
    auto either = real ? real : fake;
    const std::string mirroredSection = item.mirroredSectionID.value_or("");
    const std::string localSection = item.localSectionID.value_or("");
    // Still waiting for a match when fired means the time for finding one has run out.
    if (item.isWaitingForMatch) {
        WLXLOG(kCategory, 5, "Deduplicator blew timeout");
        if (item.isWithdrawn) {
            WLXLOG(kCategory, 5, "Blown bulletin was withdrawn; ignoring it for now");
            return;
        }
        WLXLOG(kCategory, 5, "Adding blown bulletin now");
        if (fake) {
            WLXLOG(kCategory, 5, "Fake bulletin firing due to blown timeout; publisher match ID: {}, section ID: {}",
                   matchOf(fake), fake->sectionID);
        } else if (real) {
            WLXLOG(kCategory, 5, "Real bulletin firing due to blown timeout; publisher match ID: {}, section ID: {}",
                   matchOf(real), real->sectionID);
        }
        if (either) addBulletin(either, item.feed, item.shouldPlayLightsAndSirens);
        return;
    }
    WLXLOG(kCategory, 5, "Both bulletins are present, or no matching required");
    if (item.isWithdrawn) {
        WLXLOG(kCategory, 5, "Bulletin was withdrawn, so we will make sure we clear both (match id {})", matchOf(either));
        // Each half is cleared under its own section, the fake under the mirrored one and the real
        // under the local one.
        if (fake) clearOnBoard(fake, mirroredSection);
        if (real) clearOnBoard(real, localSection);
    } else if (!item.hasFiredReal && !item.hasFiredFake) {
        WLXLOG(kCategory, 5, "Deduplicator fired bulletin after successful deduping; adding to observers");
        if (either) addBulletin(either, item.feed, item.shouldPlayLightsAndSirens);
        if (fake) removeOnBoard(fake, mirroredSection);
    } else if (item.hasFiredReal) {
        WLXLOG(kCategory, 5, "Real bulletin already fired; dropping fake");
        // The observers already have the real bulletin, so the fake is taken off the board without
        // being announced to them.
        if (fake) removeOnBoard(fake, mirroredSection);
    } else {
        // At this point the fake has fired and the real one has not.
        if (!real) return;
        WLXLOG(kCategory, 5, "Fake bulletin already fired; swapping out for real");
        // The replacement concerns the notification center list, so items for other feeds stop
        // here.
        if (!(item.feed & kWLXBulletinFeedNotificationCenter)) return;
        WLXLOG(kCategory, 5, "Attempting to subtitute fake NC bulletin for real");
        auto model = n_.notificationCenterModel;
        std::shared_ptr<WLXBulletinPresentationLock> fakeLock = fake ? existingPresentationLockForBulletin(fake) : nullptr;
        // While the fake is locked, or is not in the list, nothing is swapped. If a lock is the
        // cause, handleInvalidatedPresentationLock makes the swap once that lock is invalidated.
        if (!fake || (fakeLock && fakeLock->isLocked()) || !model || !model->containsBulletin(fake)) {
            WLXLOG(kCategory, 5, "Bulletin is currently alerting so cannot replace yet");
            return;
        }
        WLXLOG(kCategory, 5, "Adding real bulletin to notification center");
        model->addBulletin(real, kWLXBulletinFeedNotificationCenter, true);
        // The missed mark is carried over to the real bulletin while the fake is still there to be
        // asked about; the fake leaves the board last.
        if (model->isBulletinMissed(fake)) {
            model->addMissedBulletin(real);
            WLXLOG(kCategory, 5, "Added real bulletin to persistent store");
        }
        removeOnBoard(fake, mirroredSection);
    }
}

// --- names ---

std::string WLXBulletinManager::sectionDisplayNameForBulletin(const PSTBulletinPtr& bulletin) const {
    // Names are tried in this order: the application's display name, the section parameters' name,
    // the bulletin's own section name, and finally the section identifier.
    if (!bulletin) return {};
    std::optional<std::string> name;
    if (auto parameters = bulletinObserver_->parametersForSectionID(bulletin->sectionID)) {
        name = parameters->displayName;
    } else {
        WLXLOG(kCategory, 5, "Could not get parameters for section ID {}", bulletin->sectionID);
    }
    // The watch app's bundle identifier takes precedence, with the local section identifier as the
    // fallback for the lookup.
    auto appID = bulletin->contextString(kestros::postrel::kTidrelContextWatchAppBundleIdentifierKey);
    if (!appID) appID = WLXBulletinLocalSectionID(*bulletin);
    if (appID && !appID->empty()) {
        // Replaces the section's name: parameters saying "Mail" and an application called "Post"
        // give "Post". Without an application name, "Mail" stays.
        if (auto appName = n_.applicationDisplayName(*appID)) name = *appName;
    }
    // Empty names count as missing, so the search moves on to the next source.
    if (name && !name->empty()) return *name;
    if (bulletin->sectionDisplayName && !bulletin->sectionDisplayName->empty()) return *bulletin->sectionDisplayName;
    return bulletin->sectionID;
}

}  // namespace whirlex
