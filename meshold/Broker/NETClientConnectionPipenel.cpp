// The connection's local relay client: made for a relay endpoint with the caller's identity,
// started on the relay, cancelled with the connection, and dropped after a cancel while its
// descriptor was out.

#include "kestros/qpc/Convert.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Broker/NETClientConnection.h"
#include "meshold/Relay/NETPipenel.h"
#include "meshold/Relay/NETPipenelLocalClient.h"
#include "meshold/Util/trelvo_log.h"

namespace {
// Tells the connection of relay state changes without keeping it alive.
class ConnectionRelayDelegate : public NETPipenelLocalClientDelegate {
public:
    explicit ConnectionRelayDelegate(std::weak_ptr<NETClientConnection> connection) : connection_(std::move(connection)) {}
    void pipenelStateChanged(const std::shared_ptr<NETPipenelClient>& client) override {
        if (auto c = connection_.lock()) c->pipenelStateChanged(client);
    }
    std::string description() const override {
        auto c = connection_.lock();
        return c ? c->description() : "<NULL>";
    }

private:
    std::weak_ptr<NETClientConnection> connection_;
};

std::shared_ptr<NETPipenelLocalClient> localClient(const std::shared_ptr<NETPipenelClient>& client) {
    return std::dynamic_pointer_cast<NETPipenelLocalClient>(client);
}
}  // namespace

bool NETClientConnection::setupPipenelClient() {
    namespace net = kestros::net;
    auto endpoint = networkEndpoint();
    if (!endpoint || endpoint->relayServiceName.empty()) return false;
    kestros::qpc::qpc_object_t endpoints;
    int64_t uniqueID = 0;
    if (auto params = networkParameters()) {
        if (params->pipenelEndpoints) endpoints = kestros::qpc::fromPlist(*params->pipenelEndpoints);
        uniqueID = static_cast<int64_t>(params->pipenelID);
    }
    auto client = NETPipenelLocalClient::initWithService(endpoint->relayServiceName.c_str(), endpoints, uniqueID, pid(),
                                                         processName(), cid());
    if (!client) return false;
    client->setDelegate(std::make_shared<ConnectionRelayDelegate>(self()));
    pipenelClient_ = client;
    if (!client->start()) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s could not join a relay", __func__, client->description().c_str());
        pipenelClient_ = nullptr;
        client->setDelegate(nullptr);
        client->cancel();
        return false;
    }
    return true;
}

void NETClientConnection::cancelPipenelClient() {
    if (!pipenelClient_) return;
    auto client = pipenelClient_;
    if (auto local = localClient(client)) local->setDelegate(nullptr);
    client->cancel();
    // A client whose descriptor was already out stays until the next path reply: the process may
    // still be reading what was written to it.
    if (auto local = localClient(client); local && local->needsCleanup()) return;
    pipenelClient_ = nullptr;
}

bool NETClientConnection::pipenelClientNeedsCleanup() {
    auto local = localClient(pipenelClient_);
    return local && local->needsCleanup();
}

void NETClientConnection::releasePipenelClient() { pipenelClient_ = nullptr; }

int NETClientConnection::copyPipenelClientFD() const {
    auto local = localClient(pipenelClient_);
    return local ? local->copyFD() : -1;
}

std::string NETClientConnection::describePipenelOf(const std::shared_ptr<NETPipenelClient>& relayClient) const {
    // The relay connection the client is on: that is what changed state.
    auto relay = relayClient ? relayClient->pipenelConnection() : nullptr;
    return relay ? relay->description() : "<NULL>";
}
