#pragma once

// The data-context calls as the telephony daemon's own service ("com.quillon.telvane.qpc") answers
// them: the provider a process uses when it installed none. It speaks the daemon's wire forms
// (request names, service types as bit masks, a context's data status as an integer array, events
// by number) and turns them into the connection's forms. The translations are public for the
// provider's tests and fuzz harness.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/telephony/DataServiceTypes.h"
#include "kestros/telephony/FNKServerConnection.h"
#include "kestros/time/Clock.h"

namespace kestros::telephony {

// The daemon's event numbers that carry data-context notifications.
inline constexpr int64_t kFNKEventNumberRadioModuleOffError = 39;
inline constexpr int64_t kFNKEventNumberRegistrationStatus = 46;
inline constexpr int64_t kFNKEventNumberDataStatus = 54;
inline constexpr int64_t kFNKEventNumberDataActivateFailed = 55;
inline constexpr int64_t kFNKEventNumberCustomerServiceProfileUpdate = 104;
inline constexpr int64_t kFNKEventNumberDataPlanActivateFailed = 107;
inline constexpr int64_t kFNKEventNumberRadioTransmit = 109;
inline constexpr int64_t kFNKEventNumberDataServiceAvailability = 157;

// A new provider; it connects on the first open and again after the daemon went away. A query
// that the daemon does not answer within timeout fails as not connected.
std::shared_ptr<FNKDataContextProvider> makeTelvaneDataContextProvider(
    time::Duration timeout = std::chrono::seconds(3));

// A context's status words (context, state, attached, indicator, roaming, service mask, ...) as
// the data-status dictionary; null when the array is too short or not all integers.
plist::Value FNKDataStatusFromWords(const plist::Value& words);

// An event message's notification name and details (a dictionary, wire forms translated); none
// for a message that is no event or an event that carries no data-context notification.
std::optional<std::pair<std::string, plist::Value>> FNKNotificationFromEvent(const plist::Value& message);

}  // namespace kestros::telephony
