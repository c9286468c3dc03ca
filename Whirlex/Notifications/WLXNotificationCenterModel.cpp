#include "Whirlex/Notifications/WLXNotificationCenterModel.h"
#include "Whirlex/Glances/WLXClockDataProvider.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "Whirlex/Notifications/WLXBulletinCategories.h"
#include "Whirlex/Notifications/WLXBulletinKey.h"
#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "Whirlex/Notifications/WLXNotificationCenterLightsAndSirensStore.h"
#include "Whirlex/Notifications/WLXNotificationCenterRootQueue.h"
#include "Whirlex/Testing/WLXTestDataProvider.h"
#include "kestros/base/Singleton.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using kestros::dispatch::Queue;
using kestros::postrel::PSTBulletin;
using kestros::postrel::PSTBulletinPtr;

namespace {

// The list's lines; the one line of an arriving bulletin also goes with the bulletin board's.
constexpr uint64_t kCategory = kestros::wlx::WLXLogCategory::kNotificationCenter;
constexpr uint64_t kBulletinCategory = kestros::wlx::WLXLogCategory::kBulletinBoard;
constexpr int kLevel = 5;

const char* yesNo(bool value) { return value ? "YES" : "NO"; }
std::string describe(const PSTBulletinPtr& b) { return b ? kestros::postrel::description(*b) : "(null)"; }
std::string matchOf(const PSTBulletin& b) { return b.publisherMatchID.value_or("(null)"); }

std::string describeItems(const std::vector<WLXNotificationCenterItemPtr>& items) {
    std::string out = "(";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i]->description();
    return out + ")";
}

std::string describeIDs(const std::set<std::string>& ids) {
    std::string out = "{(";
    bool first = true;
    for (const auto& id : ids) {
        out += (first ? "" : ", ") + id;
        first = false;
    }
    return out + ")}";
}

// As a date prints in the shell's logs: "2026-01-01 00:00:00 +0000".
std::string describeDate(double wallSeconds) {
    const auto t = std::chrono::sys_seconds(std::chrono::seconds(int64_t(std::floor(wallSeconds))));
    return fmt::format("{:%Y-%m-%d %H:%M:%S} +0000", t);
}

bool sameKey(const PSTBulletin& a, const PSTBulletin& b) {
    return a.publisherMatchID == b.publisherMatchID && a.sectionID == b.sectionID;
}

// Oldest first; rows without any date go last (they never become obsolete).
bool earlier(const WLXNotificationCenterItemPtr& a, const WLXNotificationCenterItemPtr& b) {
    auto da = a->date(), db = b->date();
    if (!db) return bool(da);
    return da && *da < *db;
}

std::mutex gSharedMutex;
std::shared_ptr<WLXNotificationCenterModel> gShared;

}  // namespace

// ---- creation -------------------------------------------------------------------------------

std::shared_ptr<WLXNotificationCenterModel> WLXNotificationCenterModel::sharedInstance() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        kestros::registerSingletonReset([] {
            std::shared_ptr<WLXNotificationCenterModel> gone;
            std::lock_guard lock(gSharedMutex);
            gone.swap(gShared);
        });
    });
    std::lock_guard lock(gSharedMutex);
    if (!gShared) {
        gShared = std::shared_ptr<WLXNotificationCenterModel>(new WLXNotificationCenterModel());
        gShared->start(std::nullopt);
    }
    return gShared;
}

std::shared_ptr<WLXNotificationCenterModel> WLXNotificationCenterModel::create(Stores stores) {
    std::shared_ptr<WLXNotificationCenterModel> model(new WLXNotificationCenterModel());
    model->start(std::move(stores));
    return model;
}

