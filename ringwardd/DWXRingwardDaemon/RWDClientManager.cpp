#include "ringwardd/DWXRingwardDaemon/RWDClientManager.h"

#include <utility>

#include "kestros/dwx/DWXLogging.h"

using kestros::qpc::ObjectConnection;

void RWDClientManager::setDefaultClientObject(std::shared_ptr<void> object) {
    defaultClient_ = std::make_shared<RWDClient>(std::move(object));
    addClient(defaultClient_);
}

void RWDClientManager::addClient(const RWDClientPtr& client) {
    if (client) clients_[client->key()] = client;
}

void RWDClientManager::removeClient(const RWDClientPtr& client) {
    if (client) clients_.erase(client->key());
}

std::vector<RWDClientPtr> RWDClientManager::clients() const {
    std::vector<RWDClientPtr> out;
    for (const auto& [k, c] : clients_) out.push_back(c);
    return out;
}

RWDClientPtr RWDClientManager::currentClient() const {
    auto connection = currentConnection_ ? *currentConnection_ : ObjectConnection::current();
    if (!connection) return defaultClient_;
    auto it = clients_.find(connection.get());
    if (it != clients_.end()) return it->second;
    DWXAssertionFailure("We have an active QPC connection but no corresponding RWDClient");
    return nullptr;
}

void RWDClientManager::run(std::function<void()> work) {
    if (queue_) queue_->async(std::move(work));
    else work();
}

std::function<void()> RWDClientManager::endedHandler(const std::shared_ptr<RWDQPCClient>& client, ClientHandler custom) {
    std::weak_ptr<RWDClientManager> weak = weak_from_this();
    std::weak_ptr<RWDQPCClient> weakClient = client;
    return [weak, weakClient, custom] {
        auto self = weak.lock();
        if (!self) return;
        self->run([weak, weakClient, custom] {
            auto self = weak.lock();
            auto client = weakClient.lock();
            if (!self || !client) return;
            client->connection()->invalidate();
            self->removeClient(client);
            if (custom) custom(client);
        });
    };
}

bool RWDClientManager::acceptConnection(const ObjectConnection::Ptr& connection, ClientHandler completion) {
    if (!connection) return false;
    auto client = std::make_shared<RWDQPCClient>(connection);
    if (remote_) connection->setRemoteObjectInterface(remote_);
    if (exported_) connection->setExportedInterface(exported_);
    if (exportObject_) exportObject_(connection);
    // Invocations of every connection run one after another on the service's queue.
    if (queue_) connection->queue()->setTarget(queue_);
    // The handlers hold the client weakly: the map owns it, and the client owns the connection.
    connection->setInterruptionHandler(endedHandler(client, interruptionHandler_));
    connection->setInvalidationHandler(endedHandler(client, invalidationHandler_));
    std::weak_ptr<RWDClientManager> weak = weak_from_this();
    run([weak, client, completion] {
        auto self = weak.lock();
        if (!self) return;
        self->addClient(client);
        client->connection()->resume();
        if (completion) completion(client);
    });
    return true;
}

std::vector<RWDClientPtr> RWDClientManager::clientsPassingTest(const std::function<bool(const RWDClient&)>& test) const {
    std::vector<RWDClientPtr> out;
    for (const auto& [k, c] : clients_)
        if (!test || test(*c)) out.push_back(c);
    return out;
}

std::vector<RWDClientPtr> RWDClientManager::clientsEntitledForCapability(std::optional<std::string> capability) const {
    return clientsPassingTest(RWDClientFilterForCapability(std::move(capability)));
}

void RWDClientManager::filterClientsUsingPredicateAndPerformBlock(const std::function<bool(const RWDClient&)>& test,
                                                                  std::function<void(const RWDClientPtr&)> action) {
    auto chosen = clientsPassingTest(test);
    run([chosen = std::move(chosen), action = std::move(action)] {
        for (const auto& c : chosen) action(c);
    });
}

void RWDClientManager::filterClientsEntitledForCapabilityAndPerformBlock(std::optional<std::string> capability,
                                                                         std::function<void(const RWDClientPtr&)> action) {
    filterClientsUsingPredicateAndPerformBlock(RWDClientFilterForCapability(std::move(capability)), std::move(action));
}

void RWDClientManager::performInProcess(std::function<void()> invocation) {
    handleInvocationForConnection(std::move(invocation), nullptr);
}

void RWDClientManager::handleInvocation(Invocation invocation) {
    std::weak_ptr<void> target = exportedObject_;
    handleInvocationForConnection(
        [target, invocation = std::move(invocation)] {
            if (auto object = target.lock()) invocation(object.get());
        },
        nullptr);
}

void RWDClientManager::handleInvocationForConnection(std::function<void()> invocation, ObjectConnection::Ptr connection) {
    std::weak_ptr<RWDClientManager> weak = weak_from_this();
    // The invocation's arguments live in the block: it outlives the caller's frame.
    run([weak, invocation = std::move(invocation), connection = std::move(connection)] {
        auto self = weak.lock();
        if (!self) return;
        auto outer = std::exchange(self->currentConnection_, connection);
        invocation();
        self->currentConnection_ = std::move(outer);
    });
}

void RWDClientManager::invalidate() {
    auto all = std::move(clients_);
    clients_.clear();
    defaultClient_.reset();
    for (const auto& [k, c] : all)
        if (auto connection = c->connection()) connection->invalidate();
}
