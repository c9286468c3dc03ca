#pragma once

// What the activity-client service needs of the daemon's manager: its queue, its map of
// advertisable items (addressed by activity UUID), its triggers and its pinned activity. The
// manager implements it; tests use a small fake.

#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/base/UUID.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "trailmand/Server/TRKActivityInfo.h"

namespace trailmand {

class TRKDedoZeduzedeClientProcess;
class TRKPivantaManager;

class TRKDedoZeduzedeClientServiceManager {
public:
    virtual ~TRKDedoZeduzedeClientServiceManager() = default;

    // The manager's serial queue ("pivantaManagerQ").
    virtual kestros::dispatch::QueuePtr mainDispatchQ() const = 0;
    // The manager itself, for the items that the client owns; none in tests of the service alone.
    virtual std::shared_ptr<TRKPivantaManager> pivantaManager() const { return nullptr; }

    virtual bool hasAdvertiseableItem(const kestros::UUID& uuid) const = 0;
    // The options of the advertisable item of the UUID; none when there is no such item.
    virtual std::optional<kestros::plist::Value> advertiseableItemOptions(const kestros::UUID& uuid) const = 0;
    // The item model's eligibility of the item (its client's rules and its own).
    virtual bool advertiseableItemIsEligible(const kestros::UUID& uuid) const = 0;
    // The item's record; none when there is no such item.
    virtual std::optional<TRKActivityInfo> copyTrailmarkInfo(const kestros::UUID& uuid) const = 0;

    // A new item of the client, made from the record with the given team identifier.
    virtual void addAdvertiseableItem(const TRKActivityInfo& info, const std::string& teamID,
                                      const std::shared_ptr<TRKDedoZeduzedeClientProcess>& client) = 0;
    // A local resumable item of a kind that is not advertised (its bundle identifier and activity
    // type are the record's type identifier), for the shell to offer.
    virtual void addLocalPivantaItem(const TRKActivityInfo& info,
                                     const std::shared_ptr<TRKDedoZeduzedeClientProcess>& client) = 0;
    // The item of the record's UUID takes the record's values.
    virtual void updateAdvertiseableItem(const TRKActivityInfo& info) = 0;
    // The app could not encode the activity of the UUID when asked to save it: peers asking for
    // its payload get the error until the app sends a record again.
    virtual void setAdvertiseableItemEncodingError(const kestros::UUID& uuid, const kestros::Error& error) = 0;
    virtual void removeAdvertiseableItem(const kestros::UUID& uuid) = 0;
    // The item stays but loses its client (its app went away), so it is no longer eligible.
    virtual void clearAdvertiseableItemClient(const kestros::UUID& uuid) = 0;

    // A received (or local resumable) item of the UUID: whether there is one, and the app it is for.
    struct PivantaItemInfo {
        std::optional<std::string> bundleIdentifier;
        const void* originatingClient = nullptr;
    };
    virtual std::optional<PivantaItemInfo> pivantaItemInfo(const kestros::UUID& uuid) const = 0;
    // Fetches the item's payload and answers its record (or the error), then drops the payload.
    virtual void fetchPivantaItemPayload(
        const kestros::UUID& uuid,
        std::function<void(std::optional<TRKActivityInfo>, std::optional<kestros::Error>)> reply) = 0;

    virtual void triggerPickingNewAdvertisedItem(double delaySeconds) = 0;
    virtual void triggerUpdateAdvertisement() = 0;
    virtual std::optional<kestros::UUID> currentAdvertisedItemUUID() const = 0;
    virtual std::vector<kestros::UUID> trkAdvertisableItemsInOrder() = 0;
    virtual void setPinnedTrailmarkInfo(const TRKActivityInfo& info) = 0;
    virtual std::optional<TRKActivityInfo> pinnedTrailmarkInfo() const = 0;
};

}  // namespace trailmand
