#pragma once

// The clients of one object-interface service. Every accepted connection becomes an RWDQPCClient;
// its invocations run on the manager's queue (the connection's queue targets it) with that
// connection current, so currentClient() names the caller. In-process callers go through
// performInProcess() and are the default client, which holds every capability.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Interface.h"
#include "ringwardd/DWXRingwardDaemon/RWDClient.h"

class RWDClientManager : public std::enable_shared_from_this<RWDClientManager> {
public:
    using ClientHandler = std::function<void(const RWDClientPtr&)>;

    static std::shared_ptr<RWDClientManager> create() { return std::shared_ptr<RWDClientManager>(new RWDClientManager()); }

    void setRemoteObjectInterface(std::shared_ptr<const kestros::qpc::InterfaceBase> i) { remote_ = std::move(i); }
    void setExportedInterface(std::shared_ptr<const kestros::qpc::InterfaceBase> i) { exported_ = std::move(i); }
    // Held weakly: the owner keeps the manager, so a strong reference here would keep both.
    template <class P>
    void setExportedObject(std::shared_ptr<P> object) {
        std::weak_ptr<P> weak = object;
        exportObject_ = [weak](const kestros::qpc::ObjectConnection::Ptr& c) {
            if (auto o = weak.lock()) c->setExportedObject<P>(o);
        };
    }
    // nullptr: work runs at once on the calling thread.
    void setQueue(kestros::dispatch::QueuePtr q) { queue_ = std::move(q); }
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    void setInterruptionHandler(ClientHandler h) { interruptionHandler_ = std::move(h); }
    void setInvalidationHandler(ClientHandler h) { invalidationHandler_ = std::move(h); }
    void setDefaultClientObject(std::shared_ptr<void> object);
    const RWDClientPtr& defaultClient() const { return defaultClient_; }

    void addClient(const RWDClientPtr& client);
    void removeClient(const RWDClientPtr& client);
    std::vector<RWDClientPtr> clients() const;
    RWDClientPtr currentClient() const;

    bool acceptConnection(const kestros::qpc::ObjectConnection::Ptr& connection, ClientHandler completion = nullptr);

    std::vector<RWDClientPtr> clientsPassingTest(const std::function<bool(const RWDClient&)>& test) const;
    std::vector<RWDClientPtr> clientsEntitledForCapability(std::optional<std::string> capability) const;
    // One work item on the queue walks the clients taken now and calls action for each.
    void filterClientsUsingPredicateAndPerformBlock(const std::function<bool(const RWDClient&)>& test,
                                                    std::function<void(const RWDClientPtr&)> action);
    void filterClientsEntitledForCapabilityAndPerformBlock(std::optional<std::string> capability,
                                                           std::function<void(const RWDClientPtr&)> action);
    // Runs an in-process call like a remote one: on the queue, after what is queued, as the
    // default client.
    void performInProcess(std::function<void()> invocation);
    // Ends every client's connection and forgets all clients (the owner is going away).
    void invalidate();

private:
    RWDClientManager() = default;
    void run(std::function<void()> work);
    std::function<void()> endedHandler(const std::shared_ptr<RWDQPCClient>& client, ClientHandler custom);

    std::shared_ptr<const kestros::qpc::InterfaceBase> remote_;
    std::shared_ptr<const kestros::qpc::InterfaceBase> exported_;
    std::function<void(const kestros::qpc::ObjectConnection::Ptr&)> exportObject_;
    kestros::dispatch::QueuePtr queue_;
    ClientHandler interruptionHandler_;
    ClientHandler invalidationHandler_;
    RWDClientPtr defaultClient_;
    std::map<const void*, RWDClientPtr> clients_;
};
