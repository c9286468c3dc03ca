#pragma once

// The client side of the shell's view-on-wake service: an app asks that the shell show it again
// when the display wakes. The request travels on one connection per process, which the service
// needs the view-on-wake entitlement for; the service forgets the process's requests when that
// connection ends, so the connection stays open for the life of the process.

#include <chrono>
#include <string>

namespace kestros::wlx {

// The priority a plain request takes; a request of priority 0 withdraws one.
inline constexpr int64_t kWLXSViewOnWakeDefaultPriority = 1;
// How long a synchronous request waits for the shell's answer.
inline constexpr std::chrono::seconds kWLXSViewOnWakeReplyTimeout{2};

// Asks (enabled) or withdraws (not enabled) that the shell show the app `viewIdentifier` on wake,
// for the request `identifier`, and waits for the service's answer: whether it took the request
// (false when the service is not there, refuses the process or does not answer in time).
bool WLXSSetViewOnWakeSynchronous(const std::string& viewIdentifier, const std::string& identifier, bool enabled);

// Ends the process's connection, and with it its requests. Tests end it before their service.
void WLXSViewOnWakeEndServiceConnection();

}  // namespace kestros::wlx
