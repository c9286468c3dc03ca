#pragma once

// The process's notification list: the bulletins the wearer can scroll through and clear, oldest
// first. The bulletin manager hands it every bulletin of the list's feed; the model admits a
// bulletin only when it is no clock bulletin, is not obsolete (clearable and more than 24 hours
// old) and alerted (the lights-and-sirens store says so), keeps the unread store and the
// lights-and-sirens store in step with the list, forwards clears to the bulletin board, forgets
// obsolete bulletins every 24 hours and tells its observers of every change on the main queue.
//
// The list is touched only on the model's queue (on the notification root queue); the observer
// set only under its lock. Nothing of the list is written to disk: after a restart the board
// delivers its bulletins again and the stores' remembered answers rebuild it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Notifications/WLXBulletinManagerObserver.h"
#include "Whirlex/Notifications/WLXNotificationCenterItem.h"
#include "Whirlex/Notifications/WLXNotificationCenterModelObserver.h"
#include "Whirlex/Notifications/WLXUnreadNotificationStore.h"
#include "kestros/dispatch/Queue.h"

namespace whirlex {

class WLXBulletinManager;
class WLXNotificationCenterLightsAndSirensStore;

class WLXNotificationCenterModel : public WLXBulletinManagerNotificationCenterModel,
                                   public WLXUnreadNotificationStoreDelegate,
                                   public std::enable_shared_from_this<WLXNotificationCenterModel> {
public:
    static constexpr const char* kQueueLabel = "com.quillon.Whirlex.WLXNotificationCenterModelQueue";
    static constexpr double kObsolescenceAge = 86400;
    static constexpr double kDefaultPurgeInterval = 86400;
    // A first item that is already past its age (a non-clearable one, say) would make the next
    // purge due at once, over and over; the purge never comes sooner than this.
    static constexpr double kMinimumPurgeInterval = 60;
    static constexpr uint64_t kObservedFeed = 1;
    // A feed value with any of these bits: the bulletin also came through another feed of the board.
    static constexpr uint64_t kOtherFeedMask = 0xE;
    static constexpr const char* kTotalNotificationsKey = "com.quillon.whirlex.notificationcenter.totalnotifications";
    static constexpr const char* kPurgedNotificationsKey = "com.quillon.whirlex.notificationcenter.purgednotifications";

    // The process's model, made on first use with the default stores under the device root.
    static std::shared_ptr<WLXNotificationCenterModel> sharedInstance();
    // A model on the given stores (tests): without an unread store it takes the default one; a
    // null lights-and-sirens store stands for one that failed to open, and then nothing is admitted.
    struct Stores {
        std::shared_ptr<WLXUnreadNotificationStore> unreadNotificationStore;
        std::shared_ptr<WLXNotificationCenterLightsAndSirensStore> lightsAndSirensStore;
    };
    static std::shared_ptr<WLXNotificationCenterModel> create(Stores stores);
    ~WLXNotificationCenterModel() override;

    // The date 24 hours before.
    static double obsoletionDateRelativeToDate(double date) { return date - kObsolescenceAge; }

    // --- the bulletin manager's side (its thread) ---
    uint64_t observedFeed() const override { return kObservedFeed; }
    void addBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed, bool playLightsAndSirens) override;
    void modifyBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed) override;
    void removeBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed) override;
    void noteInvalidatedBulletinIDs(const std::set<std::string>& bulletinIDs) override;
    void purgeReferencesToBulletinID(const std::string& bulletinID) override;
    void addMissedBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) override;
    // Both wait for the model's queue: never call them on it.
    bool isBulletinMissed(const kestros::postrel::PSTBulletinPtr& bulletin) const override;
    bool containsBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) const override;
    void bulletinDidBecomeEligibleForNotificationCenterPresentation(const kestros::postrel::PSTBulletinPtr& bulletin) override;
    void refreshPresentationOfBulletinsWithSectionID(const std::string& sectionID) override;
    // Forgets every stored mark, then asks the board to clear the list; the completion runs on
    // the main queue once the requests are sent.
    void resetWithCompletion(std::function<void()> completion) override;
    // Set once by the bulletin manager that made the model.
    void setBulletinManager(std::weak_ptr<WLXBulletinManager> bulletinManager);
    std::shared_ptr<WLXBulletinManager> bulletinManager() const;

    // --- the list view's side (any thread) ---
    // The new observer is then told of every listed item, presentable or not.
    void addObserver(const std::shared_ptr<WLXNotificationCenterModelObserver>& observer);
    void removeObserver(const std::shared_ptr<WLXNotificationCenterModelObserver>& observer);
    // Refused for a bulletin that is not clearable; else the board clears it and the item leaves
    // the list without waiting for the board's removal.
    void clearNotification(const WLXNotificationCenterItemPtr& item);
    // The board clears whole sections where every listed bulletin is clearable, and the
    // clearable bulletins of the others; items leave as the board reports the removals.
    void clearAllNotificationsWithCompletion(std::function<void()> completion);
    void clearAllNotifications() { clearAllNotificationsWithCompletion(nullptr); }
    bool hasUnreadNotifications() const;
    void markNotificationsAsRead();
    const std::shared_ptr<WLXUnreadNotificationStore>& unreadNotificationStore() const { return unreadNotificationStore_; }
    const std::shared_ptr<WLXNotificationCenterLightsAndSirensStore>& lightsAndSirensStore() const {
        return lightsAndSirensStore_;
    }
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    // A copy of the list in order (waits for the model's queue).
    std::vector<WLXNotificationCenterItemPtr> notifications() const;

    // The unread store's delegate (its queue).
    void unreadNotificationStoreDidChangeStatus(WLXUnreadNotificationStore& store) override;