void WLXNotificationCenterModel::start(std::optional<Stores> stores) {
    // Only so that the shell's own test bulletins can be posted; nothing of it is used here.
    WLXTestDataProvider::sharedInstance();
    queue_ = WLXNotificationCenterRootQueue::createQueueWithLabel(kQueueLabel);
    std::weak_ptr<WLXNotificationCenterModel> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->queue_forgetObsoleteNotifications();
    });
    unreadNotificationStore_ = stores && stores->unreadNotificationStore ? std::move(stores->unreadNotificationStore)
                                                                         : WLXUnreadNotificationStore::defaultStore();
    unreadNotificationStore_->setDelegate(weak);
    lightsAndSirensStore_ = stores ? std::move(stores->lightsAndSirensStore)
                                   : WLXNotificationCenterLightsAndSirensStore::create();
}

WLXNotificationCenterModel::~WLXNotificationCenterModel() = default;

void WLXNotificationCenterModel::setBulletinManager(std::weak_ptr<WLXBulletinManager> bulletinManager) {
    std::lock_guard lock(bulletinManagerLock_);
    bulletinManager_ = std::move(bulletinManager);
}

std::shared_ptr<WLXBulletinManager> WLXNotificationCenterModel::bulletinManager() const {
    std::lock_guard lock(bulletinManagerLock_);
    return bulletinManager_.lock();
}

// ---- questions to the neighbours --------------------------------------------------------------

bool WLXNotificationCenterModel::canPresentBulletinInNotificationCenter(const PSTBulletinPtr& bulletin) const {
    auto manager = bulletinManager();
    return manager && manager->canPresentBulletinInNotificationCenter(bulletin);
}

bool WLXNotificationCenterModel::shouldPlayLightsAndSirens(const PSTBulletin& bulletin, bool play, bool force) const {
    // A store that failed to open admits nothing.
    return lightsAndSirensStore_ && lightsAndSirensStore_->shouldPlayLightsAndSirensForBulletin(bulletin, play, force);
}

bool WLXNotificationCenterModel::isObsoleteBulletin(const PSTBulletin& bulletin) const {
    if (!bulletin.clearable) return false;
    auto date = WLXBulletinDateOrRecencyDate(bulletin);
    return date && kestros::time::wallSeconds() - *date > kObsolescenceAge;
}

// ---- arrival --------------------------------------------------------------------------------

void WLXNotificationCenterModel::addBulletin(const PSTBulletinPtr& bulletin, uint64_t feed, bool play) {
    if (!bulletin || WLXClockDataProvider::isClockBulletin(*bulletin)) return;
    const bool isLocalOnlyBulletin = kestros::postrel::TidrelClient::shared().isLocalOnlyBulletin(*bulletin);
    bool bulletinForceAddAsMissed = false;
    if (feed & kOtherFeedMask) {
        bulletinForceAddAsMissed = isLocalOnlyBulletin && !play;
    } else if (auto manager = bulletinManager()) {
        if (auto parameters = manager->bulletinObserver()->parametersForSectionID(bulletin->sectionID))
            bulletinForceAddAsMissed =
                parameters->parametersForSubtype(bulletin->sectionSubtype).showsUnreadIndicatorForNoticesFeed;
    }
    WLXLOG(kBulletinCategory, kLevel,
           "WLXNotificationCenterModel observer addBulletin: {} shouldPlayLightsAndSirens: {} bulletinForceAddAsMissed: {} "
           "isLocalOnlyBulletin: {} feed: {}",
           describe(bulletin), yesNo(play), yesNo(bulletinForceAddAsMissed), yesNo(isLocalOnlyBulletin), feed);
    WLXLOG(kCategory, kLevel,
           "[Model] Adding bulletin: {} shouldPlayLightsAndSirens: {} bulletinForceAddAsMissed: {} isLocalOnlyBulletin: {} "
           "feed: {}",
           describe(bulletin), yesNo(play), yesNo(bulletinForceAddAsMissed), yesNo(isLocalOnlyBulletin), feed);
    const bool playFlag = play || bulletinForceAddAsMissed;
    const bool forceFlag = (feed & kOtherFeedMask) != 0 || bulletinForceAddAsMissed;
    // A re-delivered bulletin the wearer had not yet seen gets its unread mark back.
    if (canPresentBulletinInNotificationCenter(bulletin) && !isObsoleteBulletin(*bulletin) &&
        shouldPlayLightsAndSirens(*bulletin, playFlag, forceFlag))
        unreadNotificationStore_->addUnreadBulletinIfExists(*bulletin);
    std::weak_ptr<WLXNotificationCenterModel> weak = weak_from_this();
    queue_->async([weak, bulletin, playFlag, forceFlag] {
        auto self = weak.lock();
        if (!self) return;
        if (self->queue_itemMatchingBulletin(*bulletin)) {
            WLXLOG(kCategory, kLevel, "[Model] Notification already exists; treating as a modify");
            self->queue_modifyBulletin(bulletin);
        } else {
            WLXLOG(kCategory, kLevel, "[Model] Notification does not already exist; adding");
            self->queue_addBulletin(bulletin, playFlag, forceFlag);
        }
    });
    if (bulletinForceAddAsMissed) unreadNotificationStore_->addUnreadBulletin(*bulletin);
}

