#pragma once

// The network's country as the telephony daemon ("com.quillon.telvane.qpc") reports it: the
// mobile country code of the serving network and the last one it knew ("kRegistrationGetProperty"
// with "kRegistrationMCC" / "kRegistrationLastMCC"), each turned into its ISO 3166-1 alpha-2 code
// by the daemon's country table ("kRegistrationISOForMCC"). The asking process needs the daemon's
// "spi" entitlement.
//
// The first query opens a long-lived connection on which the daemon's new-serving-network event
// is followed. When a query or that event finds that the current or the last known code differs
// from what was seen before, kFNKNetworkCountryCodeChangedNotification is posted on the
// process's default notification centre (kestros/notify), synchronously on the thread that found
// it, so that observers without a queue get it at once. The first answer is the starting point
// and posts nothing; a daemon that does not answer changes nothing.

#include <cstdint>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"
#include "kestros/time/Clock.h"

namespace kestros::telephony {

inline constexpr const char* kFNKNetworkCountryCodeChangedNotification = "kFNKNetworkCountryCodeChangedNotification";
// The daemon's event for a new serving network.
inline constexpr int64_t kFNKEventNumberNewServingNetwork = 43;

// Upper case; none when the network's country is not known or the daemon does not answer.
std::optional<std::string> FNKCopyNetworkCountryCode();
std::optional<std::string> FNKCopyLastKnownNetworkCountryCode();

// How long a query waits for each of the daemon's answers (3 s unless set).
void FNKSetNetworkCountryCodeTimeout(time::Duration timeout);
// Closes the connection and forgets what was seen, as in a fresh process.
void FNKNetworkCountryCodeResetForTests();

// The daemon's answers as this client reads them (public for the tests and the fuzz harness):
// a mobile country code is three decimal digits; an ISO code two ASCII letters, returned upper
// case. Anything else is no answer.
std::optional<std::string> FNKMobileCountryCodeFromWire(const plist::Value& value);
std::optional<std::string> FNKIsoCountryCodeFromWire(const plist::Value& value);

}  // namespace kestros::telephony
