/*
 * Serves keyed requests over a named qpc service and provides the client that sends them. The
 * server maps each integer key to a handler and a list of entitlements. A request passes the key,
 * handler, entitlement and payload checks in that order before its handler runs, and a failed
 * check is answered with an "error" string. One mutex guards the handler table and the listener,
 * and neither handlers nor cancellation run under it. The client sends a key and payload
 * synchronously and turns the reply back into a message.
 */
#include "kestros/accessibility/AXIPCServer.h"

#include <atomic>

#include "AXClient.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"

namespace kestros::accessibility {

namespace {

// Accepts a boolean true or the exact string "YES"; an absent value, "yes" or a number such as 1
// counts as not granted.
bool granted(const qpc::qpc_connection_t& peer, const std::string& entitlement) {
    auto v = qpc::qpc_connection_copy_entitlement_value(peer, entitlement.c_str());
    if (!v) return false;
    if (qpc::qpc_get_type(v) == qpc::QPC_TYPE_BOOL) return qpc::qpc_bool_get_value(v);
    if (qpc::qpc_get_type(v) == qpc::QPC_TYPE_STRING) return std::string(qpc::qpc_string_get_string_ptr(v)) == "YES";
    return false;
}

}  // namespace

struct AXIPCServer::Impl : std::enable_shared_from_this<AXIPCServer::Impl> {
    struct Entry {
        std::vector<std::string> entitlements;
        // Shared so that a request can copy the entry and go on using its handler after the table
        // has changed.
        std::shared_ptr<Handler> handler;
    };
    std::string name;
    dispatch::QueuePtr queue;
    mutable std::mutex m;
    std::map<int64_t, Entry> handlers;
    qpc::qpc_connection_t listener;
    // Counts entitlement refusals only; requests with a missing key, unknown key or bad payload
    // leave it alone. It is atomic because it is updated and read without the mutex.
    std::atomic<uint64_t> refused{0};

