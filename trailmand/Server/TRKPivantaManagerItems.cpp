// The manager's local advertisable items and the picking pass, which decides which of them is
// announced to the wearer's other devices.

#include "kestros/activity/TrailmarkInfo.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand {

bool TRKPivantaManager::haveAdvertiseableItem() const {
    return isBluetoothEnabled() && (currentAdvertisedItem() || nextItemToBeAdvertised());
}

std::vector<TRKAdvertisableItemPtr> TRKPivantaManager::advertiseableItems() const {
    std::lock_guard l(itemsLock_);
    std::vector<TRKAdvertisableItemPtr> out;
    out.reserve(advertiseableItemsByUUID_.size());
    for (const auto& [uuid, item] : advertiseableItemsByUUID_) out.push_back(item);
    return out;
}

TRKAdvertisableItemPtr TRKPivantaManager::advertiseableItemForUUID(const std::optional<kestros::UUID>& uuid) const {
    if (!uuid) return nullptr;
    std::lock_guard l(itemsLock_);
    auto it = advertiseableItemsByUUID_.find(*uuid);
    return it == advertiseableItemsByUUID_.end() ? nullptr : it->second;
}

void TRKPivantaManager::addAdvertiseableItem(const TRKAdvertisableItemPtr& item) {
    if (!item) return;
    {
        std::lock_guard l(itemsLock_);
        advertiseableItemsByUUID_[item->uuid()] = item;
    }
    // The map's lock is released before the object lock is taken.
    trailmarkItemsChanged();
}

void TRKPivantaManager::removeAdvertiseableItem(const std::optional<kestros::UUID>& uuid) {
    if (!uuid) return;
    bool wasCurrent = false;
    {
        std::lock_guard l(objectLock_);
        auto current = currentAdvertisedItem();
        wasCurrent = current && current->uuid() == *uuid;
        if (wasCurrent && pinnedAdvertisableItem() == current) setPinnedAdvertisableItem(nullptr);
    }
    {
        std::lock_guard l(itemsLock_);
        advertiseableItemsByUUID_.erase(*uuid);
    }
    if (auto remote = pivantaItemForUUID(uuid)) removePivantaItem(remote);
    if (wasCurrent) trailmarkItemsChanged();
}

void TRKPivantaManager::updateAdvertiseableItem(const TRKAdvertisableItemPtr& item) {
    if (!item || !advertiseableItemForUUID(item->uuid())) {
        TRKLog(kTRKLogFailure, "*** Attempt to update activity {}, which doesn't seem to exist.",
               item ? item->description() : std::string("(null)"));
        return;
    }
    auto current = currentAdvertisedItem();
    if (current && current->uuid() == item->uuid()) {
        if (!item->matchesAdvertisingBytes(lastAdvertisementBytes())) triggerUpdateAdvertisement();
        return;
    }
    if (item->eligibleToAdvertise()) triggerPickingNewAdvertisedItem();
}

void TRKPivantaManager::trailmarkItemsChanged() {
    if (!advertiser_) return;
    std::lock_guard l(objectLock_);
    triggerPickingNewAdvertisedItem();
}

std::vector<kestros::UUID> TRKPivantaManager::activeAdvertiseableItemsUUIDs() const {
    std::vector<kestros::UUID> out;
    for (const auto& item : advertiseableItems())
        if (item->eligibleToAdvertise()) out.push_back(item->uuid());
    return out;
}

bool TRKPivantaManager::weHaveAtLeastOneItemToAdvertise() const {
    std::lock_guard l(objectLock_);
    for (const auto& item : advertiseableItems())
        if (item->eligibleToAdvertise()) return true;
    return false;
}

std::vector<TRKAdvertisableItemPtr> TRKPivantaManager::trkAdvertisableItemsInOrder() const {
    if (!clientsController_) return {};
    return clientsController_->eligibleAdvertiseableItemsInOrder();
}

namespace {

TRKAdvertisableItemPtr firstEligibleForRelavo(const std::vector<TRKAdvertisableItemPtr>& ordered) {
    for (const auto& item : ordered)
        if (item && item->eligibleForRelavo()) return item;
    return nullptr;
}

}  // namespace

TRKAdvertisableItemPtr TRKPivantaManager::determineItemToAdvertiseForRelavo() const {
    {
        std::lock_guard l(objectLock_);
        if (auto pinned = pinnedAdvertisableItem()) return pinned;
    }
    return firstEligibleForRelavo(trkAdvertisableItemsInOrder());
}

void TRKPivantaManager::_determineItemToAdvertiseForRelavoThread() {
    helpersDispatchGroup_.enter();
    // The clients' order is read before the object lock is taken: the activity-client service
    // takes its own lock and then the manager's when a client goes away, so holding the manager's
    // lock while asking it would take the two in the opposite order.
    auto ordered = trkAdvertisableItemsInOrder();
    {
        std::lock_guard l(objectLock_);
        ++pickSpinCount_;
        auto item = pinnedAdvertisableItem();
        if (!item) item = firstEligibleForRelavo(ordered);
        auto current = currentAdvertisedItem();
        if (item) {
            setNextItemToBeAdvertised(item);
            if (item->typeIdentifier() == kestros::activity::KRActivityTypeBrowsingWeb)
                setCurrentAdvertisedItemOtherAdvertisedBytes({});
            TRKLogAlsoCommon(kTRKLogFailure, "PICKING: {}  as the current item-to-advertise.", item->logString());
            auto hex = [](const std::optional<Bytes>& b) { return b ? TRKHexStringFromData(*b) : std::string(); };
            TRKLog(kTRKLogDetail, "PICKING: {}/{}as the current item-to-advertise (current={}/{}).", item->logString(),
                   hex(item->advertisingBytes()), current ? current->logString() : std::string("-"),
                   current ? hex(current->advertisingBytes()) : std::string());
            auto last = lastAdvertisementBytes();
            bool unchanged = current && current == item && last && item->matchesAdvertisingBytes(last);
            if (!unchanged || systemHasSuspendedAdvertisements()) triggerUpdateAdvertisement();
            triggerUserIdleDetermination();
        } else if (current) {
            removeAdvertisement();
            triggerUserIdleDetermination();
        }
    }
    helpersDispatchGroup_.leave();
}

// ---- Remote and local resumable items. The store's own rules (expiry, matching, the best-app
// check) belong to the receiving side; these are the map's plain operations.

std::vector<TRKPivantaItemPtr> TRKPivantaManager::pivantaItems() const {
    std::lock_guard l(pivantaItemsLock_);
    std::vector<TRKPivantaItemPtr> out;
    out.reserve(pivantaItemsByUUID_.size());
    for (const auto& [uuid, item] : pivantaItemsByUUID_) out.push_back(item);
    return out;
}

TRKPivantaItemPtr TRKPivantaManager::pivantaItemForUUID(const std::optional<kestros::UUID>& uuid) const {
    if (!uuid) return nullptr;
    std::lock_guard l(pivantaItemsLock_);
    auto it = pivantaItemsByUUID_.find(*uuid);
    return it == pivantaItemsByUUID_.end() ? nullptr : it->second;
}


}  // namespace trailmand
