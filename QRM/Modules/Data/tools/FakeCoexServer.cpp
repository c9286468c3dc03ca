/*
 * Stands in for a coexistence service: it accepts clients, records the messages they send and
 * pushes link type notifications to those that have registered. A client counts as registered once
 * it has sent message id 1; being connected is not enough. An optional second service lets another
 * process trigger notifications, fetch the recorded messages or drop the clients. Handlers run on
 * one serial queue, while mutex_ guards the peer, registration and message lists so that other
 * threads can use the public methods. Sends and cancels are made after the lock is released.
 */
#include "QRM/Modules/Data/tools/FakeCoexServer.h"

#include <algorithm>
#include <cstdio>

using namespace kestros::qpc;

// Returns null if either listener cannot be created. When the control listener fails, the main one
// is already running; dropping s runs the destructor, which cancels it through stop().
std::shared_ptr<FakeCoexServer> FakeCoexServer::start(const std::string& name, const std::string& controlName) {
    std::shared_ptr<FakeCoexServer> s(new FakeCoexServer());
    s->queue_ = kestros::dispatch::Queue::createSerial("fake.coex");
    s->listener_ = qpc_connection_create_mach_service(name.c_str(), s->queue_, QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!s->listener_) return nullptr;
    // The handlers hold the server weakly. A strong reference would form a cycle through the
    // stored listener, and the destructor would never run.
    std::weak_ptr<FakeCoexServer> weak = s;
    qpc_connection_set_event_handler(s->listener_, [weak](qpc_object_t event) {
        auto self = weak.lock();
        if (self && qpc_get_type(event) == Type::Connection) self->accept(event);
    });
    qpc_connection_resume(s->listener_);
    if (!controlName.empty()) {
        s->control_ = qpc_connection_create_mach_service(controlName.c_str(), s->queue_, QPC_CONNECTION_MACH_SERVICE_LISTENER);
        if (!s->control_) return nullptr;
        qpc_connection_set_event_handler(s->control_, [weak](qpc_object_t event) {
            if (qpc_get_type(event) != Type::Connection) return;
            // Control connections are not added to peers_, so a kDrop command leaves the sender's
            // own connection up and its reply can still be sent.
            qpc_connection_set_event_handler(event, [weak](qpc_object_t m) {
                auto self = weak.lock();
                if (self && qpc_get_type(m) == Type::Dictionary) self->handleControl(m);
            });
            qpc_connection_resume(event);
        });
        qpc_connection_resume(s->control_);
    }
    return s;
}

FakeCoexServer::~FakeCoexServer() { stop(); }

// May be called again, as the destructor does: the second time the lists are empty and the
// listeners null. Recorded messages are kept, so received() still works afterwards.
void FakeCoexServer::stop() {
    std::vector<qpc_connection_t> peers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The lists are emptied under the lock but cancelled outside it, because a peer's handler
        // takes the same mutex when its connection ends.
        peers.swap(peers_);
        registered_.clear();
    }
    for (auto& p : peers) qpc_connection_cancel(p);
    if (listener_) qpc_connection_cancel(listener_);
    if (control_) qpc_connection_cancel(control_);
    listener_ = nullptr;
    control_ = nullptr;
}

void FakeCoexServer::accept(const qpc_connection_t& peer) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // This is the strong reference that keeps the peer alive, since its handler holds it
        // weakly.
        peers_.push_back(peer);
    }
    std::weak_ptr<FakeCoexServer> weak = weak_from_this();
    // Weak: the connection keeps its handler, which must not keep the connection.
    std::weak_ptr<kestros::qpc::Object> weakPeer = peer;
    qpc_connection_set_event_handler(peer, [weak, weakPeer](qpc_object_t event) {
        auto self = weak.lock();
        auto peer = weakPeer.lock();
        // Either one may be gone by the time an event is delivered, for example a peer that
        // dropClients() has already removed.
        if (!self || !peer) return;
        if (qpc_get_type(event) == Type::Dictionary) {
            self->handle(peer, event);
        } else {
            std::lock_guard<std::mutex> lock(self->mutex_);
            // Any event that is not a dictionary is taken as the end of the connection. Erasing a
            // peer that is no longer listed does nothing.
            std::erase(self->registered_, peer);
            std::erase(self->peers_, peer);
        }
    });
    qpc_connection_resume(peer);
}

