// Stand-in definitions of broker methods whose work belongs to other areas of the broker (watchers,
// endpoint-list testers, certificate trust, launch-on-demand, sleep assertions, the path and
// monitor helpers). Each does the least harmless thing so the
// daemon links; the area that builds the method removes its stand-in here.

#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETHelperEndpoint.h"

using namespace kestros;
using namespace kestros::qpc;

std::shared_ptr<NETHelperEndpoint> NETClient::createPathEvaluationHelper(const NETStartRequest&) { return nullptr; }
std::shared_ptr<NETHelperEndpoint> NETClient::createMonitorHelper(const NETStartRequest&) { return nullptr; }
