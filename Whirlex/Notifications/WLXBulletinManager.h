#pragma once

// The single entry of bulletins into the shell. The manager observes the bulletin board (feeds
// 1, 4 and 8), asks the distributor whether each added bulletin may play lights and sirens, fetches
// its primary attachment, passes it through the de-duplicator and hands what fires to its two
// observers, the alert provider first and then the notification-list model. It also keeps the
// registry of presentation locks that hold an alerting bulletin out of the list, and decides what
// becomes of a bulletin when its lock goes: cleared when seen and clearable, else listed as missed.
// Main queue; the lock registry is touched only on its own serial queue.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/Notifications/WLXBulletinDeduplicating.h"
#include "Whirlex/Notifications/WLXBulletinKey.h"
#include "Whirlex/Notifications/WLXBulletinManagerObserver.h"
#include "Whirlex/Notifications/WLXBulletinPresentationLock.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/postrel/Observer.h"

namespace kestros::dispatch {
class Queue;
}

namespace whirlex {

inline constexpr const char* kWLXBulletinManagerPresentationLockQueueLabel = "whirlex.bulletinmanager.presentationlocks";

struct WLXBulletinManagerBulletinUpdate {
    enum Type : uint64_t { kModify = 0, kRemove = 1 };
    static WLXBulletinManagerBulletinUpdate bulletinUpdateWithType(uint64_t type,
                                                                   kestros::postrel::PSTBulletinPtr bulletin,
                                                                   uint64_t feed) {
        return {type, std::move(bulletin), feed};
    }
    uint64_t updateType = kModify;
    kestros::postrel::PSTBulletinPtr bulletin;
    uint64_t feed = 0;
    // "modify" or "remove".
    std::string typeDescription() const;
};

class WLXBulletinManager : public WLXSharedComponent<WLXBulletinManager>,
                           public kestros::postrel::PSTObserverDelegate,
                           public std::enable_shared_from_this<WLXBulletinManager> {
public:
    static constexpr const char* kComponentName = "WLXBulletinManager";

    // What the manager talks to; a default-made manager takes the process's board observer,
    // distributor client, its own de-duplicator over the distributor's section mapper, and no
    // observers yet.
    struct Neighbours {
        std::shared_ptr<kestros::postrel::PSTObserver> bulletinObserver;
        kestros::postrel::TidrelClient* tidrelClient = nullptr;
        std::shared_ptr<WLXBulletinDeduplicating> deduplicator;
        std::shared_ptr<WLXBulletinManagerObserver> alertProvider;
        std::shared_ptr<WLXBulletinManagerNotificationCenterModel> notificationCenterModel;
        // An app's name by bundle identifier (the applications manager's), nullopt when unknown.
        std::function<std::optional<std::string>(const std::string& bundleIdentifier)> applicationDisplayName;
    };
    // Made and registered on the board; tests make their own.
    static std::shared_ptr<WLXBulletinManager> create(Neighbours neighbours);
    static std::shared_ptr<WLXBulletinManager> sharedBulletinManager() { return sharedInstance(); }

    const std::shared_ptr<kestros::postrel::PSTObserver>& bulletinObserver() const { return bulletinObserver_; }
    bool alertsEnabled() const { return alertsEnabled_; }
    void setAlertsEnabled(bool enabled) { alertsEnabled_ = enabled; }
    void resetWithCompletion(std::function<void()> completion);

    std::shared_ptr<WLXBulletinPresentationLock> presentationLockForBulletin(
        const kestros::postrel::PSTBulletinPtr& bulletin);
    std::shared_ptr<WLXBulletinPresentationLock> existingPresentationLockForBulletin(
        const kestros::postrel::PSTBulletinPtr& bulletin);
    std::shared_ptr<WLXBulletinPresentationLock> queue_existingPresentationLockForBulletin(
        const kestros::postrel::PSTBulletinPtr& bulletin);
    std::shared_ptr<WLXBulletinPresentationLock> existingPresentationLockForBulletinID(const std::string& bulletinID);
    void updateExistingLockForModifiedBulletin(const kestros::postrel::PSTBulletinPtr& bulletin);
    bool canPresentBulletinInNotificationCenter(const kestros::postrel::PSTBulletinPtr& bulletin);
    void handleInvalidatedPresentationLock(WLXBulletinPresentationLock& lock);
    static WLXBulletinKey lockedBulletinsKeyForBulletin(const kestros::postrel::PSTBulletin& bulletin) {
        return WLXBulletinKey::bulletinKeyWithBulletin(bulletin);
    }

    kestros::postrel::PSTAttachmentData attachmentDataForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) const;
    std::string sectionDisplayNameForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) const;
    // The block gets the requested feed; the alert provider (only while alerts are enabled) comes first.
    void enumerateObserversForFeed(uint64_t feed,
                                   const std::function<void(WLXBulletinManagerObserver&, uint64_t)>& block) const;

    // The board's delegate calls (main queue).
    void observerAddBulletin(kestros::postrel::PSTObserver&, const kestros::postrel::PSTBulletinPtr& bulletin,
                             uint64_t feed) override;
    void observerModifyBulletin(kestros::postrel::PSTObserver&, const kestros::postrel::PSTBulletinPtr& bulletin,
                                uint64_t feed) override;
    void observerRemoveBulletinForFeed(kestros::postrel::PSTObserver&, const kestros::postrel::PSTBulletinPtr& bulletin,
                                       uint64_t feed) override;
    void observerRemoveBulletin(kestros::postrel::PSTObserver&, const kestros::postrel::PSTBulletinPtr& bulletin) override;
    void observerNoteInvalidatedBulletinIDs(kestros::postrel::PSTObserver&, const std::set<std::string>& ids) override;
    void observerPurgeReferencesToBulletinID(kestros::postrel::PSTObserver&, const std::string& bulletinID) override;
    void observerNoteSectionParametersChanged(kestros::postrel::PSTObserver&,
                                              const kestros::postrel::PSTSectionParameters& parameters,
                                              const std::string& sectionID) override;
    bool observerShouldFetchAttachmentImageBeforeBulletinDelivery(kestros::postrel::PSTObserver&) override { return true; }
    bool observerShouldFetchAttachmentSizeBeforeBulletinDelivery(kestros::postrel::PSTObserver&) override { return true; }
    std::optional<kestros::postrel::PSTThumbnailSizeConstraints> observerThumbnailSizeConstraintsForAttachmentType(
        kestros::postrel::PSTObserver&, int64_t type) override;
    kestros::postrel::PSTSize observerComposedAttachmentSize(kestros::postrel::PSTObserver&, int64_t type, double width,
                                                             double height, const std::string& key) override;
    // The thumbnail itself when it decodes as an image; none otherwise.
    kestros::postrel::PSTAttachmentData observerComposedAttachmentImage(kestros::postrel::PSTObserver&, int64_t type,
                                                                        const kestros::postrel::PSTAttachmentData& thumbnailData,
                                                                        const std::string& key) override;

    // Read by tests.
    bool isBulletinIDWaitingOnLightsAndSirens(const std::string& bulletinID) const {
        return bulletinIDsWaitingOnLightsAndSirens_.count(bulletinID) != 0;
    }
    size_t pendingUpdateCount(const std::string& bulletinID) const;
    size_t lockedBulletinCount();