void FakeCoexServer::handle(const qpc_connection_t& peer, const qpc_object_t& message) {
    std::printf("fake-coex: received %s\n", qpc_copy_description(message).c_str());
    std::fflush(stdout);
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(message);
    // A client that sends id 1 twice is registered once and so gets one copy of each notification,
    // though both messages are recorded.
    if (qpc_dictionary_get_uint64(message, "kMessageId") == 1 &&
        std::find(registered_.begin(), registered_.end(), peer) == registered_.end()) {
        registered_.push_back(peer);
    }
}

// Returns a copy, so the caller can walk the list while new messages are being added.
std::vector<qpc_object_t> FakeCoexServer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<uint64_t> FakeCoexServer::receivedIds() const {
    std::vector<uint64_t> ids;
    // Goes through received(), which takes the lock itself; holding mutex_ here as well would
    // deadlock.
    for (const auto& m : received()) ids.push_back(qpc_dictionary_get_uint64(m, "kMessageId"));
    return ids;
}

size_t FakeCoexServer::clientCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registered_.size();
}

// An entry is ordered as application type, link type, reason code: {1, 2, 3} is sent as type 1,
// link 2, reason 3. An empty vector still sends a notification, with an empty list.
void FakeCoexServer::notify(const std::vector<Entry>& entries) {
    qpc_object_t list = qpc_array_create();
    for (const Entry& e : entries) {
        qpc_object_t d = qpc_dictionary_create();
        qpc_dictionary_set_uint64(d, "kCXOApplicationType", e[0]);
        qpc_dictionary_set_uint64(d, "kCXOLinkType", e[1]);
        qpc_dictionary_set_uint64(d, "kCXOLinkTypeChangeReasonCode", e[2]);
        qpc_array_append_value(list, d);
    }
    notifyRaw(list);
}

// Takes the list as it is, so a caller can also send shapes that notify() would not build.
void FakeCoexServer::notifyRaw(const qpc_object_t& list) {
    qpc_object_t args = qpc_dictionary_create();
    qpc_dictionary_set_value(args, "kCXOApplicationTypeList", list);
    qpc_object_t m = qpc_dictionary_create();
    qpc_dictionary_set_uint64(m, "kMessageId", 1300);
    qpc_dictionary_set_value(m, "kMessageArgs", args);
    std::vector<qpc_connection_t> clients;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Works on a snapshot, so clients can register or leave while the message is being sent.
        clients = registered_;
    }
    for (auto& c : clients) qpc_connection_send_message(c, m);
    std::printf("fake-coex: sent 1300 to %zu client(s)\n", clients.size());
    std::fflush(stdout);
}

// The listeners stay up, so clients can connect again, but they must send id 1 anew before they
// get notifications. Recorded messages are kept.
void FakeCoexServer::dropClients() {
    std::vector<qpc_connection_t> peers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        peers.swap(peers_);
        registered_.clear();
    }
    for (auto& p : peers) qpc_connection_cancel(p);
}

void FakeCoexServer::handleControl(const qpc_object_t& message) {
    const char* command = qpc_dictionary_get_string(message, "kCommand");
    // A missing command becomes an empty string, which matches no branch; if a reply is expected,
    // it goes back with nothing added.
    std::string c = command ? command : "";
    qpc_object_t reply = qpc_dictionary_create_reply(message);
    if (c == "kNotify") {
        std::vector<Entry> entries;
        qpc_object_t list = qpc_dictionary_get_array(message, "kEntries");
        for (size_t i = 0; i < qpc_array_get_count(list); ++i) {
            qpc_object_t e = qpc_array_get_value(list, i);
            // Entries that do not have exactly three values are skipped: [[1, 2, 3], [4, 5]]
            // yields one entry.
            if (qpc_array_get_count(e) != 3) continue;
            Entry entry{};
            for (size_t k = 0; k < 3; ++k) {
                qpc_object_t v = qpc_array_get_value(e, k);
                // Accepts signed and unsigned integers from the sender. A negative value wraps, so
                // -1 becomes 18446744073709551615.
                entry[k] = qpc_get_type(v) == Type::UInt64 ? qpc_uint64_get_value(v) : static_cast<uint64_t>(qpc_int64_get_value(v));
            }
            entries.push_back(entry);
        }
        notify(entries);
    } else if (c == "kReceived" && reply) {
        qpc_object_t all = qpc_array_create();
        for (const auto& m : received()) qpc_array_append_value(all, m);
        qpc_dictionary_set_value(reply, "kMessages", all);
    } else if (c == "kDrop") {
        dropClients();
    }
    // Sent after the command has run, so a sender that waits for the reply knows that notify() or
    // dropClients() has returned.
    if (reply) qpc_connection_send_message(qpc_dictionary_get_remote_connection(message), reply);
}
