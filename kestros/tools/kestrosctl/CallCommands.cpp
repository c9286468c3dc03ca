// kestrosctl call: calls placed on the device through the call simulator of the call services
// daemon, as a baseband would (the daemon serves it when "UseSimulatedTelephony" of
// "com.quillon.dialwick" is set before it starts). Every program that follows the calls (the call
// screens, a diagnostics test that an incoming call cancels) sees them as real ones.

#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Connection.h"
#include "kestros/telephony/CallSimulator.h"

namespace kestrosctl {

namespace {

using namespace kestros::qpc;

// Turns each kestrosctl call command into one request dictionary for the call simulator and prints
// what comes back. runCall checks the arguments first and fills in the message, then request()
// opens a connection, sends, waits for the reply and closes again. Nothing is kept between
// commands, so a call is named by the id that incoming or list printed.
constexpr const char* kCallUsage =
    "usage: kestrosctl call incoming NUMBER [NAME]   (a ringing call; prints its id)\n"
    "       kestrosctl call answer ID                (the remote side answers a call placed here)\n"
    "       kestrosctl call end ID                   (the remote side hangs up)\n"
    "       kestrosctl call list                     (id, status and direction of each call)\n"
    "  the call services daemon serves calls when started with\n"
    "  'kestrosctl defaults write com.quillon.dialwick UseSimulatedTelephony -bool YES'\n";

// Numbers and names as a person types them: bounded, printable.
constexpr size_t kMaxField = 64;

int usageError(const std::string& what) {
    std::cerr << kCallUsage;
    return fail("call: " + what);
}

// Refuses empty text, control characters and DEL. The limit counts bytes, so a name in UTF-8
// reaches it with fewer than 64 letters.
bool printable(const std::string& s) {
    if (s.empty() || s.size() > kMaxField) return false;
    // The bytes are read as unsigned because UTF-8 bytes from 0x80 up would be negative in a
    // signed char and fail the test against 0x20.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// The simulator's reply, or none (with the error written) when it gave none or an error.
qpc_object_t request(const qpc_object_t& message, int& status) {
    auto connection = Connection::from(qpc_connection_create_mach_service(FNKCallSimulatorServiceName, nullptr, 0));
    if (!connection) {
        status = fail(std::string("call: cannot create a connection to ") + FNKCallSimulatorServiceName);
        return nullptr;
    }
    connection->setEventHandler([](qpc_object_t) {});
    connection->resume();
    // Blocks until a reply or an error arrives. The connection serves this one request and is
    // cancelled before the reply is examined.
    auto reply = connection->sendWithReplySync(message);
    connection->cancel();
    // This must come before the lookup of kError: an error object here means the service wasn't
    // reached, while kError is the simulator's own refusal.
    if (!reply || reply->type() == Type::Error) {
        status = fail(std::string("call: no program serves ") + FNKCallSimulatorServiceName +
                      " (is UseSimulatedTelephony set for the call services daemon?)");
        return nullptr;
    }
    if (const char* error = qpc_dictionary_get_string(reply, "kError")) {
        status = fail(std::string("call: ") + error);
        return nullptr;
    }
    status = 0;
    return reply;
}

}  // namespace

int runCall(const Args& args) {
    if (args.empty()) return usageError("a command is needed");
    const std::string& command = args[0];
    if (command == "help" || command == "--help") {
        std::cout << kCallUsage;
        return 0;
    }
    int status = 0;
    auto m = qpc_dictionary_create();
    if (command == "incoming") {
        if (args.size() < 2 || args.size() > 3) return usageError("incoming needs a number and optionally a name");
        if (!printable(args[1])) return usageError("the number must be 1 to 64 printable characters");
        if (args.size() == 3 && !printable(args[2])) return usageError("the name must be 1 to 64 printable characters");
        qpc_dictionary_set_string(m, "kRequest", "kIncomingCall");
        qpc_dictionary_set_string(m, "kPhoneNumber", args[1].c_str());
        if (args.size() == 3) qpc_dictionary_set_string(m, "kCallName", args[2].c_str());
        auto reply = request(m, status);
        if (!reply) return status;
        // The id may be missing from the reply; the empty string then gives a blank line, since
        // streaming a null pointer is undefined.
        const char* uuid = qpc_dictionary_get_string(reply, "kUuid");
        std::cout << (uuid ? uuid : "") << "\n";
        return 0;
    }
    if (command == "answer" || command == "end") {
        // The id is only checked for form here. Whether such a call exists is for the simulator to
        // say, through kValid below.
        if (args.size() != 2 || !printable(args[1])) return usageError(command + " needs a call's id");
        qpc_dictionary_set_string(m, "kRequest", command == "answer" ? "kRemoteAnswer" : "kRemoteHangUp");
        qpc_dictionary_set_string(m, "kUuid", args[1].c_str());
        auto reply = request(m, status);
        if (!reply) return status;
        if (!qpc_dictionary_get_bool(reply, "kValid")) return fail("call: no call " + args[1]);
        return 0;
    }
    if (command == "list") {
        if (args.size() != 1) return usageError("list takes nothing more");
        qpc_dictionary_set_string(m, "kRequest", "kCallList");
        auto reply = request(m, status);
        if (!reply) return status;
        auto list = qpc_dictionary_get_value(reply, "kCalls");
        // A reply without kCalls counts as no calls: nothing is printed and the command succeeds.
        const size_t n = list ? qpc_array_get_count(list) : 0;
        for (size_t i = 0; i < n; ++i) {
            auto call = qpc_array_get_value(list, i);
            const char* uuid = qpc_dictionary_get_string(call, "kUuid");
            std::cout << (uuid ? uuid : "?") << " status " << qpc_dictionary_get_int64(call, "kStatus")
                      << (qpc_dictionary_get_bool(call, "kOutgoing") ? " outgoing" : " incoming") << "\n";
        }
        return 0;
    }
    return usageError("unknown command " + command);
}

}  // namespace kestrosctl
