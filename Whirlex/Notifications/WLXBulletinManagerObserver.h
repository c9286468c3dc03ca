#pragma once

// What the bulletin manager hands bulletins to: the bulletin alert provider and the
// notification-list model, fixed when the manager is made. Main queue.

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "kestros/postrel/Bulletin.h"

namespace whirlex {

// The notification-list feed, the two alert feeds, what the manager registers for on the board,
// and the mask invalidations and purges are told under (it reaches both observers).
inline constexpr uint64_t kWLXBulletinFeedNotificationCenter = 1;
inline constexpr uint64_t kWLXBulletinFeedAlerts = 4 | 8;
inline constexpr uint64_t kWLXBulletinManagerObserverFeed = 15;
inline constexpr uint64_t kWLXBulletinManagerBroadcastFeed = 159;

class WLXBulletinManagerObserver {
public:
    virtual ~WLXBulletinManagerObserver() = default;
    virtual uint64_t observedFeed() const = 0;
    virtual void addBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed,
                             bool playLightsAndSirens) = 0;
    virtual void modifyBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed) = 0;
    virtual void removeBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed) = 0;
    virtual void noteInvalidatedBulletinIDs(const std::set<std::string>& bulletinIDs) = 0;
    virtual void purgeReferencesToBulletinID(const std::string& bulletinID) = 0;
};

// The notification-list model as the manager uses it beyond the observer calls.
class WLXBulletinManagerNotificationCenterModel : public WLXBulletinManagerObserver {
public:
    virtual void addMissedBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) = 0;
    virtual bool isBulletinMissed(const kestros::postrel::PSTBulletinPtr& bulletin) const = 0;
    virtual bool containsBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) const = 0;
    virtual void bulletinDidBecomeEligibleForNotificationCenterPresentation(
        const kestros::postrel::PSTBulletinPtr& bulletin) = 0;
    virtual void refreshPresentationOfBulletinsWithSectionID(const std::string& sectionID) = 0;
    // The model calls the completion when it is done.
    virtual void resetWithCompletion(std::function<void()> completion) = 0;
};

}  // namespace whirlex
