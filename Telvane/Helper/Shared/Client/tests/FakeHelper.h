#pragma once

// An in-process stand-in for one helper service: it registers the service name, answers
// check-in with a session port (its own service port) and serves every routine in the exact
// message layout from a small in-memory state, on a thread of its own. Tests can take over the
// answer to any request: send a crafted reply, drop the request (the client sees the helper die
// mid-call) or hold it unanswered (a hung helper).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestros/mach/Port.h"

namespace tvnhelper::testing {

struct Received {
    int32_t id = 0;
    std::vector<uint8_t> bytes;  // the message as received (names are this side's)
    std::vector<uint8_t> ool;    // the out-of-line bytes, when it carried some
};

// A reply the test composes: everything after the header. The fake fills the header in (reply
// port, move-send-once, id + 100 unless `id` is set, the complex bit when `complex`).
struct Reply {
    Reply() = default;
    Reply(std::vector<uint8_t> b, bool c = false, std::optional<int32_t> i = std::nullopt, std::vector<uint8_t> o = {},
          size_t at = 0)
        : body(std::move(b)), complex(c), id(i), ool(std::move(o)), oolAt(at) {}

    std::vector<uint8_t> body;
    bool complex = false;
    std::optional<int32_t> id;
    std::vector<uint8_t> ool;  // for a complex body: copied into a region whose address is patched at `oolAt`
    size_t oolAt = 0;          // offset in the body of the descriptor's address word
};

enum class Action { Default, Reply, Drop, Hold };

class FakeHelper {
public:
    using Responder = std::function<Action(const Received& request, Reply& reply)>;

    explicit FakeHelper(std::string serviceName);
    ~FakeHelper();
    FakeHelper(const FakeHelper&) = delete;
    FakeHelper& operator=(const FakeHelper&) = delete;

    bool registered() const { return port_ != kestros::mach::MACH_PORT_NULL; }
    // Answers every routine after check-in; return Action::Default to let the fake answer.
    void setResponder(Responder responder);
    // Waits (bounded) until n requests other than check-in have arrived.
    bool waitForRequests(size_t n, std::chrono::seconds timeout = std::chrono::seconds(10));
    std::vector<Received> requests() const;
    size_t checkIns() const;
    // Drops the held requests (their callers have given up).
    void releaseHeld();
    // Answers the held requests late, with the default replies.
    void answerHeld();
    // The helper process goes away: its port is destroyed, so every session to it dies.
    void die();

    // State of the default answers.
    std::map<std::string, std::string> tokens;                 // "" for the unnamed token
    std::map<std::string, std::vector<uint8_t>> preferences;  // applicationId + "|" + key
    std::vector<uint8_t> dmValue;                              // the payload of every DM value
    std::string countryCode = "us";

    static std::vector<uint8_t> errorBody(int32_t code);

private:
    void serve();
    void handle(kestros::mach::mach_msg_header_t* message);
    void answerDefault(const Received& request, Reply& reply);
    void send(kestros::mach::mach_msg_header_t* request, const Reply& reply);
    void stop(int32_t id);

    const std::string serviceName_;
    kestros::mach::mach_port_t port_ = kestros::mach::MACH_PORT_NULL;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Responder responder_;
    std::vector<Received> requests_;
    size_t checkIns_ = 0;
    std::vector<std::vector<uint8_t>> held_;
    std::vector<kestros::mach::mach_port_t> clientPorts_;
    bool stopped_ = false;
};

}  // namespace tvnhelper::testing