    void receive(const qpc::qpc_connection_t& peer, const qpc::qpc_object_t& message);
};

void AXIPCServer::Impl::receive(const qpc::qpc_connection_t& peer, const qpc::qpc_object_t& message) {
    auto reply = qpc::qpc_dictionary_create_reply(message);
    // Does nothing when the message allows no reply, so a request sent one way is still checked
    // and handled.
    auto answer = [&](const std::function<void(const qpc::qpc_object_t&)>& fill) {
        if (!reply) return;
        fill(reply);
        qpc::qpc_connection_send_message(peer, reply);
    };
    auto error = [&](const char* text) { answer([&](const qpc::qpc_object_t& r) { qpc::qpc_dictionary_set_string(r, "error", text); }); };
    const int pid = qpc::qpc_connection_get_pid(peer);
    auto keyObject = qpc::qpc_dictionary_get_value(message, "key");
    if (qpc::qpc_get_type(keyObject) != qpc::QPC_TYPE_INT64 && qpc::qpc_get_type(keyObject) != qpc::QPC_TYPE_UINT64) {
        KESTROS_LOG(log::kInfo, "{}: dropping a request of pid {} without a key", name, pid);
        error("no key");
        return;
    }
    const int64_t key = qpc::qpc_dictionary_get_int64(message, "key");
    Entry entry;
    {
        std::lock_guard l(m);
        auto it = handlers.find(key);
        // Copying the entry lets the lock go before the handler runs, so a slow handler does not
        // block setHandler, and a handler may itself register others.
        if (it != handlers.end()) entry = it->second;
    }
    if (!entry.handler) {
        KESTROS_LOG(log::kInfo, "{}: dropping request {} of pid {}: no handler", name, key, pid);
        error("unknown key");
        return;
    }
    // One matching entitlement is enough: with {"a", "b"}, a peer holding only "b" passes on the
    // second turn. An empty list matches nobody, so such a key is refused to every peer.
    bool entitled = false;
    for (const auto& e : entry.entitlements)
        if (granted(peer, e)) {
            entitled = true;
            break;
        }
    if (!entitled) {
        refused.fetch_add(1);
        KESTROS_LOG(log::kNotice, "{}: refusing request {} of pid {}: not entitled", name, key, pid);
        error("not entitled");
        return;
    }
    AXIPCMessage request;
    request.key = key;
    request.clientPid = pid;
    // The payload is optional; without one the handler sees the message's default payload.
    if (auto payload = qpc::qpc_dictionary_get_value(message, "payload")) {
        auto converted = qpc::toPlist(payload);
        if (!converted || !converted->isDictionary()) {
            KESTROS_LOG(log::kInfo, "{}: dropping request {} of pid {}: the payload is not a dictionary", name, key, pid);
            error("bad payload");
            return;
        }
        request.payload = *converted;
    }
    AXIPCMessage response = (*entry.handler)(request);
    // The reply carries the key the handler put in its response, not the request's key. A payload
    // that is not a dictionary goes out as an empty one.
    answer([&](const qpc::qpc_object_t& r) {
        qpc::qpc_dictionary_set_int64(r, "key", response.key);
        qpc::qpc_dictionary_set_value(r, "payload", qpc::fromPlist(response.payload.isDictionary()
                                                                        ? response.payload
                                                                        : plist::Value::dictionary({})));
    });
}

AXIPCServer::AXIPCServer(std::string serviceName) : name_(std::move(serviceName)), impl_(std::make_shared<Impl>()) {
    impl_->name = name_;
    impl_->queue = dispatch::Queue::createSerial("kestros.accessibility.ipc." + name_);
}

AXIPCServer::~AXIPCServer() { stopServer(); }

// Registering a key again replaces both its handler and its entitlements; a request that has
// already copied the old entry finishes with that one.
void AXIPCServer::setHandler(int64_t key, std::vector<std::string> entitlements, Handler handler) {
    std::lock_guard l(impl_->m);
    impl_->handlers[key] = {std::move(entitlements), std::make_shared<Handler>(std::move(handler))};
}

Status AXIPCServer::startServer() {
    std::lock_guard l(impl_->m);
    // Starting a running server succeeds and changes nothing.
    if (impl_->listener) return {};
    auto listener = qpc::qpc_connection_create_mach_service(name_.c_str(), impl_->queue,
                                                             qpc::QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener) return Error("kestros.accessibility", 1, "cannot serve " + name_);
    // The callbacks hold the state weakly, so messages arriving after the server is destroyed find
    // nothing to lock and are dropped.
    std::weak_ptr<Impl> weakSelf = impl_;
    qpc::qpc_connection_set_event_handler(listener, [weakSelf](qpc::qpc_object_t peer) {
        if (qpc::qpc_get_type(peer) != qpc::QPC_TYPE_CONNECTION) return;
        // A strong capture would have the peer's own event handler keep the peer alive.
        std::weak_ptr<qpc::Object> weakPeer = peer;
        qpc::qpc_connection_set_event_handler(peer, [weakSelf, weakPeer](qpc::qpc_object_t message) {
            if (qpc::qpc_get_type(message) != qpc::QPC_TYPE_DICTIONARY) return;
            auto self = weakSelf.lock();
            auto p = weakPeer.lock();
            if (self && p) self->receive(p, message);
        });
        qpc::qpc_connection_resume(peer);
    });
    qpc::qpc_connection_resume(listener);
    // Stored only on success, so a failed start leaves the server stopped and can be tried again.
    impl_->listener = listener;
    return {};
}

void AXIPCServer::stopServer() {
    qpc::qpc_connection_t listener;
    {
        std::lock_guard l(impl_->m);
        // Moving the listener out under the lock means just one of several concurrent stops
        // cancels it, and a later startServer can create a new one.
        listener = std::move(impl_->listener);
    }
    if (listener) qpc::qpc_connection_cancel(listener);
}

bool AXIPCServer::isRunning() const {
    std::lock_guard l(impl_->m);
    return impl_->listener != nullptr;
}

uint64_t AXIPCServer::refusedCount() const { return impl_->refused.load(); }

struct AXIPCClient::Impl {
    std::string name;
    dispatch::QueuePtr queue;
    qpc::qpc_connection_t connection;
};

AXIPCClient::AXIPCClient(std::string serviceName) : impl_(std::make_unique<Impl>()) {
    impl_->name = std::move(serviceName);
    impl_->queue = dispatch::Queue::createSerial("kestros.accessibility.ipc-client");
    impl_->connection = qpc::qpc_connection_create_mach_service(impl_->name.c_str(), impl_->queue, 0);
    if (impl_->connection) {
        // Replies return through the synchronous send, so events delivered here are ignored.
        qpc::qpc_connection_set_event_handler(impl_->connection, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(impl_->connection);
    }
}

AXIPCClient::~AXIPCClient() {
    if (impl_->connection) qpc::qpc_connection_cancel(impl_->connection);
}

// Blocks the calling thread until the send returns. A missing connection, a failed reply or an
// unconvertible payload comes back as an error; a reply without a payload is still a success.
Result<AXIPCMessage> AXIPCClient::sendMessage(const AXIPCMessage& request) {
    if (!impl_->connection) return Error("kestros.accessibility", 2, "no connection to " + impl_->name);
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_int64(m, "key", request.key);
    qpc::qpc_dictionary_set_value(m, "payload", qpc::fromPlist(request.payload));
    auto reply = detail::replyOrError(qpc::qpc_connection_send_message_with_reply_sync(impl_->connection, m), impl_->name);
    if (!reply) return reply.error();
    AXIPCMessage out;
    out.key = qpc::qpc_dictionary_get_int64(*reply, "key");
    if (auto payload = qpc::qpc_dictionary_get_value(*reply, "payload")) {
        auto converted = qpc::toPlist(payload);
        if (!converted) return converted.error();
        out.payload = *converted;
    }
    return out;
}

}  // namespace kestros::accessibility