void WLXNotificationCenterModel::queue_addBulletin(const PSTBulletinPtr& bulletin, bool play, bool force) {
    queue_->assertCurrent();
    WLXLOG(kCategory, kLevel, "[Model] Attempting to add bulletin, match id {}", matchOf(*bulletin));
    if (isObsoleteBulletin(*bulletin)) {
        WLXLOG(kCategory, kLevel, "[Model] Rejecting bulletin as it is obsolete, match id {}", matchOf(*bulletin));
        return;
    }
    if (!shouldPlayLightsAndSirens(*bulletin, play, force)) {
        WLXLOG(kCategory, kLevel, "[Model] Rejecting bulletin as it did not try to alert, match id {}", matchOf(*bulletin));
        return;
    }
    queue_addNotificationCenterItem(WLXNotificationCenterItem::itemWithBulletin(bulletin));
}

void WLXNotificationCenterModel::queue_addNotificationCenterItem(const ItemPtr& item) {
    queue_->assertCurrent();
    WLXLOG(kCategory, kLevel, "[Model] Adding notification center item: {}", item->description());
    notifications_.push_back(item);
    // Stable: rows of one date keep the order they came in.
    std::stable_sort(notifications_.begin(), notifications_.end(), earlier);
    item->setPresentable(canPresentBulletinInNotificationCenter(item->bulletin()));
    if (item->isPresentable()) {
        WLXLOG(kCategory, kLevel, "[Model] Sending notification to observers");
        queue_notifyObserversOfAddition(item);
    } else {
        WLXLOG(kCategory, kLevel, "[Model] Notification isn't presentable yet");
    }
}

WLXNotificationCenterItemPtr WLXNotificationCenterModel::queue_itemMatchingBulletin(const PSTBulletin& bulletin) const {
    queue_->assertCurrent();
    for (const auto& item : notifications_) {
        auto listed = item->bulletin();
        if (listed && sameKey(*listed, bulletin)) return item;
    }
    return nullptr;
}

// ---- changes --------------------------------------------------------------------------------

void WLXNotificationCenterModel::modifyBulletin(const PSTBulletinPtr& bulletin, uint64_t) {
    if (!bulletin || WLXClockDataProvider::isClockBulletin(*bulletin)) return;
    WLXLOG(kCategory, kLevel, "[Model] Modifying bulletin: {}", describe(bulletin));
    std::weak_ptr<WLXNotificationCenterModel> weak = weak_from_this();
    queue_->async([weak, bulletin] {
        if (auto self = weak.lock()) self->queue_modifyBulletin(bulletin);
    });
}

