/*
 * Serves process assertions over qpc and contains the client for them. On the serving side an
 * entitled connection may ask for one assertion, made for the pid at its other end and invalidated
 * when the connection ends. The server's state has no lock and relies on the main queue, so
 * starting, stopping and counting belong there too. On the client side each RemoteProcessAssertion
 * owns one connection, and cancelling it is how the assertion is given back.
 */
#include "kestros/scene/ProcessAssertionService.h"

#include <map>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Convert.h"
#include "kestros/scene/ProcessAssertion.h"

namespace kestros::scene {

using namespace kestros::qpc;

namespace {

Error refusal(const std::string& why) { return Error("com.quillon.kestros.scene.process-assertions", 1, why); }

struct Client {
    qpc_connection_t peer;
    ProcessAssertionPtr assertion;
};

// Main queue only.
struct Server {
    qpc_connection_t listener;
    // Keyed by the connection's address, which serves only as an identity. The peer stored in the
    // entry keeps that address from being reused while the entry exists.
    std::map<const Object*, Client> clients;
};

Server& server() {
    static Server* s = new Server;
    return *s;
}

// Only a boolean true counts; a missing value or one of another type is a refusal.
bool entitled(const qpc_connection_t& peer) {
    auto v = qpc_connection_copy_entitlement_value(peer, kProcessAssertionServiceEntitlement);
    return v && qpc_get_type(v) == QPC_TYPE_BOOL && qpc_bool_get_value(v);
}

void dropClient(const Object* key) {
    auto& clients = server().clients;
    auto it = clients.find(key);
    if (it == clients.end()) return;
    // Moved out and erased first, so the table is already up to date when invalidate runs the
    // change observer. A second call for the same key finds no entry and returns.
    auto assertion = std::move(it->second.assertion);
    clients.erase(it);
    if (assertion) {
        KESTROS_LOG(log::kInfo, "process assertions: giving back \"{}\" of pid {}", assertion->name(), assertion->pid());
        assertion->invalidate();
    }
}

void handle(const qpc_connection_t& peer, const qpc_object_t& message) {
    const Object* key = peer.get();
    // Any error event is taken as the end of the connection.
    if (qpc_get_type(message) == QPC_TYPE_ERROR) return dropClient(key);
    auto reply = qpc_dictionary_create_reply(message);
    // Logs the refusal even when the message expects no reply; then nothing is sent.
    auto answerError = [&](const std::string& text) {
        KESTROS_LOG(log::kNotice, "process assertions: dropping a request of pid {}: {}", qpc_connection_get_pid(peer), text);
        if (!reply) return;
        qpc_dictionary_set_string(reply, "error", text.c_str());
        qpc_connection_send_message(peer, reply);
    };
    auto value = toPlist(message);
    if (!value) return answerError("unreadable request");
    auto request = processAssertionRequestFromPlist(*value);
    if (!request) return answerError(request.error().localizedDescription());
    auto it = server().clients.find(key);
    // The entry may already have been dropped, for example by stopService, and a message that
    // comes later gets no answer.
    if (it == server().clients.end()) return;
    // Asks whether an assertion was ever made here, not whether it is valid. One whose acquisition
    // failed stays in the entry too, so a connection gets a single try.
    if (it->second.assertion) return answerError("this connection already holds an assertion");
    // Taken from the connection and not from the message, so a client cannot name another process.
    const int32_t pid = qpc_connection_get_pid(peer);
    auto assertion = ProcessAssertion::createForProcess(pid, request->flags, request->reason, request->name);
    // Stored before acquire starts. If the connection ends in between, dropClient can invalidate
    // the assertion, and the pending acquire then fails instead of leaving it held.
    it->second.assertion = assertion;
    KESTROS_LOG(log::kInfo, "process assertions: \"{}\" flags {} reason {} for pid {}", request->name, request->flags,
                request->reason, pid);
    // The answer comes later from the global queue. The weak pointer keeps a waiting acquisition
    // from holding the connection, and no reply is sent if it has gone.
    std::weak_ptr<Object> weakPeer = peer;
    assertion->acquire([weakPeer, reply](bool acquired) {
        auto p = weakPeer.lock();
        if (!p || !reply) return;
        qpc_dictionary_set_bool(reply, "acquired", acquired);
        qpc_connection_send_message(p, reply);
    });
}

void accept(const qpc_connection_t& peer) {
    if (!entitled(peer)) {
        KESTROS_LOG(log::kNotice, "Refusing process assertion client {}: not entitled", qpc_connection_get_pid(peer));
        qpc_connection_cancel(peer);
        return;
    }
    // Must be in the table before the connection is resumed, since handle ignores messages from a
    // peer it does not find.
    server().clients[peer.get()] = Client{peer, nullptr};
    // A strong capture would make the connection own itself through its handler. Once the peer is
    // gone the key alone is enough to drop the client.
    std::weak_ptr<Object> weakPeer = peer;
    const Object* key = peer.get();
    qpc_connection_set_target_queue(peer, dispatch::Queue::main());
    qpc_connection_set_event_handler(peer, [weakPeer, key](qpc_object_t message) {
        auto p = weakPeer.lock();
        if (!p) return dropClient(key);
        handle(p, message);
    });
    qpc_connection_resume(peer);
}

}  // namespace

// Checks each field before it is narrowed or copied. Flags of 4294967295 pass, while -1 and
// 4294967296 are refused, so the cast loses nothing. The reason may be any integer getInt can
// give, and the name must have at least one byte.
Result<ProcessAssertionRequest> processAssertionRequestFromPlist(const plist::Value& message) {
    if (!message.isDictionary()) return refusal("not a dictionary");
    if (message.getString("request") != std::optional<std::string>("acquire")) return refusal("unknown request");
    ProcessAssertionRequest out;
    const auto flags = message.getInt("flags");
    if (!flags || *flags < 0 || *flags > int64_t(UINT32_MAX)) return refusal("flags are not a 32-bit unsigned number");
    out.flags = uint32_t(*flags);
    const auto reason = message.getInt("reason");
    if (!reason) return refusal("no reason");
    out.reason = *reason;
    const auto name = message.getString("name");
    if (!name || name->empty() || name->size() > kMaxProcessAssertionNameBytes) return refusal("no usable name");
    out.name = *name;
    return out;
}

Status ProcessAssertionService::startService(const std::string& name) {
    auto& s = server();
    // Starting again while a listener exists succeeds and changes nothing, even under another
    // name.
    if (s.listener) return {};
    auto listener = qpc_connection_create_mach_service(name.c_str(), dispatch::Queue::main(), QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener) return Error("kestros.scene", 1, "cannot serve " + name);
    qpc_connection_set_event_handler(listener, [](qpc_object_t peer) {
        if (qpc_get_type(peer) == QPC_TYPE_CONNECTION) accept(peer);
    });
    qpc_connection_resume(listener);
    s.listener = listener;
    return {};
}

void ProcessAssertionService::stopService() {
    auto& s = server();
    if (s.listener) qpc_connection_cancel(s.listener);
    s.listener.reset();
    // The keys are collected first because dropClient erases from the map, which would break a
    // loop running over it.
    std::vector<const Object*> keys;
    for (auto& [key, client] : s.clients) keys.push_back(key);
    for (auto* key : keys) {
        // Copied because dropClient erases the entry that holds the peer, which is still needed
        // for the cancel.
        auto peer = s.clients[key].peer;
        dropClient(key);
        if (peer) qpc_connection_cancel(peer);
    }
}

// Counts assertions that are valid now; those still being acquired or refused are left out.
size_t ProcessAssertionService::heldAssertionCount() {
    size_t n = 0;
    for (auto& [key, client] : server().clients) n += client.assertion && client.assertion->isValid();
    return n;
}

// ---- the client ----------------------------------------------------------------------------------

std::shared_ptr<RemoteProcessAssertion> RemoteProcessAssertion::create(uint32_t flags, int64_t reason,
                                                                       const std::string& name,
                                                                       const std::string& serviceName) {
    std::shared_ptr<RemoteProcessAssertion> a(new RemoteProcessAssertion);
    auto c = qpc_connection_create_mach_service(serviceName.c_str(),
                                                dispatch::Queue::createSerial("com.quillon.kestros.scene.process-assertion"), 0);
    if (!c) {
        KESTROS_LOG(log::kNotice, "process assertion \"{}\": no service {}", name, serviceName);
        a->acquired_ = false;
        return a;
    }
    a->connection_ = c;
    // Errors reach the reply below; nothing else comes on this connection.
    qpc_connection_set_event_handler(c, [](qpc_object_t) {});
    qpc_connection_resume(c);
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_string(m, "request", "acquire");
    qpc_dictionary_set_int64(m, "flags", int64_t(flags));
    qpc_dictionary_set_int64(m, "reason", reason);
    qpc_dictionary_set_string(m, "name", name.c_str());
    // Weak, so that an outstanding request does not keep the assertion alive after its owner lets
    // go.
    std::weak_ptr<RemoteProcessAssertion> weak = a;
    qpc_connection_send_message_with_reply(c, m, nullptr, [weak, name](qpc_object_t r) {
        // Anything but a dictionary with a true "acquired" means not held, which covers connection
        // errors and "error" answers alike.
        const bool held = r && qpc_get_type(r) == QPC_TYPE_DICTIONARY && qpc_dictionary_get_bool(r, "acquired");
        if (!held) KESTROS_LOG(log::kNotice, "process assertion \"{}\": the shell does not hold it", name);
        if (auto self = weak.lock()) {
            std::lock_guard l(self->m_);
            self->acquired_ = held;
        }
    });
    return a;
}

RemoteProcessAssertion::~RemoteProcessAssertion() { invalidate(); }

// Takes the connection out under the lock and cancels it after releasing the lock. A second call,
// such as the destructor's, finds none and does nothing.
void RemoteProcessAssertion::invalidate() {
    qpc_connection_t c;
    {
        std::lock_guard l(m_);
        c = std::move(connection_);
        connection_.reset();
    }
    // The shell gives the assertion back when the connection ends.
    if (c) qpc_connection_cancel(c);
}

// Becomes false at once when no connection could be made, and is otherwise set by the reply. It
// tells how the request ended and is not cleared by invalidate.
std::optional<bool> RemoteProcessAssertion::acquired() const {
    std::lock_guard l(m_);
    return acquired_;
}

}  // namespace kestros::scene
