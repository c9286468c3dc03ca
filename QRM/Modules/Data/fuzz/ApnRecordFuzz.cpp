// A managed cellular profile (or one APN dictionary of it) as a device-management client sends it:
// any property-list bytes. Reading the APN out of it must never crash, and its log text must
// never carry the credentials.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "FuzzSupport.h"
#include "QRM/Modules/Data/DataSettings.h"
#include "kestros/plist/Serialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    auto value = kestros::plist::decode(std::span<const uint8_t>(data, size));
    if (!value) return 0;
    const kestros::plist::Value* apns = value->isDictionary() ? value->get("APNs") : nullptr;
    const kestros::plist::Value* entry =
        apns && apns->isArray() && apns->size() > 0 ? apns->get(size_t{0}) : &*value;
    APNInfo apn = APNInfo::fromDictionary(*entry, APNInfo::kMardel);
    const std::string text = apn.describe();
    if (apn.password.size() >= 8 && text.find(apn.password) != std::string::npos &&
        apn.name.find(apn.password) == std::string::npos && apn.authType.find(apn.password) == std::string::npos) {
        kestros::fuzz::fail("APN log text carries the password");
    }
    if (!apn.sameAs(apn, true)) kestros::fuzz::fail("an APN record differs from itself");
    return 0;
}
