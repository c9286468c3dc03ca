#pragma once

// The activating-UI assertion service: a client takes an assertion for an application's bundle
// identifier under a UUID of its choosing and releases it by that UUID; the provider (the
// activation-view manager) is asked on the main queue. Only entitled clients are served, a
// release counts only from the client that took the assertion, and every assertion of a client
// that goes away is released.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"
#include "kestros/wlx/WLXSConstants.h"

using kestros::wlx::kWLXActivatingUIAssertionMessageTypeKey;
using kestros::wlx::kWLXSActivatingUIAssertionBoolResultKey;
using kestros::wlx::kWLXSActivatingUIAssertionBundleIDKey;
using kestros::wlx::kWLXSActivatingUIAssertionEntitlement;
using kestros::wlx::kWLXSActivatingUIAssertionUUIDKey;
using kestros::wlx::WLXSActivatingUIAssertionMachServiceName;

class WLXSActivatingUIAssertionProvider {
public:
    virtual ~WLXSActivatingUIAssertionProvider() = default;
    virtual bool takeActivatingUIAssertion(const std::string& bundleIdentifier, const std::string& uuid) = 0;
    virtual void releaseActivatingUIAssertionForUUID(const std::string& uuid) = 0;
};

class WLXUIActivationAssertionsServer : public std::enable_shared_from_this<WLXUIActivationAssertionsServer> {
public:
    static std::shared_ptr<WLXUIActivationAssertionsServer> create(std::weak_ptr<WLXSActivatingUIAssertionProvider> provider);
    ~WLXUIActivationAssertionsServer();
    size_t assertionCount();
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

    struct Entry {
        std::string uuid;
        const void* owningClient;
    };

    explicit WLXUIActivationAssertionsServer(std::weak_ptr<WLXSActivatingUIAssertionProvider> provider);

private:
    void run_();
    void queue_clientAdded(const kestros::qpc::qpc_connection_t& client);
    void queue_clientRemoved(const void* client);
    void queue_handleMessage(const kestros::qpc::qpc_object_t& message, const kestros::qpc::qpc_connection_t& client);
    template <class F>
    auto onMain_(F&& f) -> decltype(f());

    std::weak_ptr<WLXSActivatingUIAssertionProvider> provider_;
    kestros::dispatch::QueuePtr queue_;
    kestros::qpc::qpc_connection_t listener_;
    std::mutex m_;
    std::vector<Entry> entries_;
    std::vector<kestros::qpc::qpc_connection_t> clients_;
};
