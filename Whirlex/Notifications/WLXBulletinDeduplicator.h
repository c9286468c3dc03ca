#pragma once

// Pairs the two copies of a notification: the bulletin an app posts on the watch (real) and the
// copy mirrored from the phone (fake), which share a publisher match identifier. A fake waits up
// to 8 s for its real twin and is then released alone; a real bulletin never waits. Fakes without
// a twin are kept in the unmatched bulletin store, so that a twin arriving after a restart is
// still matched instead of alerting again. Taking the watch off the wrist releases every waiting
// bulletin at once. Every released item goes to the one fire handler (the bulletin manager's).
// Main queue only.

#include <atomic>
#include <memory>
#include <vector>

#include "Whirlex/Notifications/WLXBulletinDeduplicating.h"
#include "Whirlex/Notifications/WLXUnmatchedFakeBulletinStore.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/postrel/Observer.h"
#include "kestros/postrel/SectionIdentifierMapper.h"
#include "kestros/wlx/WLXObservable.h"
#include "kestros/wlx/WLXPITimer.h"

namespace whirlex {

// Posted in-process by the on-wrist manager, user info {"state": on-wrist state}; 1 is on the wrist.
inline constexpr const char* kWLXUIOnWristStateDidChangeNotification = "WLXUIOnWristStateDidChange";

class WLXBulletinDeduplicator : public WLXBulletinDeduplicating,
                                public kestros::wlx::WLXObserver,
                                public std::enable_shared_from_this<WLXBulletinDeduplicator> {
public:
    static constexpr double kWaitSeconds = 8;
    static constexpr double kTimerLeewaySeconds = 0.5;
    static constexpr const char* kTimerServiceIdentifier = "com.quillon.Whirlex.DeduplicatorTimer";

    struct Neighbours {
        // The distributor client's; the process's when none.
        kestros::postrel::TidrelClient* tidrelClient = nullptr;
        const kestros::postrel::TidrelSectionIdentifierMapper* sectionIdentifierMapper = nullptr;
    };
    static std::shared_ptr<WLXBulletinDeduplicator> create();
    static std::shared_ptr<WLXBulletinDeduplicator> create(Neighbours neighbours);
    ~WLXBulletinDeduplicator() override;

    void setFireBulletinHandler(FireHandler handler) override { fireBulletin_ = std::move(handler); }
    const FireHandler& fireBulletin() const { return fireBulletin_; }
    void enqueueBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed,
                         bool playLightsAndSirens) override;
    void modifyBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) override;
    void removeBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed) override;
    std::optional<WLXBulletinDeduplicatorItem> itemForBulletin(
        const kestros::postrel::PSTBulletinPtr& bulletin) const override;
    void reset() override;

    // The unmatched store's purges (on its queue).
    void observedChanged(const void* observable, const kestros::wlx::WLXObservableUpdate& what) override;

    // Read by tests.
    std::vector<WLXBulletinDeduplicatorItem> bulletinItems() const;
    std::vector<WLXBulletinDeduplicatorItem> autofireQueue() const;
    bool isAutoFireTimerRunning() const { return autoFireTimer_ != nullptr; }
    const std::shared_ptr<kestros::wlx::WLXPITimer>& autoFireTimer() const { return autoFireTimer_; }
    const std::shared_ptr<WLXUnmatchedFakeBulletinStore>& unmatchedFakeBulletinStore() const {
        return unmatchedFakeBulletinStore_;
    }

private:
    using ItemPtr = std::shared_ptr<WLXBulletinDeduplicatorItem>;
    explicit WLXBulletinDeduplicator(Neighbours neighbours);
    void start();

    ItemPtr updateItemForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed, bool play);
    ItemPtr findItemForBulletin(const kestros::postrel::PSTBulletin& bulletin) const;
    bool isItemQueued(const WLXBulletinDeduplicatorItem& item) const;
    void enqueueItemInAutoFireQueue(const ItemPtr& item);
    void startAutoFireTimer();
    void cancelAutoFireTimer();
    void handleAutoFireTimer();
    void removeItemFromAutofireQueue(const ItemPtr& item);
    void fireItem(const ItemPtr& item);
    void purgeExpiredBulletins();
    void loadUnmatchedFakeBulletinsFromStore();
    void handleOnWristStateChanged(const kestros::notify::Notification& notification);
    void handleStorePurge(const std::vector<WLXUnmatchedFakeBulletinStoreItemPtr>& purged);
    // What the store is told of an item's fake: its three identifiers only.
    static WLXUnmatchedFakeBulletinStoreItemPtr storeItemForFake(const WLXBulletinDeduplicatorItem& item);

    Neighbours n_;
    FireHandler fireBulletin_;
    std::vector<ItemPtr> bulletinItems_;
    std::vector<ItemPtr> autofireQueue_;
    std::shared_ptr<kestros::wlx::WLXPITimer> autoFireTimer_;
    std::shared_ptr<WLXUnmatchedFakeBulletinStore> unmatchedFakeBulletinStore_;
    // Compared on the store's queue, set on the main queue.
    std::atomic<const void*> observedStore_{nullptr};
    kestros::notify::ObserverToken onWristObservation_;
};

}  // namespace whirlex
