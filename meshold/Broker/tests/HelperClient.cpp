// A client process of the daemon's service for the process tests: it asks for a path watch
// (request 33, endpoint 1) and a network monitor (request 34, endpoint 2) for 127.0.0.1:8080, the
// monitor with a description no path meets and one to probe at the URL given as the argument.
// It prints the first path (3100) and the first monitor result (3200) it is sent, answering each.
// With the argument "proxies" it asks for the path watch alone and prints each proxy entry of the
// first path: its type, host and whether it carries a user name and a password.
// Exit status 0 when both came within the time-out, 1 otherwise.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kestros/qpc/Api.h"

using namespace kestros::qpc;

namespace {

qpc_object_t loopbackEndpoint() {
    auto endpoint = qpc_dictionary_create();
    qpc_dictionary_set_int64(endpoint, "type", 2);
    qpc_dictionary_set_string(endpoint, "hostname", "127.0.0.1");
    qpc_dictionary_set_uint64(endpoint, "port", 8080);
    return endpoint;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 1;
    const bool proxiesOnly = std::strcmp(argv[1], "proxies") == 0;
    struct Pending {
        std::mutex m;
        std::condition_variable cv;
        qpc_object_t path;
        qpc_object_t monitor;
        bool pathStarted = false;
        bool monitorStarted = false;
    };
    auto pending = std::make_shared<Pending>();
    auto connection = qpc_connection_create_mach_service("com.quillon.meshold", nullptr, 0);
    if (!connection) return 1;
    qpc_connection_set_event_handler(connection, [pending, connection](qpc_object_t event) {
        if (qpc_get_type(event) != QPC_TYPE_DICTIONARY) return;
        const uint64_t type = qpc_dictionary_get_uint64(event, "type");
        if (type != 3100 && type != 3200) return;
        if (auto reply = qpc_dictionary_create_reply(event)) qpc_connection_send_message(connection, reply);
        std::lock_guard l(pending->m);
        qpc_object_t& slot = type == 3100 ? pending->path : pending->monitor;
        if (!slot) slot = event;
        pending->cv.notify_all();
    });
    qpc_connection_resume(connection);

    auto watch = qpc_dictionary_create();
    qpc_dictionary_set_uint64(watch, "type", 33);
    qpc_dictionary_set_uint64(watch, "endpoint_id", 1);
    qpc_dictionary_set_value(watch, "network_endpoint", loopbackEndpoint());
    qpc_dictionary_set_value(watch, "parameters", qpc_dictionary_create());
    qpc_connection_send_message_with_reply(connection, watch, nullptr, [pending](qpc_object_t reply) {
        std::lock_guard l(pending->m);
        pending->pathStarted = qpc_dictionary_get_bool(reply, "success");
    });

    if (proxiesOnly) {
        std::unique_lock l(pending->m);
        if (!pending->cv.wait_for(l, std::chrono::seconds(20), [&] { return bool(pending->path); })) return 1;
        auto path = qpc_dictionary_get_dictionary(pending->path, "path_result");
        auto proxies = qpc_dictionary_get_array(path, "proxy_settings");
        for (size_t i = 0; i < qpc_array_get_count(proxies); ++i) {
            auto entry = qpc_array_get_value(proxies, i);
            const char* host = qpc_dictionary_get_string(entry, "proxy_host");
            std::printf("proxy %lld %s user %d password %d\n", (long long)qpc_dictionary_get_int64(entry, "proxy_type"),
                        host ? host : "-", qpc_dictionary_get_value(entry, "proxy_user") ? 1 : 0,
                        qpc_dictionary_get_value(entry, "proxy_password") ? 1 : 0);
        }
        std::fflush(stdout);
        l.unlock();
        qpc_connection_cancel(connection);
        return 0;
    }

    auto unmet = qpc_dictionary_create();
    qpc_dictionary_set_uint64(unmet, "interface_index", 4000);
    auto probed = qpc_dictionary_create();
    qpc_dictionary_set_string(probed, "probe_url", argv[1]);
    auto descriptions = qpc_array_create();
    qpc_array_append_value(descriptions, unmet);
    qpc_array_append_value(descriptions, probed);
    auto monitor = qpc_dictionary_create();
    qpc_dictionary_set_uint64(monitor, "type", 34);
    qpc_dictionary_set_uint64(monitor, "endpoint_id", 2);
    qpc_dictionary_set_value(monitor, "network_endpoint", loopbackEndpoint());
    qpc_dictionary_set_value(monitor, "parameters", qpc_dictionary_create());
    qpc_dictionary_set_value(monitor, "network_description_array", descriptions);
    qpc_connection_send_message_with_reply(connection, monitor, nullptr, [pending](qpc_object_t reply) {
        std::lock_guard l(pending->m);
        pending->monitorStarted = qpc_dictionary_get_bool(reply, "success");
    });

    std::unique_lock l(pending->m);
    if (!pending->cv.wait_for(l, std::chrono::seconds(20), [&] { return pending->path && pending->monitor; }))
        return 1;
    auto path = qpc_dictionary_get_dictionary(pending->path, "path_result");
    std::printf("watch %d status %lld interface %llu\n", pending->pathStarted ? 1 : 0,
                (long long)qpc_dictionary_get_int64(path, "status"),
                (unsigned long long)qpc_dictionary_get_uint64(path, "interface_index"));
    std::printf("monitor %d result %llu\n", pending->monitorStarted ? 1 : 0,
                (unsigned long long)qpc_dictionary_get_uint64(pending->monitor, "monitor_result"));
    std::fflush(stdout);
    l.unlock();
    qpc_connection_cancel(connection);
    return 0;
}
