// A client process of the daemon's service for the process tests: it starts one connection to
// 127.0.0.1:8080 (request 6) and prints the first path update (2100) it is sent, then answers it;
// an unsatisfied path also prints its reason code and text. With the argument "deferred" the
// connection is a conditional one whose window opens in an hour.
// Exit status 0 when an update came within the time-out, 1 otherwise.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kestros/qpc/Api.h"

using namespace kestros::qpc;

int main(int argc, char** argv) {
    const bool deferred = argc > 1 && std::strcmp(argv[1], "deferred") == 0;
    struct Pending {
        std::mutex m;
        std::condition_variable cv;
        qpc_object_t update;
    };
    auto pending = std::make_shared<Pending>();
    auto connection = qpc_connection_create_mach_service("com.quillon.meshold", nullptr, 0);
    if (!connection) return 1;
    qpc_connection_set_event_handler(connection, [pending, connection](qpc_object_t event) {
        if (qpc_get_type(event) != QPC_TYPE_DICTIONARY || qpc_dictionary_get_uint64(event, "type") != 2100) return;
        if (auto reply = qpc_dictionary_create_reply(event)) qpc_connection_send_message(connection, reply);
        std::lock_guard l(pending->m);
        if (!pending->update) pending->update = event;
        pending->cv.notify_all();
    });
    qpc_connection_resume(connection);

    auto endpoint = qpc_dictionary_create();
    qpc_dictionary_set_int64(endpoint, "type", 2);
    qpc_dictionary_set_string(endpoint, "hostname", "127.0.0.1");
    qpc_dictionary_set_uint64(endpoint, "port", 8080);
    auto start = qpc_dictionary_create();
    qpc_dictionary_set_uint64(start, "type", 6);
    qpc_dictionary_set_uint64(start, "endpoint_id", 1);
    qpc_dictionary_set_value(start, "network_endpoint", endpoint);
    auto parameters = qpc_dictionary_create();
    if (deferred) {
        // Wall-clock dispatch times are the negated nanoseconds since 1970.
        const auto hour = std::chrono::hours(1);
        const auto opens = std::chrono::duration_cast<std::chrono::nanoseconds>(
            (std::chrono::system_clock::now() + hour).time_since_epoch());
        qpc_dictionary_set_bool(parameters, "conditional", true);
        qpc_dictionary_set_uint64(parameters, "start_time", uint64_t(-opens.count()));
        qpc_dictionary_set_uint64(parameters, "duration", uint64_t(std::chrono::nanoseconds(hour).count()));
    }
    qpc_dictionary_set_value(start, "parameters", parameters);
    qpc_connection_send_message_with_reply(connection, start, nullptr, [](qpc_object_t) {});

    std::unique_lock l(pending->m);
    if (!pending->cv.wait_for(l, std::chrono::seconds(20), [&] { return pending->update != nullptr; })) return 1;
    auto path = qpc_dictionary_get_dictionary(pending->update, "path_result");
    std::printf("endpoint_id %llu status %lld interface %llu\n",
                (unsigned long long)qpc_dictionary_get_uint64(pending->update, "endpoint_id"),
                (long long)qpc_dictionary_get_int64(path, "status"),
                (unsigned long long)qpc_dictionary_get_uint64(path, "interface_index"));
    if (qpc_dictionary_get_int64(path, "status") != 1) {
        const char* reason = qpc_dictionary_get_string(path, "reason_description");
        std::printf("reason %llu %s\n", (unsigned long long)qpc_dictionary_get_uint64(path, "reason"),
                    reason ? reason : "?");
    }
    std::fflush(stdout);
    l.unlock();
    qpc_connection_cancel(connection);
    return 0;
}
