// Placeholders for the connection's handlers that the report, statistics and relay handling
// define; each is removed when its real definition lands.

#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETClientConnection.h"

// The local relay client of a relay endpoint: until it exists, such a connection cannot start.
bool NETClientConnection::setupPipenelClient() { return false; }
void NETClientConnection::cancelPipenelClient() { pipenelClient_ = nullptr; }
bool NETClientConnection::pipenelClientNeedsCleanup() { return false; }
void NETClientConnection::releasePipenelClient() { pipenelClient_ = nullptr; }
