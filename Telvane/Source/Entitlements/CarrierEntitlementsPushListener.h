#pragma once
// The entitlement client's push listener: the carrier's push topics and the token they are
// delivered under. This device holds no push connection of its own, so the listener has no
// token and subscribes to nothing; the controller still owns and resets it.
#include <memory>
#include <string>

#include "kestros/fku/StaticLogger.h"

namespace entitlements {

class CarrierEntitlementsController;

class CarrierEntitlementsPushListener {
public:
    // logPrefix: the controller's "ent." or "dvent."; the logger is prefix + "psh".
    CarrierEntitlementsPushListener(std::weak_ptr<CarrierEntitlementsController> controller, const std::string& logPrefix);
    void reset();
    // Base64 of the token data; empty when there is none.
    std::string currentPushToken() const { return token_; }
    void subscribeForPushNotificationIfNeeded(bool value);

private:
    std::weak_ptr<CarrierEntitlementsController> controller_;
    std::string tag_;
    std::string token_;
};

}  // namespace entitlements