void WLXNotificationCenterModel::queue_modifyBulletin(const PSTBulletinPtr& bulletin) {
    queue_->assertCurrent();
    WLXLOG(kCategory, kLevel, "[Model] Attempting to modify bulletin: {}", describe(bulletin));
    auto it = std::find_if(notifications_.begin(), notifications_.end(), [&](const ItemPtr& item) {
        auto listed = item->bulletin();
        return listed && sameKey(*listed, *bulletin);
    });
    if (it == notifications_.end()) {
        WLXLOG(kCategory, kLevel, "[Model] Could not find existing bulletin to replace");
        return;
    }
    WLXLOG(kCategory, kLevel, "[Model] Found existing bulletin for replacement: {}", (*it)->description());
    auto replacement = WLXNotificationCenterItem::itemWithBulletin(bulletin);
    replacement->setPresentable((*it)->isPresentable());
    // In place: a new version keeps its row.
    *it = replacement;
    queue_notifyObserversOfModification(replacement);
}

void WLXNotificationCenterModel::removeBulletin(const PSTBulletinPtr& bulletin, uint64_t) {
    if (!bulletin || WLXClockDataProvider::isClockBulletin(*bulletin)) return;
    WLXLOG(kCategory, kLevel, "[Model] Removing bulletin: {}", describe(bulletin));
    removeBulletinFromStores(*bulletin);
    std::weak_ptr<WLXNotificationCenterModel> weak = weak_from_this();
    queue_->async([weak, id = bulletin->bulletinID] {
        if (auto self = weak.lock()) self->queue_removeBulletinWithID(id);
    });
}

void WLXNotificationCenterModel::noteInvalidatedBulletinIDs(const std::set<std::string>& bulletinIDs) {
    WLXLOG(kCategory, kLevel, "[Model] Invalidating bulletins ID: {}", describeIDs(bulletinIDs));
    for (const auto& id : bulletinIDs) removeBulletinWithIDFromStores(id);
    std::weak_ptr<WLXNotificationCenterModel> weak = weak_from_this();
    queue_->async([weak, bulletinIDs] {
        auto self = weak.lock();
        if (!self) return;
        for (const auto& id : bulletinIDs) self->queue_removeBulletinWithID(id);
    });
}

void WLXNotificationCenterModel::purgeReferencesToBulletinID(const std::string& bulletinID) {
    removeBulletinWithIDFromStores(bulletinID);
    std::weak_ptr<WLXNotificationCenterModel> weak = weak_from_this();
    queue_->async([weak, bulletinID] {
        if (auto self = weak.lock()) self->queue_removeBulletinWithID(bulletinID);
    });
}

void WLXNotificationCenterModel::queue_removeBulletinWithID(const std::string& bulletinID) {
    queue_->assertCurrent();
    WLXLOG(kCategory, kLevel, "[Model] Attempting to remove bulletin with ID {}", bulletinID);
    auto it = std::find_if(notifications_.begin(), notifications_.end(),
                           [&](const ItemPtr& item) { return item->itemID() == bulletinID; });
    if (it == notifications_.end()) {
        WLXLOG(kCategory, kLevel, "[Model] Bulletin not found");
        return;
    }
    WLXLOG(kCategory, kLevel, "[Model] Removing bulletin: {}", (*it)->description());
    queue_removeNotificationCenterItem(*it);
}

void WLXNotificationCenterModel::queue_removeNotificationCenterItem(ItemPtr item) {
    queue_->assertCurrent();
    std::erase(notifications_, item);
    if (auto bulletin = item->bulletin()) removeBulletinFromStores(*bulletin);
    queue_notifyObserversOfRemoval(item);
}

void WLXNotificationCenterModel::bulletinDidBecomeEligibleForNotificationCenterPresentation(const PSTBulletinPtr& bulletin) {
    if (!bulletin) return;
    std::weak_ptr<WLXNotificationCenterModel> weak = weak_from_this();
    queue_->async([weak, bulletin] {
        auto self = weak.lock();
        if (!self) return;
        auto item = self->queue_itemMatchingBulletin(*bulletin);
        if (!item || item->isPresentable()) return;
        item->setPresentable(true);
        self->queue_notifyObserversOfAddition(item);
    });
}

