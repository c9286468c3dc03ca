// A tiny QPC server for the end-to-end tests: serves one named service and answers each request
// with who it is, who asked and what was sent, but only to peers entitled to
// "com.quillon.echo.allowed" (others get {"error": 13}). A request with "hold": true is kept
// without an answer, so that a test can see what happens to a pending reply when the server dies.
//
//   EchoService SERVICE
//
// The tests also link this file (KESTROS_ECHO_SERVICE_NO_MAIN) to run the same server in process.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "kestros/dispatch/Scheduler.h"
#include "kestros/qpc/Api.h"

namespace kestros::qpc::echo {

inline constexpr const char* kEntitlement = "com.quillon.echo.allowed";
inline constexpr int64_t kNotEntitled = 13;  // EACCES

namespace {

bool entitled(const qpc_connection_t& peer) {
    auto v = qpc_connection_copy_entitlement_value(peer, kEntitlement);
    return qpc_get_type(v) == QPC_TYPE_BOOL && qpc_bool_get_value(v);
}

// Held requests of one peer; dropped with the peer.
struct Peer {
    std::mutex m;
    std::vector<qpc_object_t> held;
};

void handle(const qpc_connection_t& peer, Peer& state, const qpc_object_t& message) {
    auto reply = qpc_dictionary_create_reply(message);
    if (!reply) return;  // one-way messages ask for nothing
    if (!entitled(peer)) {
        qpc_dictionary_set_int64(reply, "error", kNotEntitled);
        qpc_connection_send_message(peer, reply);
        return;
    }
    int64_t held;
    {
        std::lock_guard l(state.m);
        if (qpc_dictionary_get_bool(message, "hold")) {
            state.held.push_back(message);
            return;
        }
        held = int64_t(state.held.size());
    }
    qpc_dictionary_set_int64(reply, "pid", ::getpid());
    qpc_dictionary_set_int64(reply, "peerPid", qpc_connection_get_pid(peer));
    qpc_dictionary_set_int64(reply, "held", held);
    if (auto value = qpc_dictionary_get_value(message, "value")) qpc_dictionary_set_value(reply, "echo", qpc_copy(value));
    qpc_connection_send_message(peer, reply);
}

}  // namespace

// Listens on the name and serves every peer; nullptr when the name cannot be served.
qpc_connection_t serve(const char* name) {
    auto listener = qpc_connection_create_mach_service(name, nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener) return nullptr;
    qpc_connection_set_event_handler(listener, [](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        auto state = std::make_shared<Peer>();
        // The handler holds the peer weakly: the library keeps it alive until its invalid event.
        std::weak_ptr<Object> weakPeer = peer;
        qpc_connection_set_event_handler(peer, [state, weakPeer](qpc_object_t event) {
            auto p = weakPeer.lock();
            if (!p) return;
            if (qpc_get_type(event) == QPC_TYPE_ERROR) {
                std::lock_guard l(state->m);
                state->held.clear();
                return;
            }
            handle(p, *state, event);
        });
        qpc_connection_resume(peer);
    });
    qpc_connection_resume(listener);
    return listener;
}

}  // namespace kestros::qpc::echo

#ifndef KESTROS_ECHO_SERVICE_NO_MAIN
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: EchoService SERVICE\n");
        return 2;
    }
    auto listener = kestros::qpc::echo::serve(argv[1]);
    if (!listener) {
        std::fprintf(stderr, "EchoService: cannot serve %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::printf("EchoService: serving %s as pid %d\n", argv[1], int(::getpid()));
    std::fflush(stdout);
    kestros::dispatch::runMainQueueForever();
}
#endif
