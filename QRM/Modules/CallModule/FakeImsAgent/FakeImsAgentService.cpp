/*
 * Runs two QPC listeners on one serial queue, one for clients and one for control commands. Client
 * messages go to onRequest, which records them and may answer with played events; control messages
 * go to onControl, which calls the same play methods and then replies. Played events funnel
 * through play and sendRaw to the clients listed at that moment. The mutex guards the client list,
 * the recorded requests, the settings and the call counter, because public methods may be called
 * off the queue; sends and cancels are made after it is released.
 */
#include "QRM/Modules/CallModule/FakeImsAgent/FakeImsAgentService.h"

#include <algorithm>

#include "kestros/notify/Notify.h"

using namespace kestros::qpc;

std::shared_ptr<FakeImsAgentService> FakeImsAgentService::start(const std::string& serviceName,
                                                                const std::string& controlName) {
    // The constructor is private, out of make_shared's reach, and a shared_ptr must own the object
    // before onClient can use weak_from_this.
    std::shared_ptr<FakeImsAgentService> s(new FakeImsAgentService);
    s->serviceName_ = serviceName;
    s->queue_ = kestros::dispatch::Queue::createSerial("FakeImsAgent");
    // The service owns the listeners and they keep these handlers, so a strong capture would be a
    // cycle that keeps the service alive for good.
    std::weak_ptr<FakeImsAgentService> weak = s;
    s->listener_ = qpc_connection_create_mach_service(serviceName.c_str(), s->queue_, QPC_CONNECTION_MACH_SERVICE_LISTENER);
    s->controlListener_ =
        qpc_connection_create_mach_service(controlName.c_str(), s->queue_, QPC_CONNECTION_MACH_SERVICE_LISTENER);
    // Both names are needed: if one listener cannot be made, the half-built service is dropped
    // here and its destructor cancels the other.
    if (!s->listener_ || !s->controlListener_) return nullptr;
    qpc_connection_set_event_handler(s->listener_, [weak](const qpc_object_t& e) {
        auto self = weak.lock();
        if (self && qpc_get_type(e) == QPC_TYPE_CONNECTION) self->onClient(e);
    });
    qpc_connection_set_event_handler(s->controlListener_, [weak](const qpc_object_t& e) {
        auto self = weak.lock();
        if (!self || qpc_get_type(e) != QPC_TYPE_CONNECTION) return;
        // Control peers are not put in clients_, so played events do not reach them, and kRestart
        // does not cut the connection its own reply goes out on.
        qpc_connection_set_event_handler(e, [weak](const qpc_object_t& m) {
            if (auto self2 = weak.lock(); self2 && qpc_get_type(m) == QPC_TYPE_DICTIONARY) self2->onControl(m);
        });
        qpc_connection_resume(e);
    });
    qpc_connection_resume(s->listener_);
    qpc_connection_resume(s->controlListener_);
    // Clients that lost an earlier agent reconnect on this.
    kestros::notify::notify_post(serviceName.c_str());
    return s;
}

FakeImsAgentService::~FakeImsAgentService() { stop(); }

// Takes the connections out under the lock and cancels them outside it. A second call, such as the
// destructor's after an explicit stop, finds an empty list and null listeners and cancels nothing.
void FakeImsAgentService::stop() {
    std::vector<qpc_connection_t> all;
    {
        std::lock_guard lock(mutex_);
        all = std::exchange(clients_, {});
        if (listener_) all.push_back(std::exchange(listener_, nullptr));
        if (controlListener_) all.push_back(std::exchange(controlListener_, nullptr));
    }
    for (auto& c : all) qpc_connection_cancel(c);
}