void WLXNotificationCenterModel::refreshPresentationOfBulletinsWithSectionID(const std::string& sectionID) {
    WLXLOG(kCategory, kLevel, "[Model] Notifying observers that notification presentation should be refreshed in section ID {}",
           sectionID);
    deliverToObservers([this, sectionID](WLXNotificationCenterModelObserver& o) {
        o.notificationCenterModelRequestedPresentationRefreshOfItemsWithSectionID(*this, sectionID);
    });
}

// ---- the stores -----------------------------------------------------------------------------

void WLXNotificationCenterModel::removeBulletinFromStores(const PSTBulletin& bulletin) {
    WLXLOG(kCategory, kLevel, "[Model] Removing bulletin from stores: {}", kestros::postrel::description(bulletin));
    unreadNotificationStore_->removeBulletin(bulletin);
    if (lightsAndSirensStore_) lightsAndSirensStore_->removeBulletin(bulletin);
}

void WLXNotificationCenterModel::removeBulletinWithIDFromStores(const std::string& bulletinID) {
    unreadNotificationStore_->removeBulletinWithID(bulletinID);
    if (lightsAndSirensStore_) lightsAndSirensStore_->removeBulletinWithID(bulletinID);
}

void WLXNotificationCenterModel::clearStoredBulletinsBeforeDate(double date) {
    unreadNotificationStore_->clearBulletinsBeforeDate(date);
    if (lightsAndSirensStore_) lightsAndSirensStore_->clearBulletinsBeforeDate(date);
}

// ---- missed and unread ----------------------------------------------------------------------

void WLXNotificationCenterModel::addMissedBulletin(const PSTBulletinPtr& bulletin) {
    if (bulletin && containsBulletin(bulletin)) unreadNotificationStore_->addUnreadBulletin(*bulletin);
}

bool WLXNotificationCenterModel::isBulletinMissed(const PSTBulletinPtr& bulletin) const {
    if (!bulletin) return false;
    if (unreadNotificationStore_->hasReadStateForBulletin(*bulletin))
        return unreadNotificationStore_->isBulletinUnread(*bulletin);
    return queue_->syncValue([&] { return queue_itemMatchingBulletin(*bulletin) != nullptr; });
}

bool WLXNotificationCenterModel::containsBulletin(const PSTBulletinPtr& bulletin) const {
    if (!bulletin) return false;
    return queue_->syncValue([&] {
        bool found = false;
        for (const auto& item : notifications_) found |= item->itemID() == bulletin->bulletinID;
        return found;
    });
}

std::vector<WLXNotificationCenterItemPtr> WLXNotificationCenterModel::notifications() const {
    return queue_->syncValue([&] { return notifications_; });
}

bool WLXNotificationCenterModel::hasUnreadNotifications() const { return unreadNotificationStore_->hasUnreadNotifications(); }

void WLXNotificationCenterModel::markNotificationsAsRead() { unreadNotificationStore_->markAllBulletinsAsRead(); }

void WLXNotificationCenterModel::unreadNotificationStoreDidChangeStatus(WLXUnreadNotificationStore& store) {
    const bool hasUnread = store.hasUnreadNotifications();
    WLXLOG(kCategory, kLevel, "[Model] Notifying observers that notification unread state changed");
    deliverToObservers([this, hasUnread](WLXNotificationCenterModelObserver& o) {
        o.notificationCenterModelDidChangeUnreadNotificationStatus(*this, hasUnread);
    });
}

// ---- clearing -------------------------------------------------------------------------------

