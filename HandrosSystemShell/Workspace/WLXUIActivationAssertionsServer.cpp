/*
 * Serves activating-UI assertion requests over a raw connection listener. Listener and client
 * events arrive on one serial queue, where messages are parsed and clients_ is changed; calls to
 * the provider hop synchronously to the main queue. entries_ records which connection owns which
 * UUID and is guarded by m_, because assertionCount() may be called from another thread. A release
 * message or the loss of a connection removes entries first and tells the provider afterwards.
 */
#include "HandrosSystemShell/Workspace/WLXUIActivationAssertionsServer.h"

#include <algorithm>

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"

using namespace kestros::qpc;

std::shared_ptr<WLXUIActivationAssertionsServer> WLXUIActivationAssertionsServer::create(
    std::weak_ptr<WLXSActivatingUIAssertionProvider> provider) {
    auto s = std::make_shared<WLXUIActivationAssertionsServer>(std::move(provider));
    // Started only after make_shared, since run_() uses weak_from_this(), which would be empty
    // inside the constructor.
    s->run_();
    return s;
}

WLXUIActivationAssertionsServer::WLXUIActivationAssertionsServer(std::weak_ptr<WLXSActivatingUIAssertionProvider> provider)
    : provider_(std::move(provider)), queue_(kestros::dispatch::Queue::createSerial("WLXUIActivationAssertionsServer")) {}

WLXUIActivationAssertionsServer::~WLXUIActivationAssertionsServer() {
    // The event handlers hold only weak references to the server, so an event that arrives after
    // this finds nothing to lock and returns.
    if (listener_) qpc_connection_cancel(listener_);
    for (auto& c : clients_) qpc_connection_cancel(c);
}

