#pragma once
// The entitlement client's push listener: registers the carrier's push topics with the push
// controller, keeps the tokens they are delivered under, checks each entitlement update and turns
// its trigger actions into calls on the controller. All state lives on its own serial queue.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Telvane/Source/Entitlements/PushController.h"
#include "kestros/fku/StaticLogger.h"

namespace entitlements {

class CarrierEntitlementsController;

// Seconds since 1970 of "yyyy-MM-ddTHH:mm:ss" followed by its zone: a GMT form ("GMT", "UTC",
// "UT", "GMT+2", "GMT-08:00"), "Z", or one of the short names carriers' servers write ("PST",
// "EDT", "HST", ...); none for any other text.
std::optional<double> parsePushTimestamp(const std::string& text);

// What the listener reads of one push body, before it looks at the topic's use of it.
struct PushMessageCheck {
    // The log line of the first check the body fails; null when it is well formed.
    const char* failure = nullptr;
    double timestamp = 0;  // seconds since 1970
    bool recheck = false;  // "entitlements-changed" or "service-token-invalidated"
    bool provisioning = false;
    bool regLoc = false;
    // Action strings not recognised before the scan ended, and whether it ended at a non-string.
    size_t unrecognized = 0;
    bool endedAtInvalidType = false;
};
PushMessageCheck checkPushMessage(const kestros::plist::Value& message);

// The visual-voicemail kinds (0-3) of a checked body's actions, the other action strings, and the
// top-level "requires-entitlements" flag.
struct PushVVMTriggers {
    std::set<int> kinds;
    std::vector<std::string> unrecognized;
    bool requiresEntitlements = false;
};
PushVVMTriggers readPushVVMTriggers(const kestros::plist::Value& message);

class CarrierEntitlementsPushListener {
public:
    // logPrefix: the controller's "ent." or "dvent."; the logger is prefix + "psh". Posts the first
    // reset, which registers the main topic when the carrier settings have one.
    CarrierEntitlementsPushListener(std::weak_ptr<CarrierEntitlementsController> controller, const std::string& logPrefix);
    ~CarrierEntitlementsPushListener();
    CarrierEntitlementsPushListener(const CarrierEntitlementsPushListener&) = delete;
    CarrierEntitlementsPushListener& operator=(const CarrierEntitlementsPushListener&) = delete;

    void reset();
    // Base64 of the main topic's token; empty when there is none. Waits on the listener's queue.
    std::string currentPushToken() const;
    // Asks the carrier for push notifications of one entitlement type (VoWiFi 7, VVM 9).
    void subscribeForPushNotificationIfNeeded(int type);
    // The registered-location alert is one per process; a test whose alert is never answered
    // clears it for the next.
    static void resetAlertForTests();

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace entitlements
