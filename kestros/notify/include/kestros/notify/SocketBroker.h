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
// The hot operations also have a compact form (see CompactDatagram below): a "post" without a
// payload, the broker's "posted" without a payload to a client that asked for it ("compact": true
// in its "register" requests), and the plain success reply to a compact post. Either side takes
// both forms of these; everything else is a property list.
// Direct delivery (see DirectDelivery.h): {"op": "delivery"} is answered with this connection's
// delivery socket and the version table (two descriptors); {"op": "observers", "name": n} with
// {"version": n, "direct": bool, "observers": [key, ...]} and the observers' delivery sockets in
// that order. A post goes to those sockets, not to the broker, unless "direct" is false (an
// observer without a delivery socket, too many observers, or a name the launcher watches for a
// launch event, which it acts on before it answers the post); the broker's own posts and pushes
// keep the connection.
// "cancel", and any request with seq 0, gets no reply. "restoreState" (seq 0) sets a state unless
// someone set it since the broker started. Registrations live as long as the connection; states
// live in the broker, whoever set them.
//
// A lost connection (the launcher ended or was killed) is made again, 50 ms after the loss and
// then at pauses doubling up to 1 s, with one log line at the loss and one at reconnection. This
// side keeps its registrations (their ids stay valid) and the last state it set per name, and
// gives them to the broker when it is back (registrations first, then each state with
// "restoreState"). Meanwhile registerName holds a new registration for then; post, getState and
// setState fail with Unavailable. Lost: posts made while the broker was away, and the states of
// processes that have ended since they set them.
//
// Post callbacks run on the thread that read the post: the delivery thread for posts of other
// clients, the connection's reader thread for the broker's own; with them the dispatch handlers
// of notifications whose queue is idle. Both threads are named "kestros.notifyc". From the reader
// thread post and setState go out without waiting for their answer (seq 0); register and
// getState read their answer on that same thread. The delivery socket is asked for at the first
// registration or post, so that connecting waits for nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestros/notify/Broker.h"

namespace kestros::notify {

inline constexpr size_t kMaxBrokerDatagram = 64 * 1024;

// A datagram of a fixed layout for the operations every post takes, so that neither side
// builds or parses a property list for them: "\0KN", the op, a little-endian uint64 (the
// sequence number of a post or reply, the registration id of a posted) and, for a post, the
// name (the rest of the datagram). A property list never begins with a NUL byte. A posted may
// carry its poster's process id where a post has its name: 4 bytes, little-endian, followed by
// the poster's start time as the broker read it (8 bytes, little-endian) when it knows it. A
// posted of the pid alone, as an older broker sends it, still names the poster (start unknown).
struct CompactDatagram {
    enum class Op : uint8_t { Post = 'p', Posted = 'd', Replied = 'k' };
    static constexpr size_t kHeader = 12;

    Op op;
    uint64_t number;
    std::string_view name;  // into the decoded bytes

    static constexpr size_t kPosterBytes = 4;
    static constexpr size_t kPosterStartTimeBytes = 8;
    // The largest posted.
    static constexpr size_t kMaxPosted = kHeader + kPosterBytes + kPosterStartTimeBytes;

    // The bytes written to `out`, 0 when they do not fit.
    static size_t encode(Op op, uint64_t number, std::string_view name, std::span<uint8_t> out);
    // A posted for a registration with the process id of the post's poster (0: unknown, left out)
    // and its start time (0: unknown, left out).
    static size_t encodePosted(uint64_t registration, int32_t poster, std::span<uint8_t> out);
    static size_t encodePosted(uint64_t registration, int32_t poster, uint64_t posterStartTime, std::span<uint8_t> out);
    // The poster of a posted; 0 when it carries none.
    int32_t poster() const;
    // Its start time; 0 when the posted carries none.
    uint64_t posterStartTime() const;
    // nullopt for anything else than a well-formed compact datagram (the caller then reads a
    // property list).
    static std::optional<CompactDatagram> decode(std::span<const uint8_t> bytes);
};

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

    // False while the connection is lost: calls that need an answer then fail with Unavailable.
    bool connected() const;

    struct Impl;
    explicit SocketBroker(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
};

// Installs a SocketBroker as the process's broker (setBroker) when the system broker answers and
// returns true; else leaves the current broker in place and returns false.
bool connectToSystemBroker();

}  // namespace kestros::notify
