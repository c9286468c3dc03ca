#include "velorad/Daemon/VLDManagedStorageConnection.h"

#include <utility>

#include "velorad/Daemon/VLDCommandCenter.h"

void VLDManagedStorageConnection::setManagedStoreObject(kestros::af::AFPlist object, std::string key) {
    std::optional<kestros::plist::Value> value;
    if (!object.isNull()) value = std::move(object);
    VLDCommandCenter::sharedCommandCenter().setManagedStoreObject(std::move(value), std::move(key));
}

void VLDManagedStorageConnection::fetchManagedStoreObjectForKey(std::string key, std::function<void(kestros::af::AFPlist)> reply) {
    VLDCommandCenter::sharedCommandCenter().fetchManagedStoreObjectForKey(
        std::move(key), [reply = std::move(reply)](std::optional<kestros::plist::Value> object) {
            if (reply) reply(object ? std::move(*object) : kestros::plist::Value());
        });
}