void WLXUIActivationAssertionsServer::run_() {
    listener_ = qpc_connection_create_mach_service(WLXSActivatingUIAssertionMachServiceName, queue_,
                                                   QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener_) {
        KESTROS_LOG(kestros::log::kErr, "cannot serve {}", WLXSActivatingUIAssertionMachServiceName);
        return;
    }
    std::weak_ptr<WLXUIActivationAssertionsServer> weak = weak_from_this();
    qpc_connection_set_event_handler(listener_, [weak](qpc_object_t peer) {
        auto self = weak.lock();
        if (!self || qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        self->queue_clientAdded(peer);
    });
    qpc_connection_resume(listener_);
}

void WLXUIActivationAssertionsServer::queue_clientAdded(const qpc_connection_t& client) {
    // Only clients that hold the entitlement (a true boolean) are served at all.
    auto value = qpc_connection_copy_entitlement_value(client, kWLXSActivatingUIAssertionEntitlement);
    if (!value || qpc_get_type(value) != QPC_TYPE_BOOL || !qpc_bool_get_value(value)) {
        kestros::log::message(kestros::log::kNotice, "Refusing activating-UI assertion client {}: no entitlement {}",
                              qpc_connection_get_pid(client), kWLXSActivatingUIAssertionEntitlement);
        qpc_connection_cancel(client);
        return;
    }
    std::weak_ptr<WLXUIActivationAssertionsServer> weak = weak_from_this();
    // The raw address serves only as an identity to compare with owningClient and clients_; it is
    // never dereferenced.
    const void* id = client.get();
    // Weak because the connection stores the handler: a strong capture would make the connection
    // own itself and never be freed.
    std::weak_ptr<Object> weakClient = client;
    qpc_connection_set_event_handler(client, [weak, id, weakClient](qpc_object_t event) {
        auto self = weak.lock();
        if (!self) return;
        if (qpc_get_type(event) == QPC_TYPE_ERROR) return self->queue_clientRemoved(id);
        auto c = weakClient.lock();
        if (c && qpc_get_type(event) == QPC_TYPE_DICTIONARY) self->queue_handleMessage(event, c);
    });
    clients_.push_back(client);
    // Served on this queue, like the listener: the client list changes only here.
    qpc_connection_set_target_queue(client, queue_);
    qpc_connection_resume(client);
}

template <class F>
auto WLXUIActivationAssertionsServer::onMain_(F&& f) -> decltype(f()) {
    auto main = kestros::dispatch::Queue::main();
    // A synchronous hop to the main queue from the main queue would deadlock, so in that case the
    // callable runs directly.
    if (main->isCurrent()) return f();
    return main->syncValue(std::forward<F>(f));
}

void WLXUIActivationAssertionsServer::queue_clientRemoved(const void* client) {
    std::vector<std::string> released;
    {
        // The UUIDs are copied out and the lock dropped before the provider is called. Holding m_
        // while waiting for the main queue would deadlock if the main thread were waiting in
        // assertionCount().
        std::lock_guard l(m_);
        for (auto& e : entries_)
            if (e.owningClient == client) released.push_back(e.uuid);
        std::erase_if(entries_, [client](auto& e) { return e.owningClient == client; });
    }
    std::erase_if(clients_, [client](auto& c) { return c.get() == client; });
    auto provider = provider_.lock();
    if (!provider) return;
    for (auto& uuid : released)
        onMain_([&] {
            provider->releaseActivatingUIAssertionForUUID(uuid);
            return 0;
        });
}

void WLXUIActivationAssertionsServer::queue_handleMessage(const qpc_object_t& message, const qpc_connection_t& client) {
    int64_t type = qpc_dictionary_get_int64(message, kWLXActivatingUIAssertionMessageTypeKey);
    const char* uuidText = qpc_dictionary_get_string(message, kWLXSActivatingUIAssertionUUIDKey);
    std::string uuid = uuidText ? uuidText : "";
    // Upper case makes the match independent of how the client writes the UUID: one taken as
    // "ab-1" can be released as "AB-1". The provider sees the upper-case form as well.
    std::transform(uuid.begin(), uuid.end(), uuid.begin(), ::toupper);
    auto provider = provider_.lock();
    if (type == 0) {
        const char* bundle = qpc_dictionary_get_string(message, kWLXSActivatingUIAssertionBundleIDKey);
        bool granted = false;
        // A provider that has gone away, a missing bundle identifier or an empty UUID leaves
        // granted false without asking anyone.
        if (provider && bundle && !uuid.empty())
            granted = onMain_([&] { return provider->takeActivatingUIAssertion(bundle, uuid); });
        // Recorded only after the provider agreed, so a refused request leaves nothing to release
        // later.
        if (granted) {
            std::lock_guard l(m_);
            entries_.push_back({uuid, client.get()});
        }
        // The reply carries false for a refusal too, so the client gets an answer either way.
        // Releases, below, send no reply.
        if (auto reply = qpc_dictionary_create_reply(message)) {
            qpc_dictionary_set_bool(reply, kWLXSActivatingUIAssertionBoolResultKey, granted);
            qpc_connection_send_message(client, reply);
        }
    } else if (type == 1) {
        bool owned;
        {
            // Every entry of this client under the UUID goes, with one release at the provider.
            std::lock_guard l(m_);
            owned = std::erase_if(entries_, [&](auto& e) { return e.uuid == uuid && e.owningClient == client.get(); }) > 0;
        }
        // Another client's UUID is not this client's to release.
        if (!owned) {
            kestros::log::message(kestros::log::kNotice, "Ignoring release of activating-UI assertion {} by a client that does not hold it",
                                  uuid);
            return;
        }
        // The entry is already gone at this point, so the bookkeeping stays right even when the
        // provider no longer exists.
        if (provider)
            onMain_([&] {
                provider->releaseActivatingUIAssertionForUUID(uuid);
                return 0;
            });
    }
}

size_t WLXUIActivationAssertionsServer::assertionCount() {
    std::lock_guard l(m_);
    return entries_.size();
}
