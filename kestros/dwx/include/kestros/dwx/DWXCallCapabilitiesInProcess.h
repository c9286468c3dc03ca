#pragma once

// The platform capabilities class inside the call services daemon's own process. There its calls
// do not go over a connection: the daemon gives it a route to the server (_setClientServer) and
// registers its client object (_client) as the in-process client, which the daemon's pushes reach
// like any connected client.

#include <functional>
#include <memory>
#include <optional>

#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/dwx/DWXCallServices.h"

// Posted on the in-process notification centre, from the main queue, when a state pushed to the
// in-process client changes what secondary-device calling looks like here (supported, allowed,
// enabled, hosting, or the validity of the telephony capabilities).
inline constexpr const char* DWXCallCapabilitiesDrumvelCallingChangedNotification =
    "DWXCallCapabilitiesDrumvelCallingChangedNotification";

// Posted on the in-process notification centre when this process learns that the answer of
// DWXCallCapabilities::supportsTelephonyCalls() changed (from a state the call services daemon
// pushed, in its own process or over the connection of any other).
inline constexpr const char* DWXCallCapabilitiesSupportsTelephonyCallsChangedNotification =
    "DWXCallCapabilitiesSupportsTelephonyCallsChangedNotification";

class DWXCallCapabilities {
public:
    // Runs one call on the server; the route decides where and when (the server's queue).
    using ServerRoute = std::function<void(std::function<void(DWXCallCapabilitiesQPCServer&)>)>;
    static void _setClientServer(ServerRoute route);
    // The in-process client object: it keeps the last state the server sent.
    static std::shared_ptr<DWXCallCapabilitiesQPCClient> _client();

    // False when no server route is set (nothing is run).
    static bool performOnServer(std::function<void(DWXCallCapabilitiesQPCServer&)> call);
    static bool setRelayCallingEnabled(bool enabled);
    static bool callCapabilitiesState(std::function<void(DWXCallCapabilitiesState)> done);
    // The last state pushed to the in-process client, if any.
    static std::optional<DWXCallCapabilitiesState> lastPushedState();

    // Whether this device takes part in telephony calls (DWXCallCapabilitiesState::
    // supportsTelephonyCalls). Inside the daemon: from the last state it pushed. Elsewhere the
    // first call connects to the capabilities service, waits for its state and from then on
    // follows what it pushes; while the service cannot be reached the answer is false and the
    // next call asks again.
    static bool supportsTelephonyCalls();

    static void resetForTests();
};
