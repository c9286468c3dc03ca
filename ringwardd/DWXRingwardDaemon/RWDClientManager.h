#pragma once

// The clients of one object-interface service. Every accepted connection becomes an RWDQPCClient;
// its invocations run on the manager's queue (the connection's queue targets it) with that
// connection current, so currentClient() names the caller. In-process callers go through the
// exported object proxy (or performInProcess()) and are the default client, which holds every
// capability.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/qpc/Interface.h"
#include "ringwardd/DWXRingwardDaemon/RWDClient.h"

class RWDClientManager;

// Hands in-process calls to the exported object to its manager, which runs them like a
// connection's calls: on its queue, with the default client current. Holds the manager weakly.
class RWDClientManagerExportedObjectProxy {
public:
    explicit RWDClientManagerExportedObjectProxy(std::weak_ptr<RWDClientManager> manager) : clientManager(std::move(manager)) {}
    // Whether the exported object serves protocol P.
    template <class P>
    bool respondsTo() const;
    // Forwards one call; a call for a protocol the exported object does not serve is dropped.
    template <class P>
    void forward(std::function<void(P&)> call) const;

    std::weak_ptr<RWDClientManager> clientManager;
};

class RWDClientManager : public std::enable_shared_from_this<RWDClientManager> {
public:
    using ClientHandler = std::function<void(const RWDClientPtr&)>;
    // One call to the exported object, given the object.
    using Invocation = std::function<void(void* exportedObject)>;

    static std::shared_ptr<RWDClientManager> create() {
        auto m = std::shared_ptr<RWDClientManager>(new RWDClientManager());
        m->exportedObjectProxy_ = std::make_shared<RWDClientManagerExportedObjectProxy>(m);
        return m;
    }

    void setRemoteObjectInterface(std::shared_ptr<const kestros::qpc::InterfaceBase> i) { remote_ = std::move(i); }
    void setExportedInterface(std::shared_ptr<const kestros::qpc::InterfaceBase> i) { exported_ = std::move(i); }
    // Held weakly: the owner keeps the manager, so a strong reference here would keep both.
    template <class P>
    void setExportedObject(std::shared_ptr<P> object) {
        std::weak_ptr<P> weak = object;
        exportObject_ = [weak](const kestros::qpc::ObjectConnection::Ptr& c) {
            if (auto o = weak.lock()) c->setExportedObject<P>(o);
        };
        exportedObject_ = std::weak_ptr<void>(std::shared_ptr<void>(object, static_cast<void*>(object.get())));
        exportedType_ = typeid(P);
    }
    std::type_index exportedType() const { return exportedType_; }
    // The object through which in-process code calls the exported object.
    const std::shared_ptr<RWDClientManagerExportedObjectProxy>& exportedObjectProxy() const { return exportedObjectProxy_; }
    // An in-process call: aimed at the exported object, run with no connection current.
    void handleInvocation(Invocation invocation);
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
    void handleInvocationForConnection(std::function<void()> invocation, kestros::qpc::ObjectConnection::Ptr connection);
    std::function<void()> endedHandler(const std::shared_ptr<RWDQPCClient>& client, ClientHandler custom);

    std::shared_ptr<const kestros::qpc::InterfaceBase> remote_;
    std::shared_ptr<const kestros::qpc::InterfaceBase> exported_;
    std::function<void(const kestros::qpc::ObjectConnection::Ptr&)> exportObject_;
    kestros::dispatch::QueuePtr queue_;
    ClientHandler interruptionHandler_;
    ClientHandler invalidationHandler_;
    RWDClientPtr defaultClient_;
    std::map<const void*, RWDClientPtr> clients_;
    std::weak_ptr<void> exportedObject_;
    std::type_index exportedType_ = typeid(void);
    std::shared_ptr<RWDClientManagerExportedObjectProxy> exportedObjectProxy_;
    // Set while an invocation that the manager itself runs is running: its connection, none in process.
    std::optional<kestros::qpc::ObjectConnection::Ptr> currentConnection_;
};

template <class P>
bool RWDClientManagerExportedObjectProxy::respondsTo() const {
    auto m = clientManager.lock();
    return m && m->exportedType() == typeid(P);
}

template <class P>
void RWDClientManagerExportedObjectProxy::forward(std::function<void(P&)> call) const {
    auto m = clientManager.lock();
    if (!m || !call) return;
    if (m->exportedType() != typeid(P)) {
        DWXAssertionFailure("In-process call for a protocol the exported object does not serve");
        return;
    }
    m->handleInvocation([call = std::move(call)](void* object) { call(*static_cast<P*>(object)); });
}
