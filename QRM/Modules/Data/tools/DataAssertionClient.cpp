// A packet-data client for trying the data service by hand: it asserts a packet-data context of
// the telephony daemon, prints the reply and the data-service events it receives, holds the
// assertion while it runs, and drops it by exiting.
//   data-assertion-client [--seconds N] [--context ID] [--name TEXT] [EVENT...]
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

using namespace kestros::qpc;

namespace {
// The signal handler does no more than set this flag; main() polls it and does the printing and
// shutdown itself.
std::atomic<bool> gStop{false};
std::atomic<bool> gExiting{false};  // set before it cancels its own connection
void onSignal(int) { gStop = true; }

// Formats an array for one output line; a null array gives "[]". Elements other than strings and
// int64 values add no text but keep their separator, so "a", a boolean and 3 print as ["a", , 3].
std::string strings(const qpc_object_t& array) {
    std::string out = "[";
    for (size_t i = 0; array && i < qpc_array_get_count(array); ++i) {
        qpc_object_t v = qpc_array_get_value(array, i);
        if (i) out += ", ";
        if (qpc_get_type(v) == QPC_TYPE_STRING) out += std::string("\"") + qpc_string_get_string_ptr(v) + "\"";
        else if (qpc_get_type(v) == QPC_TYPE_INT64) out += std::to_string(qpc_int64_get_value(v));
    }
    return out + "]";
}
}  // namespace

int main(int argc, char** argv) {
    int seconds = 30;
    int64_t context = 0;
    std::string name = "data-assertion-client";
    std::vector<int64_t> events;
    for (int i = 1; i < argc; ++i) {
        // An option is taken only when a value follows it. A trailing "--seconds" therefore falls
        // through to the event parser, fails as a number and ends in the usage text with exit code
        // 2.
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--context") == 0 && i + 1 < argc) context = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--name") == 0 && i + 1 < argc) name = argv[++i];
        else {
            char* end = nullptr;
            long e = std::strtol(argv[i], &end, 10);
            // The whole argument must be a number: "12x" stops at the x and is refused, and so is
            // a negative value such as -1.
            if (!end || *end || e < 0) {
                std::fprintf(stderr, "usage: data-assertion-client [--seconds N] [--context ID] [--name TEXT] [EVENT...]\n");
                return 2;
            }
            events.push_back(e);
        }
    }
    ::signal(SIGTERM, onSignal);
    ::signal(SIGINT, onSignal);
    // Events and the assertion reply are both handled on this serial queue, so their output lines
    // cannot interleave.
    auto queue = kestros::dispatch::Queue::createSerial("data-assertion-client");
    auto connection = qpc_connection_create_mach_service("com.quillon.telvane.qpc", queue, 0);
    // Dictionaries are events from the service; anything else is a change in the connection's
    // state and is printed by its description. The handler is installed before the connection is
    // resumed, so no event can arrive without one.
    qpc_connection_set_event_handler(connection, [](qpc_object_t event) {
        if (qpc_get_type(event) != QPC_TYPE_DICTIONARY) {
            // The end of its own connection, as it exits, is nothing to report.
            if (gExiting && event == QPC_ERROR_CONNECTION_INVALID) return;
            std::printf("connection: %s\n", qpc_copy_description(event).c_str());
            std::fflush(stdout);
            return;
        }
        std::string line = "event " + std::to_string(qpc_dictionary_get_int64(event, "kEvent"));
        if (auto dict = qpc_dictionary_get_dictionary(event, "kNotificationDict")) {
            if (qpc_object_t list = qpc_dictionary_get_value(dict, "kFNKRegistrationDataConnectionServices")) {
                line += " services=" + strings(list);
            }
        }
        if (qpc_object_t args = qpc_dictionary_get_value(event, "kArgs")) line += " args=" + strings(args);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    qpc_connection_resume(connection);
    // Registrations go out ahead of the assertion request, so that events caused by taking the
    // assertion have already been asked for.
    for (int64_t e : events) {
        auto message = qpc_dictionary_create();
        qpc_dictionary_set_string(message, "kRequest", "kRegisterNotification");
        qpc_dictionary_set_int64(message, "kEvent", e);
        qpc_connection_send_message(connection, message);
    }
    auto take = qpc_dictionary_create();
    qpc_dictionary_set_string(take, "kRequest", "kPacketCreatePDPAssertion");
    qpc_dictionary_set_int64(take, "kPacketContextIdentifer", context);
    qpc_dictionary_set_string(take, "kAssertionName", name.c_str());
    // The reply arrives later on the queue, so the context is captured by value.
    qpc_connection_send_message_with_reply(connection, take, queue, [context](qpc_object_t reply) {
        std::printf("assertion on context %lld: %s\n", static_cast<long long>(context), qpc_copy_description(reply).c_str());
        std::fflush(stdout);
    });
    // Sleeps in steps of 100 ms, 300 of them for the default 30 seconds, so a signal is noticed
    // within about a tenth of a second. With zero or negative seconds the loop is skipped and the
    // client exits at once.
    for (int i = 0; i < seconds * 10 && !gStop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("exiting\n");
    std::fflush(stdout);
    // Must be set before the cancel: the handler runs on another thread and could otherwise report
    // the client's own shutdown as a connection error.
    gExiting = true;
    qpc_connection_cancel(connection);
    // An empty block run synchronously on a serial queue returns after the work queued before it,
    // so pending handlers finish printing before main() returns.
    queue->sync([] {});
    return 0;
}
