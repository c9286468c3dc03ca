#pragma once

// A client of a real process's qpc service, as another program would be: it keeps every event
// the service sends, in order, and every wait on it is bounded. Events arrive on the
// connection's own queue; the accessors are safe from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"

namespace kestros::testing {

class RecordingClient {
public:
    // Only a hung program reaches it.
    static constexpr std::chrono::milliseconds kWait{20000};
    using Match = std::function<bool(const qpc::qpc_object_t&)>;

    explicit RecordingClient(const std::string& service, std::chrono::milliseconds wait = kWait);
    // Cancels, then waits (bounded) until the connection has said it is closed.
    ~RecordingClient();
    RecordingClient(const RecordingClient&) = delete;
    RecordingClient& operator=(const RecordingClient&) = delete;

    // A dictionary with "kRequest" set to name.
    static qpc::qpc_object_t request(const char* name);
    // True for a dictionary event numbered event whose "kNotificationDict" holds key.
    static bool isNotification(const qpc::qpc_object_t& e, int64_t event, const char* key);

    void send(const qpc::qpc_object_t& message);
    qpc::qpc_object_t sendSync(const qpc::qpc_object_t& message);
    // Registers for the event and pings after it: the registration was handled once this returns.
    void registerFor(int64_t event);

    // What the service has sent so far, the connection's errors included.
    std::vector<qpc::qpc_object_t> events() const;
    size_t count(const Match& match) const;
    // The first event that matches, waiting up to the client's bound; null when none came.
    qpc::qpc_object_t waitFor(const Match& match) const;
    // The first notification event numbered event whose dictionary holds key.
    qpc::qpc_object_t waitForEvent(int64_t event, const char* key) const;

    const qpc::qpc_object_t& connection() const { return connection_; }

private:
    struct State;
    // Shared with the event handler, so an event after a timed-out close finds live state.
    std::shared_ptr<State> state_;
    std::chrono::milliseconds wait_;
    qpc::qpc_object_t connection_;
};

}  // namespace kestros::testing
