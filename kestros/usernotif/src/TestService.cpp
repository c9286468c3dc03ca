/*
 * Plays the shell's side of the notification service inside a test process. The listener hands
 * each new client connection to a handler that records requests, remembers which connection a
 * display came on and acknowledges with the configured result. A test can later answer a shown
 * notice over that remembered connection, or stop the service to cut its clients off. A mutex
 * guards the state shared between the test's threads and the service queue.
 */
#include "kestros/qpc/Convert.h"
#include "kestros/usernotif/Testing.h"

namespace kestros::usernotif::testing {

std::shared_ptr<TestService> TestService::start(int32_t answer) {
    std::shared_ptr<TestService> service(new TestService);
    service->answer_ = answer;
    service->queue_ = dispatch::Queue::createSerial("com.quillon.usernotification.test");
    service->listener_ =
        qpc::qpc_connection_create_mach_service(kServiceName, service->queue_, qpc::QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!service->listener_) return nullptr;
    // The handlers hold the service weakly; a strong reference would form a cycle through the
    // listener it owns and keep the destructor from running.
    std::weak_ptr<TestService> weak = service;
    qpc::qpc_connection_set_event_handler(service->listener_, [weak](qpc::qpc_object_t event) {
        auto self = weak.lock();
        if (self && qpc::qpc_get_type(event) == qpc::QPC_TYPE_CONNECTION) self->onPeer(event);
    });
    qpc::qpc_connection_resume(service->listener_);
    return service;
}

TestService::~TestService() { stop(); }

// Empties the state under the lock and cancels outside it. A second call, such as the destructor's
// after an explicit stop, finds nothing to cancel.
void TestService::stop() {
    qpc::qpc_connection_t listener;
    std::map<uint64_t, qpc::qpc_connection_t> shown;
    {
        std::lock_guard l(m_);
        listener = std::exchange(listener_, nullptr);
        shown = std::exchange(shownOn_, {});
    }
    if (listener) qpc::qpc_connection_cancel(listener);
    // The shell going away leaves its notices without an answer: their clients hear so.
    for (auto& [identifier, peer] : shown) qpc::qpc_connection_cancel(peer);
}

void TestService::setReplies(bool on) {
    std::lock_guard l(m_);
    replies_ = on;
}

std::vector<plist::Value> TestService::requests() const {
    std::lock_guard l(m_);
    return requests_;
}

bool TestService::respond(uint64_t identifier, int64_t response) {
    qpc::qpc_connection_t peer;
    {
        std::lock_guard l(m_);
        auto it = shownOn_.find(identifier);
        if (it == shownOn_.end()) return false;
        peer = it->second;
        // Each shown notice can be answered once: a second call with the same identifier returns
        // false.
        shownOn_.erase(it);
    }
    auto message = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(message, "kRequest", "response");
    qpc::qpc_dictionary_set_uint64(message, "kIdentifier", identifier);
    qpc::qpc_dictionary_set_int64(message, "kResponse", response);
    qpc::qpc_connection_send_message(peer, message);
    return true;
}

void TestService::onPeer(const qpc::qpc_connection_t& peer) {
    std::weak_ptr<TestService> weak = weak_from_this();
    qpc::qpc_connection_set_event_handler(peer, [weak](qpc::qpc_object_t message) {
        auto self = weak.lock();
        if (!self || qpc::qpc_get_type(message) != qpc::QPC_TYPE_DICTIONARY) return;
        bool reply;
        int32_t answer;
        {
            std::lock_guard l(self->m_);
            auto value = qpc::toPlist(message);
            if (value) self->requests_.push_back(*value);
            // Only "display" requests enter the map; others are just recorded. The entry is made
            // before the reply is sent, so a test may call respond as soon as its client has been
            // acknowledged.
            if (value && value->getString("kRequest") == std::string("display"))
                if (auto id = value->getInt("kIdentifier"))
                    self->shownOn_[uint64_t(*id)] = qpc::qpc_dictionary_get_remote_connection(message);
            reply = self->replies_;
            answer = self->answer_;
        }
        auto out = qpc::qpc_dictionary_create_reply(message);
        // With replies off the request is still recorded and the notice can still be answered
        // through respond.
        if (!out || !reply) return;
        qpc::qpc_dictionary_set_int64(out, "kResult", answer);
        qpc::qpc_connection_send_message(qpc::qpc_dictionary_get_remote_connection(message), out);
    });
    qpc::qpc_connection_resume(peer);
}

}  // namespace kestros::usernotif::testing
