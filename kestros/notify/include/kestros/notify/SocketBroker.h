#pragma once

// The client of the system's named-notification broker, which the launcher hosts on the
// SOCK_SEQPACKET socket "\0k.<root-id>.notifyd" (abstract namespace).
//
// Wire: one binary property-list dictionary per datagram, at most kMaxBrokerDatagram bytes.
//   request  {"op": "register"|"cancel"|"post"|"getState"|"setState", "seq": n,
//             "name": string, "id": registration id, "state": uint64, "payload": any}
//   reply    {"seq": n, "ok": true [, "id": n] [, "state": n]}
//            {"seq": n, "ok": false, "code": BrokerError, "message": string}
//   push     {"op": "posted", "id": registration id [, "payload": any]}  (once per post of a
//            registered name, with the post's payload if it had one)
// "cancel", and any request with seq 0, gets no reply. Registrations live as long as the connection; states live in the
// broker, whoever set them.
//
// Post callbacks run on the connection's reader thread, and with them the dispatch handlers of
// notifications whose queue is idle. From there post and setState go out without waiting for
// their answer (seq 0); register and getState read their answer on that same thread.

#include <memory>
#include <string>

#include "kestros/notify/Broker.h"

namespace kestros::notify {

inline constexpr size_t kMaxBrokerDatagram = 64 * 1024;

// "\0k.<root-id>.notifyd", with the leading NUL.
std::string systemBrokerAddress();

class SocketBroker final : public Broker {
public:
    // Connects to a broker socket; fails (Unavailable) when nobody listens there.
    static Result<std::shared_ptr<SocketBroker>> connect(const std::string& address = systemBrokerAddress());
    ~SocketBroker() override;

    Result<RegistrationId> registerName(const std::string& name, PostCallback onPost) override;
    Status cancel(RegistrationId id) override;
    Status post(const std::string& name) override;
    Status postWithPayload(const std::string& name, const plist::Value& payload) override;
    Result<uint64_t> getState(const std::string& name) override;
    Status setState(const std::string& name, uint64_t state) override;

    // False once the broker closed the connection (every call then fails with Unavailable).
    bool connected() const;

    struct Impl;
    explicit SocketBroker(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Installs a SocketBroker as the process's broker (setBroker) when the system broker answers and
// returns true; else leaves the current broker in place and returns false.
bool connectToSystemBroker();

}  // namespace kestros::notify
