#include "Telvane/Source/Entitlements/CarrierEntitlementsPushListener.h"

#include "QRM/Source/Common/QRMLogModule.h"

namespace entitlements {

CarrierEntitlementsPushListener::CarrierEntitlementsPushListener(std::weak_ptr<CarrierEntitlementsController> controller,
                                                                 const std::string& logPrefix)
    : controller_(std::move(controller)), tag_(logPrefix + "psh") {}

void CarrierEntitlementsPushListener::reset() { makeStaticLogger(tag_).log(fku::level::kInfo, "Reset Push Listener"); }

void CarrierEntitlementsPushListener::subscribeForPushNotificationIfNeeded(bool value) {
    makeStaticLogger(tag_).log(fku::level::kInfo, "No push connection on this device; not subscribing ({})", value);
}

}  // namespace entitlements
