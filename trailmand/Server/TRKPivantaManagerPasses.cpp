// The manager's other passes and its platform callbacks.

#include "kestros/activity/ActivityErrors.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand {

void TRKPivantaManager::removeAdvertisement() {
    auto current = currentAdvertisedItem();
    auto last = lastAdvertisementBytes();
    TRKLog(kTRKLogDetail, "-- Removing advertisement (was {} {})", current ? current->uuid().string() : std::string("(null)"),
           last ? TRKHexStringFromData(*last) : std::string("(null)"));
    if (current) current->setLastAdvertisedTime(now());
    if (pinnedAdvertisableItem()) setPinnedAdvertisableItem(nullptr);
    if (advertiser_) advertiser_->advertiseAdvertisementPayload(std::nullopt, std::nullopt);
    setNextItemToBeAdvertised(nullptr);
    setCurrentAdvertisedItem(nullptr);
    setLastAdvertismentTime(std::nullopt);
    setLastAdvertisementBytes(std::nullopt);
    setLastAdvertismentUserIdleTime(0);
    triggerUserIdleDetermination();
}

}  // namespace trailmand
