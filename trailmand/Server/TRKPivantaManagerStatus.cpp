// The manager's status text, debugging dictionary and dynamic-activities line.

#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand {

std::string TRKPivantaManager::statusString() const { return {}; }
kestros::plist::Value TRKPivantaManager::debuggingInfo() const { return kestros::plist::Value::dictionary({}); }
kestros::plist::Value TRKPivantaManager::dictionaryForAdvertisableItem(const TRKAdvertisableItemPtr&) const {
    return kestros::plist::Value::dictionary({});
}
kestros::plist::Value TRKPivantaManager::dictionaryForPivantaItem(const TRKPivantaItemPtr&) const {
    return kestros::plist::Value::dictionary({});
}
std::string TRKPivantaManager::dynamicUserActivitiesString() const { return {}; }

}  // namespace trailmand