void WLXNotificationCenterModel::clearNotification(const ItemPtr& item) {
    if (!item) return;
    WLXLOG(kCategory, kLevel, "[Model] Attempting to clear notification: {}", item->description());
    auto bulletin = item->bulletin();
    if (!bulletin || !bulletin->clearable) {
        WLXLOG(kCategory, kLevel, "[Model] Notification is not clearable");
        return;
    }
    if (auto manager = bulletinManager()) manager->bulletinObserver()->clearBulletins({bulletin->bulletinID}, bulletin->sectionID);
    // The row goes now; the board's own removal then finds nothing.
    std::weak_ptr<WLXNotificationCenterModel> weak = weak_from_this();
    queue_->async([weak, id = bulletin->bulletinID] {
        if (auto self = weak.lock()) self->queue_removeBulletinWithID(id);
    });
}

void WLXNotificationCenterModel::clearAllNotificationsWithCompletion(std::function<void()> completion) {
    std::weak_ptr<WLXNotificationCenterModel> weak = weak_from_this();
    queue_->async([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        WLXLOG(kCategory, kLevel, "[Model] Attempting to clear all notifications");
        std::set<std::string> allSections, keptSections;
        for (const auto& item : self->notifications_) {
            auto b = item->bulletin();
            if (!b) continue;
            allSections.insert(b->sectionID);
            if (!b->clearable) keptSections.insert(b->sectionID);
        }
        std::set<std::string> wholeSections;
        std::set_difference(allSections.begin(), allSections.end(), keptSections.begin(), keptSections.end(),
                            std::inserter(wholeSections, wholeSections.end()));
        std::map<std::string, std::set<std::string>> clearableInKeptSections;
        for (const auto& item : self->notifications_) {
            auto b = item->bulletin();
            if (b && b->clearable && keptSections.count(b->sectionID)) clearableInKeptSections[b->sectionID].insert(b->bulletinID);
        }
        auto manager = self->bulletinManager();
        for (const auto& [section, ids] : clearableInKeptSections) {
            WLXLOG(kCategory, kLevel, "[Model] Clearing notifications in section ID {}: {}", section, describeIDs(ids));
            if (manager) manager->bulletinObserver()->clearBulletins(ids, section);
        }
        for (const auto& section : wholeSections) {
            WLXLOG(kCategory, kLevel, "[Model] Clearing section {}", section);
            if (manager) manager->bulletinObserver()->clearSection(section);
        }
        if (completion) Queue::main()->async(completion);
    });
}

void WLXNotificationCenterModel::resetWithCompletion(std::function<void()> completion) {
    clearStoredBulletinsBeforeDate(kestros::time::wallSeconds());
    clearAllNotificationsWithCompletion(std::move(completion));
}

// ---- observers ------------------------------------------------------------------------------

void WLXNotificationCenterModel::addObserver(const ObserverPtr& observer) {
    if (!observer) return;
    WLXLOG(kCategory, kLevel, "[Model] Adding observer: {}", fmt::ptr(observer.get()));
    {
        std::lock_guard lock(observersLock_);
        observers_.insert(observer);
    }
    WLXLOG(kCategory, kLevel, "[Model] Notifying observers of all notifications");
    std::weak_ptr<WLXNotificationCenterModel> weak = weak_from_this();
    queue_->async([weak, observer] {
        auto self = weak.lock();
        if (!self) return;
        Queue::main()->async([self, observer, items = self->notifications_] {
            for (const auto& item : items) observer->notificationCenterModelAddedNotificationCenterItem(*self, item);
        });
    });
}

void WLXNotificationCenterModel::removeObserver(const ObserverPtr& observer) {
    WLXLOG(kCategory, kLevel, "[Model] Removing observer: {}", fmt::ptr(observer.get()));
    std::lock_guard lock(observersLock_);
    observers_.erase(observer);
}

void WLXNotificationCenterModel::deliverToObservers(std::function<void(WLXNotificationCenterModelObserver&)> call) {
    std::weak_ptr<WLXNotificationCenterModel> weak = weak_from_this();
    Queue::main()->async([weak, call = std::move(call)] {
        auto self = weak.lock();
        if (!self) return;
        std::set<ObserverPtr> observers;
        {
            std::lock_guard lock(self->observersLock_);
            observers = self->observers_;
        }
        for (const auto& o : observers) call(*o);
    });
}

