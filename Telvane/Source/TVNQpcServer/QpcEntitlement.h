#pragma once
// Client entitlement identifiers of the telephony client service. Every handler declares one;
// the client's entitlement checker decides whether a request may run.
#include <cstdint>
#include <optional>
#include <string>

#include "kestros/qpc/Api.h"

enum QpcEntitlement : int32_t {
    kQpcEntitlementNone = 0,            // "(none)"
    kQpcEntitlementPublic = 1,          // "(public)"
    kQpcEntitlementNever = 2,           // no name; never granted
    kQpcEntitlementSpi = 3,             // "spi"
    kQpcEntitlementSimAuthentication = 4,
    kQpcEntitlementIdentity = 5,
    kQpcEntitlementPhone = 6,
    kQpcEntitlementSms = 7,
    kQpcEntitlementPublicSignalStrength = 8,
    kQpcEntitlementPublicCellId = 9,
    kQpcEntitlementDataUsage = 10,
    kQpcEntitlementDataAllowed = 11,
    kQpcEntitlementDataAllowedWrite = 12,
    kQpcEntitlementBbQpc = 13,
    kQpcEntitlementInternal = 14,
    kQpcEntitlementBypass = 15,
    kQpcEntitlementCarrierSettings = 16,
    kQpcEntitlementPublicSubscriberInfo = 17,
    kQpcEntitlementNotifyAll = 18,
    kQpcEntitlementPreferencesWrite = 19,
    kQpcEntitlementPreferencesReset = 20,
    kQpcEntitlementVoice = 21,
    kQpcEntitlementDm = 22,
    kQpcEntitlementDataAssertion = 23,
    kQpcEntitlementCellularPlan = 24,
};

// The name used in logs and in the clients' fine-grained lists; "???" for 2 and unknown ids.
const char* getQpcEntitlementName(int32_t id);
// Exact, case-sensitive lookup of a whole name.
std::optional<int32_t> lookupQpcEntitlementId(const std::string& name);
// For checks inside a request: does the sender of this received message hold the id?
bool senderHoldsEntitlement(const kestros::qpc::qpc_object_t& message, int32_t id);
