#include "meshold/Broker/NETClientConnection.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Util/trelvo_log.h"

using kestros::qpc::qpc_object_t;

namespace {

struct Connections {
    std::vector<std::weak_ptr<NETClientConnection>> live;
    bool created = false;
    uint64_t pending = 0;
    NETClientConnection::ConnectionStats stats;
};

Connections& connections() {
    static auto* c = new Connections();
    return *c;
}

std::vector<std::shared_ptr<NETClientConnection>> liveConnections() {
    auto& c = connections();
    std::erase_if(c.live, [](const auto& weak) { return weak.expired(); });
    std::vector<std::shared_ptr<NETClientConnection>> out;
    for (const auto& weak : c.live)
        if (auto connection = weak.lock()) out.push_back(std::move(connection));
    return out;
}

}  // namespace

NETClientConnection::~NETClientConnection() {
    if (listed_) std::erase_if(connections().live, [](const auto& weak) { return weak.expired(); });
}

bool NETClientConnection::initWithClient(const std::shared_ptr<NETClient>& client, uint64_t endpointID) {
    if (!NETHelperEndpoint::initWithClient(client, endpointID)) return false;
    connections().live.push_back(std::static_pointer_cast<NETClientConnection>(shared_from_this()));
    connections().created = true;
    listed_ = true;
    return true;
}

void NETClientConnection::handleChange(const char* caller, int line) {
    (void)caller;
    (void)line;
    auto& c = connections();
    if (!c.created) return;
    if (c.pending++ != 0) return;
    kestros::dispatch::Queue::main()->after(std::chrono::milliseconds(kChangeDelayMilliseconds), [] {
        connections().pending = 0;
        for (const auto& connection : liveConnections()) {
            connection->setAttemptedAndFailed(false);
            if (connection->evaluateOutstanding() == 0) connection->evaluate();
        }
    });
}

void NETClientConnection::forEachUntil(const std::function<bool(const std::shared_ptr<NETClientConnection>&)>& block) {
    for (const auto& connection : liveConnections())
        if (block(connection)) return;
}

size_t NETClientConnection::count() { return liveConnections().size(); }

void NETClientConnection::resetForTesting() { connections() = Connections(); }

void NETClientConnection::countConnection(bool connected, bool fallback) {
    auto& c = connections();
    ++c.stats.created;
    if (connected) ++c.stats.connected;
    if (fallback) ++c.stats.fellBack;
}

bool NETClientConnection::fetchAndResetMesholdConnectionStats(uint64_t* report) {
    if (!report) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null report", __func__);
        return false;
    }
    auto& c = connections();
    report[0] = c.stats.created;
    report[1] = c.stats.connected;
    report[2] = c.stats.fellBack;
    c.stats = {};
    return true;
}

// Filled in by the path evaluation and creation code that follows.
std::shared_ptr<NETClientConnection> NETClientConnection::initWithParameters(
    const kestros::net::nw_parameters_t&, const kestros::net::nw_endpoint_t&, const kestros::net::nw_path_t&,
    const qpc_object_t&, const std::shared_ptr<NETClient>&, uint64_t, uint64_t) {
    return nullptr;
}
kestros::net::nw_parameters_t NETClientConnection::scrubParametersForEntitlements(
    const kestros::net::nw_parameters_t& p) {
    return p;
}
void NETClientConnection::filloutNetworkObjectsWithEndpointDictionary(const qpc_object_t&, const qpc_object_t&) {}
void NETClientConnection::handleMessage(const qpc_object_t& request, uint64_t type) {
    NETHelperEndpoint::handleMessage(request, type);
}
void NETClientConnection::destroy(bool clientRemoved) { NETHelperEndpoint::destroy(clientRemoved); }
void NETClientConnection::resume() {
    if (evaluateOutstanding() == 0) evaluate();
}
void NETClientConnection::switchToClient(const std::shared_ptr<NETClient>&, uint64_t) {}
void NETClientConnection::resetProxyLookup(bool) {}
bool NETClientConnection::needsLaunchOnDemand() const { return false; }
std::string NETClientConnection::effectiveBundleID() { return {}; }
std::optional<std::string> NETClientConnection::dnsName() { return std::nullopt; }
std::optional<std::vector<uint8_t>> NETClientConnection::networkSignatureForInterface(uint32_t) { return std::nullopt; }
std::string NETClientConnection::description() const { return NETHelperEndpoint::description(); }
int32_t NETClientConnection::pid() const {
    auto c = client();
    return c ? c->pid() : 0;
}
std::string NETClientConnection::name() const {
    auto c = client();
    return c ? c->name() : std::string();
}
int64_t NETClientConnection::poolPriority() const { return parameters_ ? parameters_->poolPriority : 0; }
void NETClientConnection::setParameters(kestros::net::nw_parameters_t parameters) { parameters_ = std::move(parameters); }
void NETClientConnection::setOnDemandJob(const std::shared_ptr<NETOnDemandJob>& job) { onDemandJob_ = job; }
void NETClientConnection::evaluate() {}
void NETClientConnection::evaluatePath() {}
void NETClientConnection::evaluateNetworkPath() {}
void NETClientConnection::evaluatePathMultipath() {}
void NETClientConnection::evaluateZigmor46() {}
void NETClientConnection::evaluatePathConnectionPool() {}
void NETClientConnection::evaluateConnectedPath() {}
void NETClientConnection::evaluateEstablishedMultipath() {}
std::shared_ptr<const kestros::plist::Value> NETClientConnection::copyMatchingMultipathInterfaces() { return nullptr; }
bool NETClientConnection::expensiveProhibited() const { return false; }
void NETClientConnection::incrementEvaluateOutstanding() {}
void NETClientConnection::decrementEvaluateOutstanding() {}
void NETClientConnection::incrementConnectionAttemptOutstanding() {}
void NETClientConnection::decrementConnectionAttemptOutstanding() {}
void NETClientConnection::handleReachabilityReply(const qpc_object_t&, bool) {}
void NETClientConnection::setOverrideSatisfied(bool value) { overrideSatisfied_ = value; }
void NETClientConnection::handlePowerChange() { evaluate(); }
void NETClientConnection::handleDataProtectionChange() { evaluate(); }
void NETClientConnection::handleAgentChange(const std::shared_ptr<NETAgentChange>&) { evaluate(); }
void NETClientConnection::handleAgentChange(const uint8_t[16]) { evaluate(); }
bool NETClientConnection::startNetworkAgentsForEndpoint(const kestros::net::nw_endpoint_t&, const qpc_object_t&, bool,
                                                        bool) {
    return false;
}
bool NETClientConnection::startNetworkAgentsForMessage(const qpc_object_t&, bool) { return false; }
void NETClientConnection::handleAgentChangeForPendingMessage(const std::shared_ptr<NETAgentChange>&) {}
void NETClientConnection::sendPendingAgentMessage() {}
bool NETClientConnection::voluntaryAgentsMatchAddress() { return false; }
void NETClientConnection::setupConditionalConnectionEvents() {}
void NETClientConnection::cancelConditionalConnectionEvents() {}
void NETClientConnection::incrementSleepAssertion() {}
void NETClientConnection::decrementSleepAssertion() {}
