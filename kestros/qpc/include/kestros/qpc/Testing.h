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

// This process's identity as the socket transport would report it.
PeerIdentity selfIdentity();

}  // namespace kestros::qpc::testing
