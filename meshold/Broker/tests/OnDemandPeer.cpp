// A peer of the daemon's service for the launch-on-demand process test, in one of three roles:
//   ondemandpeer agent NAME TOKEN    checks in as the user event agent with NAME's token and prints
//                                    the token of the first launch request (80000) it is sent
//   ondemandpeer checkin LABEL PORT  starts a connection to 127.0.0.1:PORT carrying LABEL, then
//                                    leaves once the daemon answered
//   ondemandpeer checkout LABEL      checks the job of LABEL out and prints the reply's TCP event
// Exit status 0 when what was waited for came within the time-out, 1 otherwise.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kestros/qpc/Api.h"

using namespace kestros::qpc;

namespace {

struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    qpc_object_t got;
    void put(qpc_object_t o) {
        std::lock_guard l(m);
        if (!got) got = std::move(o);
        cv.notify_all();
    }
    bool wait() {
        std::unique_lock l(m);
        return cv.wait_for(l, std::chrono::seconds(20), [&] { return got != nullptr; });
    }
};

qpc_object_t labelledParameters(const char* label) {
    auto parameters = qpc_dictionary_create();
    qpc_dictionary_set_string(parameters, "launch_on_demand_label", label);
    return parameters;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string role = argv[1];
    auto waiter = std::make_shared<Waiter>();
    auto connection = qpc_connection_create_mach_service("com.quillon.meshold", nullptr, 0);
    if (!connection) return 1;
    qpc_connection_set_event_handler(connection, [waiter](qpc_object_t event) {
        if (qpc_get_type(event) == QPC_TYPE_DICTIONARY && qpc_dictionary_get_uint64(event, "type") == 80000)
            waiter->put(event);
    });
    qpc_connection_resume(connection);
    auto reply = [waiter](qpc_object_t r) { waiter->put(r ? r : qpc_dictionary_create()); };

    if (role == "agent" && argc == 4) {
        auto store = qpc_dictionary_create();
        qpc_dictionary_set_uint64(store, argv[2], std::strtoull(argv[3], nullptr, 10));
        auto checkIn = qpc_dictionary_create();
        qpc_dictionary_set_uint64(checkIn, "type", 40000);
        qpc_dictionary_set_value(checkIn, "event_store", store);
        qpc_connection_send_message(connection, checkIn);
        std::printf("checked in\n");
        std::fflush(stdout);
        if (!waiter->wait()) return 1;
        std::printf("launch token %llu\n", (unsigned long long)qpc_dictionary_get_uint64(waiter->got, "event_token"));
    } else if (role == "checkin" && argc == 4) {
        auto endpoint = qpc_dictionary_create();
        qpc_dictionary_set_int64(endpoint, "type", 2);
        qpc_dictionary_set_string(endpoint, "hostname", "127.0.0.1");
        qpc_dictionary_set_uint64(endpoint, "port", std::strtoull(argv[3], nullptr, 10));
        auto start = qpc_dictionary_create();
        qpc_dictionary_set_uint64(start, "type", 6);
        qpc_dictionary_set_uint64(start, "endpoint_id", 1);
        qpc_dictionary_set_value(start, "network_endpoint", endpoint);
        qpc_dictionary_set_value(start, "parameters", labelledParameters(argv[2]));
        qpc_connection_send_message_with_reply(connection, start, nullptr, reply);
        if (!waiter->wait()) return 1;
        std::printf("started\n");
    } else if (role == "checkout" && argc == 3) {
        auto checkout = qpc_dictionary_create();
        qpc_dictionary_set_uint64(checkout, "type", 20001);
        qpc_dictionary_set_uint64(checkout, "endpoint_id", 2);
        qpc_dictionary_set_value(checkout, "parameters", labelledParameters(argv[2]));
        qpc_connection_send_message_with_reply(connection, checkout, nullptr, reply);
        if (!waiter->wait()) return 1;
        std::printf("error %lld tc_event %llu\n", (long long)qpc_dictionary_get_int64(waiter->got, "error"),
                    (unsigned long long)qpc_dictionary_get_uint64(waiter->got, "tc_event"));
    } else {
        return 2;
    }
    std::fflush(stdout);
    qpc_connection_cancel(connection);
    return 0;
}