void WLXNotificationCenterModel::queue_notifyObserversOfAddition(const ItemPtr& item) {
    queue_->assertCurrent();
    WLXLOG(kCategory, kLevel, "[Model] Notifying observers of new item: {}", item->description());
    if (!item->isPresentable()) {
        WLXLOG(kCategory, kLevel, "[Model] Abort: item is not presentable");
        return;
    }
    deliverToObservers([this, item](WLXNotificationCenterModelObserver& o) {
        o.notificationCenterModelAddedNotificationCenterItem(*this, item);
    });
}

void WLXNotificationCenterModel::queue_notifyObserversOfModification(const ItemPtr& item) {
    queue_->assertCurrent();
    WLXLOG(kCategory, kLevel, "[Model] Notifying observers of modified item: {}", item->description());
    if (!item->isPresentable()) {
        WLXLOG(kCategory, kLevel, "[Model] Abort: item is not presentable");
        return;
    }
    deliverToObservers([this, item](WLXNotificationCenterModelObserver& o) {
        o.notificationCenterModelModifiedNotificationCenterItem(*this, item);
    });
}

void WLXNotificationCenterModel::queue_notifyObserversOfRemoval(const ItemPtr& item) {
    queue_->assertCurrent();
    WLXLOG(kCategory, kLevel, "[Model] Notifying observers of removed item: {}", item->description());
    deliverToObservers([this, item](WLXNotificationCenterModelObserver& o) {
        o.notificationCenterModelRemovedNotificationCenterItem(*this, item);
    });
}

// ---- purge ----------------------------------------------------------------------------------

void WLXNotificationCenterModel::queue_forgetObsoleteNotifications() {
    queue_->assertCurrent();
    WLXLOG(kCategory, kLevel, "[Model] Purging old notifications");
    const int64_t total = int64_t(notifications_.size());
    std::vector<ItemPtr> obsolete;
    for (const auto& item : notifications_) {
        auto b = item->bulletin();
        if (!b || !isObsoleteBulletin(*b)) break;
        obsolete.push_back(item);
    }
    WLXLOG(kCategory, kLevel, "[Model] Old notifications found: {}", describeItems(obsolete));
    for (const auto& item : obsolete) {
        WLXLOG(kCategory, kLevel, "[Model] Removing bulletin: {}", item->description());
        queue_removeNotificationCenterItem(item);
    }
    kestros::metrics::addValueForScalarKey(kTotalNotificationsKey, total);
    kestros::metrics::addValueForScalarKey(kPurgedNotificationsKey, int64_t(obsolete.size()));

    // The next run comes when the oldest dated row that can go reaches its age; a non-clearable
    // row never goes, so it does not set the time.
    double delay = kDefaultPurgeInterval;
    for (const auto& item : notifications_) {
        auto b = item->bulletin();
        auto date = item->date();
        if (!b || !date || !b->clearable) continue;
        delay = std::max(*date + kObsolescenceAge - kestros::time::wallSeconds(), kMinimumPurgeInterval);
        break;
    }
    WLXLOG(kCategory, kLevel, "[Model] Will purge again in {:f} seconds", delay);
    schedulePurgeAfter(delay);
}

void WLXNotificationCenterModel::schedulePurgeAfter(double seconds) {
    std::weak_ptr<WLXNotificationCenterModel> weak = weak_from_this();
    auto delay = std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(seconds));
    Queue::main()->after(delay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async([weak] {
            if (auto model = weak.lock()) model->queue_forgetObsoleteNotifications();
        });
        const double before = obsoletionDateRelativeToDate(kestros::time::wallSeconds());
        WLXLOG(kCategory, kLevel, "[Model] Clearing stored bulletins before date {}", describeDate(before));
        self->clearStoredBulletinsBeforeDate(before);
    });
}

}  // namespace whirlex
