// kestrosctl multitouch: contacts with pressure on the simulated touch surface of a running
// program that serves the contact-injection service (the force-touch test reads them as the
// controller's contact records). With --app ID the program of that bundle identifier.

#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "kestros/device/MultitouchInjection.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Connection.h"

namespace kestrosctl {

namespace {

using namespace kestros::qpc;
namespace mt = kestros::device::multitouch;

// Checks the numbers given on the command line, turns them into a list of contact updates and
// sends the list to a contact-injection service. A contact command makes a list of one; a press
// makes a whole touch, from landing to lifting. Both go through the same send routine, which waits
// for an answer to one update before sending the next. Arguments are checked in full before a
// connection is made, so a mistyped command sends nothing.
constexpr const char* kMultitouchUsage =
    "usage: kestrosctl multitouch contact STAGE X Y PRESSURE [--app ID]\n"
    "           (one contact update: STAGE 0-255, 1-4 touching; X, Y 0 to 1 from the left and\n"
    "            the bottom; PRESSURE 0 to 10000)\n"
    "       kestrosctl multitouch press X Y PRESSURE [SECONDS] [--app ID]\n"
    "           (a touch that presses in up to PRESSURE over SECONDS, 0.5 s by default, then lifts)\n";

// For mistakes in the arguments; failures while sending call fail directly and leave the usage
// text out.
int usageError(const std::string& what) {
    std::cerr << kMultitouchUsage;
    return fail("multitouch: " + what);
}

// Gives a value only when the whole text is a finite number from low to high, both ends included.
std::optional<double> number(const std::string& s, double low, double high) {
    try {
        size_t used = 0;
        const double v = std::stod(s, &used);
        // stod stops at the first character it cannot use, so the length check is what refuses
        // "0.5x". NaN compares false with both bounds and would pass them without the isfinite
        // check.
        if (used != s.size() || !std::isfinite(v) || v < low || v > high) return std::nullopt;
        return v;
    } catch (...) {
        // stod throws on text with no number and on one too large for a double; both become an
        // empty result.
        return std::nullopt;
    }
}

// One contact message; delay is in seconds.
struct Update {
    int64_t stage;
    double x, y, pressure, delay;
};

// Sends the updates in order on one connection, each answered before the next.
int send(const std::string& service, const std::vector<Update>& updates) {
    auto connection = Connection::from(qpc_connection_create_mach_service(service.c_str(), nullptr, 0));
    if (!connection) return fail("multitouch: cannot create a connection to " + service);
    // Connection events are dropped here because a failure is noticed from the reply to each
    // update.
    connection->setEventHandler([](qpc_object_t) {});
    connection->resume();
    for (const Update& u : updates) {
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, "kind", "contact");
        qpc_dictionary_set_int64(m, "stage", u.stage);
        qpc_dictionary_set_double(m, "x", u.x);
        qpc_dictionary_set_double(m, "y", u.y);
        qpc_dictionary_set_double(m, "pressure", u.pressure);
        // The key is left out for a zero delay, as in a single contact, the landing and lifting of
        // a press, or a press over 0 seconds.
        if (u.delay > 0) qpc_dictionary_set_double(m, "delay", u.delay);
        auto reply = connection->sendWithReplySync(m);
        // A missing or error reply means that nothing answered; an "error" string in a normal
        // reply is the service's own refusal. Either one ends the run with the remaining updates
        // unsent.
        if (!reply || reply->type() == Type::Error) {
            connection->cancel();
            return fail("multitouch: no program serves " + service);
        }
        if (const char* error = qpc_dictionary_get_string(reply, "error")) {
            connection->cancel();
            return fail(std::string("multitouch: ") + error);
        }
    }
    connection->cancel();
    return 0;
}

}  // namespace

int runMultitouch(const Args& given) {
    Args args;
    std::string service = mt::kContactInjectionServiceName;
    // Takes --app and its value out first, so they may stand anywhere and the commands below can
    // count their arguments by position. If --app is repeated, the last one counts.
    for (size_t i = 0; i < given.size(); ++i) {
        if (given[i] == "--app") {
            if (i + 1 >= given.size()) return usageError("--app needs a bundle identifier");
            service = mt::contactInjectionServiceName(given[++i]);
            if (service.empty()) return usageError("not a bundle identifier: " + given[i]);
            continue;
        }
        args.push_back(given[i]);
    }
    if (args.empty()) return usageError("a command is needed");
    if (args[0] == "help" || args[0] == "--help") {
        std::cout << kMultitouchUsage;
        return 0;
    }
    if (args[0] == "contact") {
        if (args.size() != 5) return usageError("contact needs STAGE X Y PRESSURE");
        const auto stage = number(args[1], 0, 255);
        const auto x = number(args[2], 0, 1), y = number(args[3], 0, 1);
        const auto pressure = number(args[4], 0, 10000);
        // The stage is parsed as a double, so 3.5 is within range and has to be refused by the
        // floor comparison.
        if (!stage || std::floor(*stage) != *stage) return usageError("the stage must be a whole number 0 to 255");
        if (!x || !y) return usageError("X and Y must be 0 to 1");
        if (!pressure) return usageError("the pressure must be 0 to 10000");
        return send(service, {{int64_t(*stage), *x, *y, *pressure, 0}});
    }
    if (args[0] == "press") {
        if (args.size() < 4 || args.size() > 5) return usageError("press needs X Y PRESSURE and optionally seconds");
        const auto x = number(args[1], 0, 1), y = number(args[2], 0, 1);
        const auto pressure = number(args[3], 0, 10000);
        // Without a fifth argument the value is 0.5, so an empty result here can only come from a
        // bad fifth argument.
        const auto seconds = args.size() == 5 ? number(args[4], 0, 10) : std::optional<double>(0.5);
        if (!x || !y) return usageError("X and Y must be 0 to 1");
        if (!pressure) return usageError("the pressure must be 0 to 10000");
        if (!seconds) return usageError("the seconds must be 0 to 10");
        std::vector<Update> updates{{1, *x, *y, 0, 0}};
        constexpr int kSteps = 10;
        // For pressure 1000 over 0.5 s, this adds ten stage 3 updates of 100, 200 and so on to
        // 1000, each with a delay of 0.05. With the stage 1 landing and the stage 0 lift, twelve
        // messages are sent.
        for (int i = 1; i <= kSteps; ++i) updates.push_back({3, *x, *y, *pressure * i / kSteps, *seconds / kSteps});
        updates.push_back({0, *x, *y, 0, 0});
        return send(service, updates);
    }
    return usageError("unknown command " + args[0]);
}

}  // namespace kestrosctl
