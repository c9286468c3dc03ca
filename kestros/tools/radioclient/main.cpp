// kestros-radio-client: stands in for a radio's client of a named service (the Bluetooth stack,
// the baseband, Wi-Fi or video-call client of the coexistence service): connects, registers its
// kind with message 1, sends each JSON message given (on the command line, then one per line on
// standard input with --stdin), and prints every message it receives as a line of JSON.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "RadioClientMessages.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"

using namespace kestros;
using namespace kestros::qpc;

namespace {
const char* kUsage =
    "usage: kestros-radio-client [--root DIR] [--service NAME] --kind N [--seconds S] [--stdin] [JSON...]\n"
    "Registers as client kind N (message 1) on NAME (default com.quillon.Coexnet), sends each JSON\n"
    "message ({\"kMessageId\": n, \"kMessageArgs\": {...}}; non-negative integers go unsigned,\n"
    "{\"$int64\": n} signed, {\"$data\": \"hex\"} as data) and prints \"received <JSON>\" for every\n"
    "message that comes back. It stops after S seconds, or when the service closes the connection\n"
    "(\"connection closed by NAME\"); exit status 1 when the service cannot be reached.\n";

void line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    std::string service = "com.quillon.Coexnet";
    std::optional<int64_t> kind;
    double seconds = 0;
    bool fromStdin = false;
    std::vector<std::string> messages;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fputs(kUsage, stderr);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--root") root::setRoot(value());
        else if (a == "--service") service = value();
        else if (a == "--kind") kind = std::strtoll(value().c_str(), nullptr, 10);
        else if (a == "--seconds") seconds = std::strtod(value().c_str(), nullptr);
        else if (a == "--stdin") fromStdin = true;
        else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else messages.push_back(a);
    }
    if (!kind) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::vector<ObjectPtr> parsed;
    for (const auto& m : messages) {
        auto o = radioclient::messageFromJson(m);
        if (!o) {
            std::fprintf(stderr, "kestros-radio-client: %s: %s\n", m.c_str(), o.error().localizedDescription().c_str());
            return 2;
        }
        parsed.push_back(*o);
    }

    auto queue = dispatch::Queue::createSerial("radio-client");
    qpc_connection_t connection = qpc_connection_create_mach_service(service.c_str(), queue, 0);
    if (!connection) {
        std::fprintf(stderr, "kestros-radio-client: cannot reach %s\n", service.c_str());
        return 1;
    }
    // The tool ends its own connection when its time is up; the end that follows is no news.
    static std::atomic<bool> ending{false};
    static std::atomic<int> status{0};
    qpc_connection_set_event_handler(connection, [service](qpc_object_t event) {
        if (qpc_get_type(event) == Type::Dictionary) {
            line("received " + radioclient::describe(event));
            return;
        }
        if (event == QPC_ERROR_CONNECTION_INVALID) {
            if (ending) return;
            // Not of the tool's doing: the connection never came up.
            std::fprintf(stderr, "kestros-radio-client: cannot reach %s\n", service.c_str());
            status = 1;
        } else {
            line("connection closed by " + service);
        }
        dispatch::Queue::main()->async([] { runloop::RunLoop::main()->stop(); });
    });
    qpc_connection_resume(connection);

    auto send = [&](const ObjectPtr& m) {
        qpc_connection_send_message(connection, m);
        line("sent " + radioclient::describe(m));
    };
    qpc_object_t args = qpc_dictionary_create();
    qpc_dictionary_set_int64(args, "kCXNRegisterProcess_ProcessId", *kind);
    qpc_object_t registration = qpc_dictionary_create();
    qpc_dictionary_set_uint64(registration, "kMessageId", 1);
    qpc_dictionary_set_value(registration, "kMessageArgs", args);
    send(registration);
    for (const auto& m : parsed) send(m);

    std::thread reader;
    if (fromStdin) {
        // Lines are read on a thread of their own and sent from the main queue, in order.
        reader = std::thread([&] {
            std::string text;
            while (std::getline(std::cin, text)) {
                if (text.empty()) continue;
                auto o = radioclient::messageFromJson(text);
                if (!o) {
                    std::fprintf(stderr, "kestros-radio-client: %s\n", o.error().localizedDescription().c_str());
                    continue;
                }
                dispatch::Queue::main()->async([&send, m = *o] { send(m); });
            }
        });
        reader.detach();
    }
    if (seconds > 0)
        dispatch::Queue::main()->after(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)),
                                       [] { runloop::RunLoop::main()->stop(); });
    runloop::RunLoop::main()->run();
    ending = true;
    qpc_connection_cancel(connection);
    std::_Exit(status);
}
