#pragma once
// What a command driver reads of the carrier's entitlement settings ("CarrierEntitlements" of the
// carrier bundle), the push settings and the identities built from them. Free functions without
// state: every call reads the carrier settings afresh, from any queue.
#include <optional>
#include <string>

#include "Telvane/Source/Entitlements/EntitlementTypes.h"
#include "kestros/plist/Value.h"

namespace entitlements {

// 1: the cellular controller's driver (this device's carrier bundle); 0: the relay-calling
// secondary controller's (the paired phone's bundle, which this device does not keep).
enum DriverContext : int { kDriverContextDrumvel = 0, kDriverContextCell = 1 };

std::optional<std::string> carrierDomainForSubscription(int subscription);

std::optional<kestros::plist::Value> copyCarrierEntitlementsSettings(int context, const std::string& domain);
// A top-level carrier bundle value of the domain (for keys outside "CarrierEntitlements").
std::optional<kestros::plist::Value> copyCarrierBundleValue(const std::string& domain, const std::string& key);
// The "PushSettings" dictionary of the variant's carrier settings (the paired phone's copy for the
// secondary controller); none when absent or not a dictionary.
std::optional<kestros::plist::Value> copyPushSettings(int context, const std::string& domain);

// The server address, only when it is https; empty otherwise. Without a settings dictionary the
// device-specific "kEntitlementsServerAddress" counts on internal builds only.
std::string getEntitlementsServerAddress(int context, const std::string& domain);
std::string getEntitlementsBindingInterface(int context, const std::string& domain);
bool shouldSendIccidInRequest(int context, const std::string& domain);
std::optional<kestros::plist::Value> copyEntitlementsAuthenticationSettings(int context, const std::string& domain);
EntitlementMask getSupportedEntitlementsMask(int context, const std::string& domain);
EntitlementMask getSupportedEntitlementsMaskForClientKeys(int context, const std::optional<kestros::plist::Value>& keys);
bool isDeviceAccountIdentifierEnabled(int context, const std::string& domain);
int64_t getEntitlementsUpdatePeriod(int context, const std::string& domain);  // minutes
std::optional<int64_t> getProvisioningRecheckPeriod(int context, const std::string& domain);
std::string buildEntitlementsUserAgent(int context, const std::string& domain);
std::string getEntitlementsProtocolVersion(int context, const std::string& domain);
bool isProtocolVersion3OrLater(int context, const std::string& domain);
int getEntitlementsTimeout(int context, const std::string& domain);
bool canUseInternetForEntitlements(int context, const std::string& domain);
bool isNonBasebandDriver(int context);

// The carrier bundle's "PushSettings" (the paired phone's copy for the relay-calling driver).
std::optional<kestros::plist::Value> copyEntitlementsPushSettings(int context);
std::optional<std::string> getEntitlementsPushTopic(int context);
std::optional<std::string> getEntitlementsVoWiFiPushTopic(int context);
std::optional<std::string> getEntitlementsVVMPushTopic(int context);
bool useEntitlementsPushDevelopmentEnvironment(int context);

// The EAP-AKA identity of the "Authentication" settings for an IMSI.
struct EapIdentity {
    bool authenticationReady = true;
    int authType = kEntitlementAuthNone;
    std::string userName;
    std::string eapIdentity;  // base64 of the EAP Response/Identity packet
    bool changedIdentity = false;
};
EapIdentity buildEapIdentity(int context, const std::string& domain, const std::string& imsi,
                             const std::string& previousEapIdentity, const std::string& logTag);

}  // namespace entitlements