std::vector<qpc_object_t> FakeImsAgentService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeImsAgentService::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void FakeImsAgentService::onClient(const qpc_connection_t& peer) {
    std::weak_ptr<FakeImsAgentService> weak = weak_from_this();
    std::weak_ptr<Object> weakPeer = peer;
    qpc_connection_set_event_handler(peer, [weak, weakPeer](const qpc_object_t& m) {
        auto self = weak.lock();
        if (!self) return;
        if (qpc_get_type(m) == QPC_TYPE_DICTIONARY) {
            self->onRequest(m);
            return;
        }
        // Whatever is not a dictionary is taken as the end of this peer. One that stop or restart
        // has already taken out is simply not found.
        auto p = weakPeer.lock();
        std::lock_guard lock(self->mutex_);
        std::erase(self->clients_, p);
    });
    // Listed before it is resumed: its first request (the registration) is answered with the
    // ready event, which goes to the listed clients only.
    {
        std::lock_guard lock(mutex_);
        clients_.push_back(peer);
    }
    qpc_connection_resume(peer);
}

void FakeImsAgentService::play(int64_t event, const qpc_object_t& dict) {
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_string(m, "request", "kEvent");
    qpc_dictionary_set_int64(m, "kEventKey", event);
    if (dict) qpc_dictionary_set_value(m, "kEventDictKey", dict);
    sendRaw(m);
}

// Works on a copy of the list, so the peers' handlers, which take the same mutex, are not held up
// while messages go out.
void FakeImsAgentService::sendRaw(const qpc_object_t& m) {
    std::vector<qpc_connection_t> clients;
    {
        std::lock_guard lock(mutex_);
        clients = clients_;
    }
    for (auto& c : clients) qpc_connection_send_message(c, m);
}

void FakeImsAgentService::sendRawWithReply(const qpc_object_t& m, std::function<void(const qpc_object_t&)> onReply) {
    std::vector<qpc_connection_t> clients;
    {
        std::lock_guard lock(mutex_);
        clients = clients_;
    }
    for (auto& c : clients) qpc_connection_send_message_with_reply(c, m, nullptr, onReply);
}

// An empty reason or uuid is left out, not sent as an empty string: a client can then tell a call
// that ended without a reason from one with a reason it does not know.
void FakeImsAgentService::playStatus(int64_t callId, const std::string& status, const std::string& reason,
                                     const std::string& uuid) {
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, "kCallId", callId);
    qpc_dictionary_set_string(d, "kCallStatus", status.c_str());
    if (!reason.empty()) qpc_dictionary_set_string(d, "kCallDisconnectionReasonKey", reason.c_str());
    if (!uuid.empty()) qpc_dictionary_set_string(d, "kCallUuid", uuid.c_str());
    play(5, d);
}

int64_t FakeImsAgentService::playIncoming(const std::string& number, const std::string& name) {
    int64_t id;
    {
        std::lock_guard lock(mutex_);
        // Incoming and started calls draw from one counter, so their ids do not collide: an
        // incoming call after two started ones gets 3.
        id = nextCallId_++;
    }
    auto d = qpc_dictionary_create();
    qpc_dictionary_set_int64(d, "kCallId", id);
    qpc_dictionary_set_string(d, "kCallStatus", "kCallStatusIncoming");
    if (!number.empty()) qpc_dictionary_set_string(d, "kIncomingCallerId", number.c_str());
    if (!name.empty()) qpc_dictionary_set_string(d, "kIncomingCallerName", name.c_str());
    play(5, d);
    return id;
}

void FakeImsAgentService::interruptClients() {
    std::vector<qpc_connection_t> clients;
    {
        std::lock_guard lock(mutex_);
        clients = std::exchange(clients_, {});
    }
    for (auto& cl : clients) qpc_connection_cancel(cl);
}

void FakeImsAgentService::restart() {
    std::vector<qpc_connection_t> clients;
    {
        std::lock_guard lock(mutex_);
        clients = std::exchange(clients_, {});
    }
    for (auto& cl : clients) qpc_connection_cancel(cl);
    // Posted last, so a client that acts on the notice finds its old connection already cancelled.
    kestros::notify::notify_post(serviceName_.c_str());
}

