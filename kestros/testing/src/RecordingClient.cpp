/*
 * Connects to a service as a client and records every event the connection delivers, for a test to
 * count or wait for. The connection's handler appends events on its own queue and wakes waiters,
 * while the test's thread reads them under the same mutex. Events are never removed, so a wait
 * also finds one that came before it.
 */
#include "kestros/testing/RecordingClient.h"

#include <condition_variable>
#include <mutex>

#include "kestros/dispatch/Queue.h"

namespace kestros::testing {

namespace q = kestros::qpc;

// Held by shared_ptr from both the client and the event handler, so an event arriving after the
// client is gone still finds a live mutex and list.
struct RecordingClient::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<q::qpc_object_t> events;
    bool closed = false;
};

RecordingClient::RecordingClient(const std::string& service, std::chrono::milliseconds wait)
    : state_(std::make_shared<State>()), wait_(wait) {
    connection_ = q::qpc_connection_create_mach_service(service.c_str(), dispatch::Queue::createSerial("client"), 0);
    q::qpc_connection_set_event_handler(connection_, [state = state_](q::qpc_object_t event) {
        std::lock_guard lock(state->mutex);
        if (event == QPC_ERROR_CONNECTION_INVALID) state->closed = true;
        state->events.push_back(std::move(event));
        state->changed.notify_all();
    });
    q::qpc_connection_resume(connection_);
}

RecordingClient::~RecordingClient() {
    q::qpc_connection_cancel(connection_);
    std::unique_lock lock(state_->mutex);
    // Cancelling ends with the invalid-connection event, which sets closed. The wait is bounded by
    // wait_, so a connection that never reports it cannot hang the test.
    state_->changed.wait_for(lock, wait_, [&] { return state_->closed; });
}

q::qpc_object_t RecordingClient::request(const char* name) {
    q::qpc_object_t m = q::qpc_dictionary_create();
    q::qpc_dictionary_set_string(m, "kRequest", name);
    return m;
}

bool RecordingClient::isNotification(const q::qpc_object_t& e, int64_t event, const char* key) {
    if (q::qpc_get_type(e) != q::QPC_TYPE_DICTIONARY || q::qpc_dictionary_get_int64(e, "kEvent") != event) return false;
    q::qpc_object_t dict = q::qpc_dictionary_get_value(e, "kNotificationDict");
    // Only the key's presence is tested, not its value.
    return dict && q::qpc_dictionary_get_value(dict, key);
}

void RecordingClient::send(const q::qpc_object_t& message) { q::qpc_connection_send_message(connection_, message); }

q::qpc_object_t RecordingClient::sendSync(const q::qpc_object_t& message) {
    return q::qpc_connection_send_message_with_reply_sync(connection_, message);
}

void RecordingClient::registerFor(int64_t event) {
    q::qpc_object_t m = request("kRegisterNotification");
    q::qpc_dictionary_set_int64(m, "kEvent", event);
    send(m);
    // The registration has no reply of its own. The synchronous ping follows it on the same
    // connection, so with a service that handles messages in order, the registration has been
    // handled once the ping is answered.
    sendSync(request("kPing"));
}

std::vector<q::qpc_object_t> RecordingClient::events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
}

size_t RecordingClient::count(const Match& match) const {
    // The matcher runs with the mutex held, here and in waitFor(), so it must not call back into
    // events(), count() or waitFor() of this client.
    std::lock_guard lock(state_->mutex);
    size_t n = 0;
    for (const auto& e : state_->events)
        if (match(e)) ++n;
    return n;
}

q::qpc_object_t RecordingClient::waitFor(const Match& match) const {
    std::unique_lock lock(state_->mutex);
    q::qpc_object_t found;
    // Each wake-up scans from the beginning and takes the earliest match. After wait_ without one,
    // the result is an empty object.
    state_->changed.wait_for(lock, wait_, [&] {
        for (const auto& e : state_->events)
            if (match(e)) {
                found = e;
                return true;
            }
        return false;
    });
    return found;
}

q::qpc_object_t RecordingClient::waitForEvent(int64_t event, const char* key) const {
    return waitFor([&](const q::qpc_object_t& e) { return isNotification(e, event, key); });
}

}  // namespace kestros::testing
