// A telephony client for trying calls by hand: registers with the telephony daemon for the given
// client events and prints each one as it arrives, one line per event, for a number of seconds.
// Registrations do not keep a daemon started on demand from its idle exit; when the connection
// ends that way the listener registers again (which starts the daemon again) and says so.
//   call-event-listener [--seconds N] EVENT...
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

using namespace kestros::qpc;

int main(int argc, char** argv) {
    int seconds = 30;
    std::vector<int64_t> events;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
            continue;
        }
        char* end = nullptr;
        long e = std::strtol(argv[i], &end, 10);
        if (!end || *end || e < 0) {
            std::fprintf(stderr, "usage: call-event-listener [--seconds N] EVENT...\n");
            return 2;
        }
        events.push_back(e);
    }
    if (events.empty()) {
        std::fprintf(stderr, "usage: call-event-listener [--seconds N] EVENT...\n");
        return 2;
    }
    auto queue = kestros::dispatch::Queue::createSerial("call-event-listener");
    auto connection = qpc_connection_create_mach_service("com.quillon.telvane.qpc", queue, 0);
    std::weak_ptr<kestros::qpc::Object> weakConnection = connection;
    // Names the client and registers; once the daemon has answered a ping sent after them, the
    // registrations are in place and `done` is printed.
    auto registerAll = [weakConnection, events, queue](std::string done) {
        auto c = weakConnection.lock();
        if (!c) return;
        auto whois = qpc_dictionary_create();
        qpc_dictionary_set_string(whois, "kRequest", "kWhois");
        qpc_dictionary_set_string(whois, "kName", "call-event-listener");
        qpc_dictionary_set_string(whois, "kProgName", "call-event-listener");
        qpc_connection_send_message(c, whois);
        for (int64_t e : events) {
            auto message = qpc_dictionary_create();
            qpc_dictionary_set_string(message, "kRequest", "kRegisterNotification");
            qpc_dictionary_set_int64(message, "kEvent", e);
            qpc_connection_send_message(c, message);
        }
        auto ping = qpc_dictionary_create();
        qpc_dictionary_set_string(ping, "kRequest", "kPing");
        qpc_connection_send_message_with_reply(c, ping, queue, [done, count = events.size()](qpc_object_t reply) {
            if (qpc_get_type(reply) == QPC_TYPE_DICTIONARY)
                std::printf("%s for %zu event(s)\n", done.c_str(), count);
            else
                std::printf("could not register: %s\n", qpc_copy_description(reply).c_str());
            std::fflush(stdout);
        });
    };
    // Set before it cancels its own connection, whose end is then nothing to report.
    static std::atomic<bool> exiting{false};
    qpc_connection_set_event_handler(connection, [registerAll](qpc_object_t event) {
        if (qpc_get_type(event) != QPC_TYPE_DICTIONARY) {
            if (exiting && event == QPC_ERROR_CONNECTION_INVALID) return;
            std::printf("connection: %s\n", qpc_copy_description(event).c_str());
            std::fflush(stdout);
            // The daemon went away (its idle exit, or a restart): its registrations went with it.
            if (event == QPC_ERROR_CONNECTION_INTERRUPTED) registerAll("connection ended; registered again");
            return;
        }
        // One line: the event, a call record's status, error and number, and the scalar values
        // of the notification dictionary.
        std::string line = "event " + std::to_string(qpc_dictionary_get_int64(event, "kEvent"));
        auto extra = qpc_dictionary_get_dictionary(event, "kNotificationAdditional");
        auto call = extra ? qpc_dictionary_get_dictionary(extra, "kFNKCallProcessing") : nullptr;
        if (call) {
            int64_t flags = qpc_dictionary_get_int64(call, "kCallFlags");
            const char* number = qpc_dictionary_get_string(call, "kPhoneNumber");
            line += " status=" + std::to_string(flags & 0xff) + " error=" + std::to_string((flags >> 8) & 0xff) +
                    " number=\"" + (number ? number : "") + "\"";
        }
        auto dict = qpc_dictionary_get_dictionary(event, "kNotificationDict");
        if (dict)
            qpc_dictionary_apply(dict, [&](const char* key, const qpc_object_t& v) {
                switch (qpc_get_type(v)) {
                case QPC_TYPE_BOOL: line += std::string(" ") + key + "=" + (qpc_bool_get_value(v) ? "true" : "false"); break;
                case QPC_TYPE_INT64: line += std::string(" ") + key + "=" + std::to_string(qpc_int64_get_value(v)); break;
                case QPC_TYPE_STRING: line += std::string(" ") + key + "=\"" + qpc_string_get_string_ptr(v) + "\""; break;
                default: break;
                }
                return true;
            });
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    qpc_connection_resume(connection);
    registerAll("registered");
    std::fprintf(stderr, "listening for %zu event(s) for %d s\n", events.size(), seconds);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    exiting = true;
    qpc_connection_cancel(connection);
    queue->sync([] {});
    return 0;
}
