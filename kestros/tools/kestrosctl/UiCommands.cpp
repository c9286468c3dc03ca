// kestrosctl ui: touches, presses and turns the crown of the running program that serves the UI
// toolkit's event-injection service (this program needs its entitlement), and takes screenshots.
// With --app ID (anywhere among the arguments) it touches the application of that bundle
// identifier, which takes its events as "<ID>.event-injection".

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Connection.h"

namespace kestrosctl {

// "<bundle identifier><suffix>", empty for an identifier that names no service (ScreenshotCommands.cpp).
std::string applicationServiceName(const std::string& bundleIdentifier, const char* suffix);

namespace {

using namespace kestros::qpc;

constexpr const char* kService = "com.quillon.kestros.ui.event-injection";
constexpr const char* kUiUsage =
    "usage: kestrosctl ui tap X Y\n"
    "       kestrosctl ui hold X Y [SECONDS]            (a long press, 1 s by default)\n"
    "       kestrosctl ui swipe X1 Y1 X2 Y2 [SECONDS]   (0.3 s by default)\n"
    "       kestrosctl ui forcepress X Y [FORCE] [SECONDS]\n"
    "                                  (presses into the screen up to FORCE, 0 to 1, 1 by default,\n"
    "                                   over SECONDS, 0.5 s by default, then lifts)\n"
    "       kestrosctl ui press crown|side|power|home [--double|--long]\n"
    "       kestrosctl ui turn REVOLUTIONS\n"
    "       kestrosctl ui screenshot FILE\n"
    "       any of them with --app BUNDLE-ID: that application instead of the shell\n";

std::optional<double> parseNumber(const std::string& s) {
    try {
        size_t used = 0;
        double v = std::stod(s, &used);
        if (used != s.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

qpc_object_t step(const char* phase, double x, double y, double delay) {
    auto s = qpc_dictionary_create();
    qpc_dictionary_set_string(s, "phase", phase);
    qpc_dictionary_set_double(s, "x", x);
    qpc_dictionary_set_double(s, "y", y);
    qpc_dictionary_set_double(s, "delay", delay);
    return s;
}

qpc_object_t forceStep(const char* phase, double x, double y, double delay, double force) {
    auto s = step(phase, x, y, delay);
    qpc_dictionary_set_double(s, "force", force);
    return s;
}

qpc_object_t touchRequest(std::initializer_list<qpc_object_t> steps) {
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_string(m, "kind", "touch");
    auto a = qpc_array_create();
    for (auto& s : steps) qpc_array_append_value(a, s);
    qpc_dictionary_set_value(m, "steps", a);
    return m;
}

int usageError(const std::string& what) {
    std::cerr << kUiUsage;
    return fail("ui: " + what);
}

// The service this run talks to: the shell's, or the application's named with --app.
std::string& service() {
    static std::string s = kService;
    return s;
}

int sendRequest(const qpc_object_t& request) {
    auto connection = Connection::from(qpc_connection_create_mach_service(service().c_str(), nullptr, 0));
    if (!connection) return fail("ui: cannot create a connection to " + service());
    connection->setEventHandler([](qpc_object_t) {});
    connection->resume();
    auto reply = connection->sendWithReplySync(request);
    connection->cancel();
    if (!reply || reply->type() == Type::Error) return fail("ui: no program serves " + service());
    if (const char* error = qpc_dictionary_get_string(reply, "error")) return fail(std::string("ui: ") + error);
    return 0;
}

}  // namespace

int runUi(const Args& given) {
    Args args;
    std::string app;
    service() = kService;
    for (size_t i = 0; i < given.size(); ++i) {
        if (given[i] == "--app") {
            if (i + 1 >= given.size()) return usageError("--app needs a bundle identifier");
            app = given[++i];
            service() = applicationServiceName(app, ".event-injection");
            if (service().empty()) return usageError("not a bundle identifier: " + app);
            continue;
        }
        args.push_back(given[i]);
    }
    if (args.empty()) return usageError("a command is needed");
    const std::string& command = args[0];
    if (command == "--help" || command == "help") {
        std::cout << kUiUsage;
        return 0;
    }
    std::vector<double> numbers;
    auto numbersFrom = [&](size_t first, size_t need, size_t optional) -> bool {
        if (args.size() < first + need || args.size() > first + need + optional) return false;
        for (size_t i = first; i < args.size(); ++i) {
            auto v = parseNumber(args[i]);
            if (!v) return false;
            numbers.push_back(*v);
        }
        return true;
    };
    if (command == "tap") {
        if (!numbersFrom(1, 2, 0)) return usageError("tap needs a point X Y");
        return sendRequest(touchRequest({step("began", numbers[0], numbers[1], 0), step("ended", numbers[0], numbers[1], 0)}));
    }
    if (command == "hold") {
        if (!numbersFrom(1, 2, 1)) return usageError("hold needs a point X Y and optionally seconds");
        const double seconds = numbers.size() > 2 ? numbers[2] : 1.0;
        return sendRequest(touchRequest({step("began", numbers[0], numbers[1], 0), step("ended", numbers[0], numbers[1], seconds)}));
    }
    if (command == "swipe") {
        if (!numbersFrom(1, 4, 1)) return usageError("swipe needs two points X1 Y1 X2 Y2 and optionally seconds");
        const double seconds = numbers.size() > 4 ? numbers[4] : 0.3;
        // Moves every frame or so, as a finger would report them.
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, "kind", "touch");
        auto a = qpc_array_create();
        qpc_array_append_value(a, step("began", numbers[0], numbers[1], 0));
        const int moves = std::max(2, std::min(200, int(seconds / 0.016)));
        for (int i = 1; i <= moves; ++i) {
            const double f = double(i) / moves;
            qpc_array_append_value(a, step("moved", numbers[0] + (numbers[2] - numbers[0]) * f,
                                           numbers[1] + (numbers[3] - numbers[1]) * f, seconds / moves));
        }
        qpc_array_append_value(a, step("ended", numbers[2], numbers[3], 0));
        qpc_dictionary_set_value(m, "steps", a);
        return sendRequest(m);
    }
    if (command == "forcepress") {
        if (!numbersFrom(1, 2, 2)) return usageError("forcepress needs a point X Y and optionally a force and seconds");
        const double force = numbers.size() > 2 ? numbers[2] : 1.0;
        const double seconds = numbers.size() > 3 ? numbers[3] : 0.5;
        if (!(force > 0 && force <= 1)) return usageError("forcepress: the force must be above 0 and at most 1");
        if (!(seconds >= 0 && seconds <= 10)) return usageError("forcepress: the seconds must be 0 to 10");
        // The finger rests, then presses in steps as the screen would report them.
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, "kind", "touch");
        auto a = qpc_array_create();
        qpc_array_append_value(a, forceStep("began", numbers[0], numbers[1], 0, 0));
        constexpr int kSteps = 10;
        for (int i = 1; i <= kSteps; ++i)
            qpc_array_append_value(a, forceStep("moved", numbers[0], numbers[1], seconds / kSteps, force * i / kSteps));
        qpc_array_append_value(a, forceStep("ended", numbers[0], numbers[1], 0, 0));
        qpc_dictionary_set_value(m, "steps", a);
        return sendRequest(m);
    }
    if (command == "press") {
        if (args.size() < 2 || args.size() > 3) return usageError("press needs a button");
        // The shell's button numbers.
        int64_t buttons = 0;
        if (args[1] == "crown") buttons = 1;
        else if (args[1] == "side") buttons = 2;
        else if (args[1] == "power") buttons = 0x10000;
        else if (args[1] == "home") buttons = 0x20000;
        else return usageError("unknown button " + args[1]);
        int64_t type = 2;
        if (args.size() == 3) {
            if (args[2] == "--double") type = 3;
            else if (args[2] == "--long") type = 4;
            else return usageError("unknown option " + args[2]);
        }
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, "kind", "button");
        qpc_dictionary_set_int64(m, "buttons", buttons);
        qpc_dictionary_set_int64(m, "type", type);
        return sendRequest(m);
    }
    if (command == "turn") {
        if (!numbersFrom(1, 1, 0) || numbers[0] == 0) return usageError("turn needs a number of revolutions");
        auto m = qpc_dictionary_create();
        qpc_dictionary_set_string(m, "kind", "crown");
        qpc_dictionary_set_double(m, "delta", numbers[0]);
        return sendRequest(m);
    }
    if (command == "screenshot") {
        if (args.size() != 2 || args[1].empty()) return usageError("screenshot needs a file");
        if (!app.empty()) return runScreenshot({"--out", args[1], "--app", app});
        return runScreenshot({"--out", args[1]});
    }
    return usageError("unknown command " + command);
}

}  // namespace kestrosctl
