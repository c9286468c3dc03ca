// A client process of the daemon's service for the process tests: it starts one connection to a
// relay service (request 6), takes the relay client's descriptor (700), writes a greeting into it
// and prints what comes back. Exit status 0 when the whole greeting came back within the time-out.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "kestros/qpc/Api.h"

using namespace kestros::qpc;

namespace {

struct Pending {
    std::mutex m;
    std::condition_variable cv;
    bool answered = false;
    int fd = -1;
};

}  // namespace

int main() {
    auto connection = qpc_connection_create_mach_service("com.quillon.meshold", nullptr, 0);
    if (!connection) return 1;
    qpc_connection_set_event_handler(connection, [connection](qpc_object_t event) {
        // Path updates want an answer; nothing else the daemon sends matters here.
        if (qpc_get_type(event) == QPC_TYPE_DICTIONARY && qpc_dictionary_get_uint64(event, "type") == 2100)
            if (auto reply = qpc_dictionary_create_reply(event)) qpc_connection_send_message(connection, reply);
    });
    qpc_connection_resume(connection);

    auto endpoint = qpc_dictionary_create();
    qpc_dictionary_set_int64(endpoint, "type", 4);
    qpc_dictionary_set_string(endpoint, "relay_service", "com.example.harbour");
    auto start = qpc_dictionary_create();
    qpc_dictionary_set_uint64(start, "type", 6);
    qpc_dictionary_set_uint64(start, "endpoint_id", 1);
    qpc_dictionary_set_value(start, "network_endpoint", endpoint);
    qpc_dictionary_set_value(start, "parameters", qpc_dictionary_create());
    qpc_connection_send_message_with_reply(connection, start, nullptr, [](qpc_object_t) {});

    auto pending = std::make_shared<Pending>();
    auto fetch = qpc_dictionary_create();
    qpc_dictionary_set_uint64(fetch, "type", 700);
    qpc_dictionary_set_uint64(fetch, "endpoint_id", 1);
    qpc_connection_send_message_with_reply(connection, fetch, nullptr, [pending](qpc_object_t reply) {
        std::lock_guard l(pending->m);
        pending->answered = true;
        if (qpc_get_type(reply) == QPC_TYPE_DICTIONARY) pending->fd = qpc_dictionary_dup_fd(reply, "pipenel_fd");
        pending->cv.notify_all();
    });
    int fd;
    {
        std::unique_lock l(pending->m);
        if (!pending->cv.wait_for(l, std::chrono::seconds(20), [&] { return pending->answered; })) return 1;
        fd = pending->fd;
    }
    if (fd < 0) {
        std::fprintf(stderr, "no relay descriptor\n");
        return 1;
    }

    const std::string greeting = "ahoy from the wrist";
    if (write(fd, greeting.data(), greeting.size()) != ssize_t(greeting.size())) return 1;
    std::string echoed;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (echoed.size() < greeting.size() && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        echoed.append(buffer, size_t(n));
    }
    std::printf("echo %s\n", echoed.c_str());
    std::fflush(stdout);
    close(fd);
    qpc_connection_cancel(connection);
    return echoed == greeting ? 0 : 1;
}
