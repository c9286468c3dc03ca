// Placeholders for the connection's handlers that the report, statistics and relay handling
// define; each is removed when its real definition lands.

#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Broker/NETClientWatcher.h"
#include "meshold/Broker/NETPandrel.h"

using kestros::qpc::qpc_object_t;

void NETClientConnection::handleDNSFail(const std::optional<std::string>&, const qpc_object_t&) {}
void NETClientConnection::handleConnectFail(const qpc_object_t&) {}
void NETClientConnection::handleConnectReport(const qpc_object_t&) {}
void NETClientConnection::handleUpdate(const qpc_object_t&) {}
void NETClientConnection::handleMPTCPFailureReport(const qpc_object_t&) {}
void NETClientConnection::handleDestinationFallback(const qpc_object_t&) {}
void NETClientConnection::handleMPTCPResuming(const qpc_object_t&) {}
void NETClientConnection::handleMPTCPToTCPFallback(const qpc_object_t&) {}
void NETClientConnection::handleConnectionRetry(const qpc_object_t&) {}
void NETClientConnection::handleWatchNetworkEvents(const qpc_object_t&) {}
void NETClientConnection::briselGateChanged(const std::shared_ptr<NETBriselGate>&) {}


// The local relay client hands its descriptor over here; until it exists there is none to give.
void NETClientConnection::handleMessageForPipenelFd(const qpc_object_t& request) {
    if (auto c = client()) c->respondToRequestWithError(request, 45);
}

// The local relay client of a relay endpoint: until it exists, such a connection cannot start.
bool NETClientConnection::setupPipenelClient() { return false; }
void NETClientConnection::cancelPipenelClient() { pipenelClient_ = nullptr; }
bool NETClientConnection::pipenelClientNeedsCleanup() { return false; }

// Until the watcher and endpoint-list code define these, weak stand-ins keep the library whole;
// the real definitions override them.
__attribute__((weak)) void NETClientWatcher::notifyWatchersEvent(uint8_t, const NETClientConnection&) {}
__attribute__((weak)) bool NETPandrel::isPandrelHostname(const char*) { return false; }
