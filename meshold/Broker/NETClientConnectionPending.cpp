// Placeholders for the connection's handlers that the report, statistics and relay handling
// define; each is removed when its real definition lands.

#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/NETPandrel.h"

using kestros::qpc::qpc_object_t;


// The local relay client of a relay endpoint: until it exists, such a connection cannot start.
bool NETClientConnection::setupPipenelClient() { return false; }
void NETClientConnection::cancelPipenelClient() { pipenelClient_ = nullptr; }
bool NETClientConnection::pipenelClientNeedsCleanup() { return false; }

// Until the watcher and endpoint-list code define these, weak stand-ins keep the library whole;
// the real definitions override them.
__attribute__((weak)) bool NETPandrel::isPandrelHostname(const char*) { return false; }
