#pragma once
// What the phone services hear from the carrier-entitlement subsystem: its account-status
// answers and the events around them (the "_dv" twins are the relay-calling entitlement
// controller's, heard on a secondary device).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Telvane/Source/Events/EventLogger.h"

namespace entitlements {

enum class EventCause : int32_t { RequestCanceled = 0, RequestFailed = 1, AttemptFailed = 2, Complete = 3 };
// "RequestCanceled" ...; "???" otherwise.
const char* eventCauseName(EventCause cause);

enum ResponseCode : int32_t {
    STATUS_SUCCESS = 6000,
    STATUS_UNSUPPORTED_ACTION = 6001,
    STATUS_DISALLOWED_ACTION = 6002,
    STATUS_UNKNOWN_DEVICE = 6003,
    STATUS_UNKNOWN_SUBSCRIBER = 6004,
    STATUS_TEMPORARY_FAILURE = 6005,
    STATUS_SRVCTOKEN_EXPIRED = 6006,
    STATUS_MAX_DEVICES_REACHED = 6008,
    STATUS_AUTH_FAILED = 6300,
    STATUS_AUTH_ID_CHALLENGE = 6301,
    STATUS_AUTH_CHALLENGE = 6302,
};
// The code's name, "????" for one without.
const char* responseCodeName(int32_t code);

// The account-status answer (same members, order and types as the account-status record from
// its response code on).
struct GetPSASResult {
    std::optional<int32_t> fResponseCode;
    std::optional<std::string> fAddressUpdateURL;
    std::optional<std::string> fAddressUpdateToken;
    std::optional<int32_t> fAddressStatus;
    std::optional<int32_t> fTcStatus;
    std::optional<int32_t> fProvisioningStatus;
    std::optional<std::string> fAddressRefId;
    std::optional<std::string> fAddressRefIdExpiry;
};

}  // namespace entitlements

namespace event::phoneservices {

using PSASResultPtr = std::shared_ptr<const entitlements::GetPSASResult>;

inline EventLogger<> refreshEntitlementCache{"refreshEntitlementCache"};
inline EventLogger<> refreshEntitlementCache_dv{"refreshEntitlementCache_dv"};
inline EventLogger<entitlements::EventCause, PSASResultPtr> registered_location_status_update{
    "registered_location_status_update"};
inline EventLogger<entitlements::EventCause, PSASResultPtr> registered_location_status_update_dv{
    "registered_location_status_update_dv"};
inline EventLogger<> registered_location_status_changed{"registered_location_status_changed"};
inline EventLogger<> registered_location_status_changed_dv{"registered_location_status_changed_dv"};

}  // namespace event::phoneservices