void FakeImsAgentService::onRequest(const qpc_object_t& message) {
    const char* name = qpc_dictionary_get_string(message, "request");
    std::string request = name ? name : "";
    bool progress;
    std::string endReason;
    int64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(message);
        progress = autoProgress_;
        endReason = endReason_;
        // The id is taken even with automatic progress off: the first started call is still 1, and
        // a script can drive it with kStatus.
        if (request == "kCallStart") id = nextCallId_++;
    }
    // Handled ahead of the progress check, so a client can register while automatic progress is
    // off. The ready event goes to every listed client, not just the one registering.
    if (request == "kRegistration") {
        if (auto reply = qpc_dictionary_create_reply(message))
            qpc_connection_send_message(qpc_dictionary_get_remote_connection(message), reply);
        play(1, nullptr);  // ready
        return;
    }
    if (!progress) return;
    if (request == "kCallStart") {
        auto options = qpc_dictionary_get_dictionary(message, "kCallOptions");
        // The client's uuid is echoed with Dialing alone. That ties the new id to the client's
        // call; the later statuses name the id only.
        const char* uuid = options ? qpc_dictionary_get_string(options, "kCallUuid") : nullptr;
        playStatus(id, "kCallStatusDialing", {}, uuid ? uuid : "");
        playStatus(id, "kCallStatusRinging");
        playStatus(id, "kCallStatusActive");
    } else if (request == "kCallAnswer") {
        playStatus(qpc_dictionary_get_int64(message, "kCallIdentifier"), "kCallStatusActive");
    } else if (request == "kCallEnd") {
        playStatus(qpc_dictionary_get_int64(message, "kCallIdentifier"), "kCallStatusDisconnected", endReason);
    } else if (request == "kCallDeactivate") {
        playStatus(qpc_dictionary_get_int64(message, "kCallIdentifier"), "kCallStatusInactive");
    } else if (request == "kCallActivate") {
        playStatus(qpc_dictionary_get_int64(message, "kCallIdentifier"), "kCallStatusActive");
    } else if (request == "kSetPreferredMediaStack") {
        // The switch is done at once: the calls move to the stack asked for.
        auto info = qpc_dictionary_get_dictionary(message, "kSetPreferredMediaStackInfo");
        const char* stack = info ? qpc_dictionary_get_string(info, "kPreferredMediaStackKey") : nullptr;
        auto d = qpc_dictionary_create();
        if (stack) qpc_dictionary_set_string(d, "kPreferredMediaStackKey", stack);
        play(19, d);
    }
}

void FakeImsAgentService::onControl(const qpc_object_t& message) {
    const char* c = qpc_dictionary_get_string(message, "kCommand");
    std::string command = c ? c : "";
    auto reply = qpc_dictionary_create_reply(message);
    // A message that expects no reply gives no reply object; a plain dictionary lets the branches
    // below fill it in without checks.
    if (!reply) reply = qpc_dictionary_create();
    qpc_dictionary_set_bool(reply, "kOk", true);
    auto text = [&](const char* key) {
        const char* s = qpc_dictionary_get_string(message, key);
        return std::string(s ? s : "");
    };
    if (command == "kRequests") {
        auto list = qpc_array_create();
        for (const auto& r : requests()) qpc_array_append_value(list, r);
        qpc_dictionary_set_value(reply, "kRequests", list);
    } else if (command == "kIncoming") {
        qpc_dictionary_set_int64(reply, "kCallId", playIncoming(text("kNumber"), text("kName")));
    } else if (command == "kStatus") {
        playStatus(qpc_dictionary_get_int64(message, "kCallId"), text("kStatus"), text("kReason"));
    } else if (command == "kPlay") {
        play(qpc_dictionary_get_int64(message, "kEvent"), qpc_dictionary_get_dictionary(message, "kDict"));
    } else if (command == "kAutoProgress") {
        std::lock_guard lock(mutex_);
        autoProgress_ = qpc_dictionary_get_bool(message, "kValue");
    } else if (command == "kEndReason") {
        std::lock_guard lock(mutex_);
        endReason_ = text("kValue");
    } else if (command == "kRestart") {
        restart();
    } else {
        qpc_dictionary_set_bool(reply, "kOk", false);
        qpc_dictionary_set_string(reply, "kError", ("unknown command: " + command).c_str());
    }
    if (auto conn = qpc_dictionary_get_remote_connection(message)) qpc_connection_send_message(conn, reply);
}
