// Stand-in definitions of broker methods whose work belongs to other areas of the broker (watchers,
// endpoint-list testers, certificate trust, launch-on-demand, sleep assertions, the relay's
// endpoint list and tap, the path and monitor helpers). Each does the least harmless thing so the
// daemon links; the area that builds the method removes its stand-in here.

#include "meshold/Broker/NETClient.h"

#include "kestros/net/DeviceErrno.h"
#include "meshold/Broker/NETHelperEndpoint.h"

using namespace kestros;
using namespace kestros::qpc;

namespace {
// Operation not supported: what a client gets for work the daemon cannot do yet.
constexpr uint64_t kNotSupported = kestros::net::device_errno::kENOTSUP;
}  // namespace

void NETClient::handleCopyPandrel(const qpc_object_t& request) { respondToRequestWithError(request, kNotSupported); }
void NETClient::handleFetchCCPTap(const qpc_object_t& request) { respondToRequestWithError(request, kNotSupported); }

void NETClient::didReceivePandrel(const std::shared_ptr<NETPandrel>&) {}
void NETClient::unregisterFromPandrel() {}
void NETClient::handlePipenelNewState(NETPipenel&, uint8_t) {}
void NETClient::handlePipenelInboundHeader(NETPipenel&, const dispatch::Data&, const dispatch::Data*, NETPipenelClient*) {}
void NETClient::handlePipenelOutboundMessage(NETPipenel&, const dispatch::Data&, NETPipenelClient*) {}
void NETClient::handlePipenelClientAdded(NETPipenel&, NETPipenelClient&) {}
void NETClient::handlePipenelClientRemoved(NETPipenel&, NETPipenelClient&) {}
void NETClient::handlePipenelClientAddedOrRemovedMessage(NETPipenel&, NETPipenelClient&, uint8_t) {}
void NETClient::pipenelTapTx(const iovec*, int) {}
void NETClient::handleTapClose() {}

std::shared_ptr<NETHelperEndpoint> NETClient::createPathEvaluationHelper(const NETStartRequest&) { return nullptr; }
std::shared_ptr<NETHelperEndpoint> NETClient::createMonitorHelper(const NETStartRequest&) { return nullptr; }
