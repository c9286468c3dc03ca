#pragma once

// Test support: an in-process transport with settable peer identity, so that servers and clients
// in one test process see the credentials a test chooses.

#include <optional>

#include "kestros/qpc/Connection.h"

namespace kestros::qpc::testing {

// While on, connections created afterwards resolve service names and endpoints in this process
// (no sockets). Off by default; test teardown turns it off.
void useInProcessTransport(bool on);
bool isInProcessTransport();

// The identity the next in-process client presents to the server it connects to (once). Without
// it a client presents this process's own identity.
void setNextClientIdentity(PeerIdentity identity);

// The identity every in-process client presents in place of this process's own, at each connect
// and at each reconnect after its server cut it off (as a process's credentials are the same on
// all its connections), until set to none; the next client's identity above goes first. The
// reset between tests sets none.
void setProcessIdentity(std::optional<PeerIdentity> identity);

// The entitlements a test gave an in-process client of that audit-token pid and pid version
// (none while the transport is off), so that a task made from its audit token sees them.
std::optional<plist::Value> givenEntitlementsOf(int pid, uint64_t startTime);

// Tells a connection (either end, any transport) that its peer went away for a while: the
// interrupted event reaches its handler and pending replies get it, while the connection stays
// usable. A cancelled or invalid connection hears nothing.
void interruptConnection(const ObjectPtr& connection);

// The same for the connection at the other end of an in-process connection (a server's peer
// of a client a test made); nothing on other transports.
void interruptPeerOf(const ObjectPtr& connection);

// This process's identity as the socket transport would report it.
PeerIdentity selfIdentity();

}  // namespace kestros::qpc::testing
