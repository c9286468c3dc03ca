#include "meshold/Broker/NETClientConnection.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "meshold/Util/trelvo_log.h"

namespace {

struct Connections {
    std::vector<std::weak_ptr<NETClientConnection>> live;
    bool reevaluationPending = false;
    uint64_t total = 0;
    uint64_t successful = 0;
    uint64_t fallback = 0;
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
    listed_ = true;
    return true;
}

void NETClientConnection::handleChange(const char* caller, int line) {
    auto& c = connections();
    if (c.reevaluationPending || liveConnections().empty()) return;
    c.reevaluationPending = true;
    trelvo_log(TRELVO_LOG_DEBUG, "%s scheduling evaluation of all connections for %s:%d", __func__,
               caller ? caller : "", line);
    kestros::dispatch::Queue::main()->after(std::chrono::milliseconds(kChangeDelayMilliseconds), [] {
        connections().reevaluationPending = false;
        for (const auto& connection : liveConnections()) {
            connection->setAttemptedAndFailed(false);
            connection->evaluate();
        }
    });
}

void NETClientConnection::forEach(const std::function<void(const std::shared_ptr<NETClientConnection>&)>& block) {
    for (const auto& connection : liveConnections()) block(connection);
}

size_t NETClientConnection::count() { return liveConnections().size(); }

void NETClientConnection::resetForTesting() {
    connections() = Connections();
}

void NETClientConnection::countConnection(bool successful, bool fallback) {
    auto& c = connections();
    ++c.total;
    if (successful) ++c.successful;
    if (fallback) ++c.fallback;
}

bool NETClientConnection::fetchAndResetMesholdConnectionStats(uint64_t* report) {
    if (!report) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null report", __func__);
        return false;
    }
    auto& c = connections();
    report[0] = c.total;
    report[1] = c.successful;
    report[2] = c.fallback;
    c.total = c.successful = c.fallback = 0;
    return true;
}