private:
    using ItemPtr = WLXNotificationCenterItemPtr;
    using ObserverPtr = std::shared_ptr<WLXNotificationCenterModelObserver>;
    WLXNotificationCenterModel() = default;
    // Without stores: the default ones under the device root.
    void start(std::optional<Stores> stores);

    // The model's queue only.
    void queue_addBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, bool playLightsAndSirens,
                           bool forceLightsAndSirens);
    void queue_addNotificationCenterItem(const ItemPtr& item);
    void queue_modifyBulletin(const kestros::postrel::PSTBulletinPtr& bulletin);
    void queue_removeBulletinWithID(const std::string& bulletinID);
    // By value: the caller may hold a reference into the list.
    void queue_removeNotificationCenterItem(ItemPtr item);
    ItemPtr queue_itemMatchingBulletin(const kestros::postrel::PSTBulletin& bulletin) const;
    void queue_forgetObsoleteNotifications();
    void queue_notifyObserversOfAddition(const ItemPtr& item);
    void queue_notifyObserversOfModification(const ItemPtr& item);
    void queue_notifyObserversOfRemoval(const ItemPtr& item);

    // Unread store first, then the lights-and-sirens store.
    void removeBulletinFromStores(const kestros::postrel::PSTBulletin& bulletin);
    void removeBulletinWithIDFromStores(const std::string& bulletinID);
    void clearStoredBulletinsBeforeDate(double date);
    bool isObsoleteBulletin(const kestros::postrel::PSTBulletin& bulletin) const;
    bool canPresentBulletinInNotificationCenter(const kestros::postrel::PSTBulletinPtr& bulletin) const;
    bool shouldPlayLightsAndSirens(const kestros::postrel::PSTBulletin& bulletin, bool play, bool force) const;
    // On the main queue, to every observer registered at delivery time.
    void deliverToObservers(std::function<void(WLXNotificationCenterModelObserver&)> call);
    void schedulePurgeAfter(double seconds);

    kestros::dispatch::QueuePtr queue_;
    std::vector<ItemPtr> notifications_;
    mutable std::mutex observersLock_;
    std::set<ObserverPtr> observers_;
    mutable std::mutex bulletinManagerLock_;
    std::weak_ptr<WLXBulletinManager> bulletinManager_;
    std::shared_ptr<WLXUnreadNotificationStore> unreadNotificationStore_;
    std::shared_ptr<WLXNotificationCenterLightsAndSirensStore> lightsAndSirensStore_;
};

}  // namespace whirlex