private:
    friend class WLXSharedComponent<WLXBulletinManager>;
    WLXBulletinManager();
    explicit WLXBulletinManager(Neighbours neighbours);
    void didCreate();
    void start();

    void handleLightsAndSirensAnswer(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed, bool play);
    void getPrimaryAttachmentDataForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin,
                                             std::function<void(bool stillWanted)> completion);
    bool enqueueBulletinUpdate(uint64_t type, const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed);
    void performPendingBulletinUpdatesForBulletinID(const std::string& bulletinID);
    void performModifyBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed);
    void performRemoveBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed);
    void handleDeduplicatorFired(const WLXBulletinDeduplicatorItem& item);
    void addBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed, bool play);
    void clearOnBoard(const kestros::postrel::PSTBulletinPtr& bulletin, const std::string& sectionID);
    void removeOnBoard(const kestros::postrel::PSTBulletinPtr& bulletin, const std::string& sectionID);
    void invalidateLockForBulletinID(const std::string& bulletinID);
    void addPresentationLock(const std::shared_ptr<WLXBulletinPresentationLock>& lock);

    Neighbours n_;
    std::shared_ptr<kestros::postrel::PSTObserver> bulletinObserver_;
    bool alertsEnabled_ = true;
    std::shared_ptr<kestros::dispatch::Queue> presentationLockQueue_;
    std::unordered_map<WLXBulletinKey, std::weak_ptr<WLXBulletinPresentationLock>> lockedBulletins_;
    std::map<std::string, std::map<std::string, kestros::postrel::PSTAttachmentData>> attachmentsBySectionID_;
    std::map<std::string, size_t> bulletinsAwaitingAttachmentData_;
    std::map<std::string, std::vector<WLXBulletinManagerBulletinUpdate>> pendingBulletinUpdates_;
    std::set<std::string> bulletinIDsWaitingOnLightsAndSirens_;
};

}  // namespace whirlex
