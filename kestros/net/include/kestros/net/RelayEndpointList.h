#pragma once
// Names the connection library defines for the relay endpoint list that the network daemon
// fetches and serves.

namespace kestros::net {

// Posted (a named notification, no state) each time the daemon delivers an endpoint list.
inline constexpr const char* kRelayEndpointListChangedNotification = "com.quillon.network.pandrel.changed";

}  // namespace kestros::net
