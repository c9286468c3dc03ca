// kestrosctl phonemaps: drives the paired phone's stand-in (kestros-phonemaps) through its control
// service, which it serves only to programs entitled to it: load a route fixture, push the route's
// details and status to the watch on a chosen connection, set how previews are answered, go
// silent, and show what the phone holds and recorded.
//
// The fixture is read here and sent as bytes, so the phone never opens a path a client names.
// The service's name, entitlement and keys are those of PeltoMaps/tools/PhoneMapsPhone.h.

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Connection.h"

namespace kestrosctl {

namespace {

using namespace kestros::qpc;

constexpr const char* kControlService = "com.quillon.peltomaps.phonemaps.control";
constexpr size_t kMaxFixtureBytes = 4 * 1024 * 1024;

const char* kPhoneMapsUsage =
    "usage: kestrosctl phonemaps load-route FIXTURE [--name NAME]\n"
    "       kestrosctl phonemaps push-details [--connection foreground|background|all] [--context preview|none]\n"
    "                                         [--feedback N] [--step ID] [--timestamp-offset S]\n"
    "       kestrosctl phonemaps push-status [--feedback N] [--step ID] [--timestamp-offset S]\n"
    "                                        [--connection foreground|background|all]\n"
    "       kestrosctl phonemaps preview-reply [--safety-warning N] [--fail TEXT] | --none\n"
    "       kestrosctl phonemaps silent on [--ping timeout|fail] | silent off\n"
    "       kestrosctl phonemaps show\n"
    "The phone sends on the app's foreground connection unless told otherwise, and stamps each status\n"
    "with the moment it sends it, moved by --timestamp-offset seconds. A silent phone answers nothing;\n"
    "its pings fail after their time-out (or at once with --ping fail).\n";

int usage(const std::string& message) {
    std::cerr << kPhoneMapsUsage;
    return fail("phonemaps: " + message);
}

std::optional<int64_t> integer(const std::string& text) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<double> number(const std::string& text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

int send(const ObjectPtr& message) {
    auto connection = Connection::from(qpc_connection_create_mach_service(kControlService, nullptr, 0));
    if (!connection) return fail(std::string("phonemaps: cannot create a connection to ") + kControlService);
    connection->setEventHandler([](qpc_object_t) {});
    connection->resume();
    auto reply = connection->sendWithReplySync(message);
    connection->cancel();
    if (!reply || reply->type() == Type::Error)
        return fail(std::string("phonemaps: no answer from ") + kControlService +
                    " (is the phone's job installed, and is this tool entitled to it?)");
    if (const char* error = qpc_dictionary_get_string(reply, "error")) return fail(std::string("phonemaps: ") + error);
    const char* text = qpc_dictionary_get_string(reply, "text");
    std::string out = text ? text : "";
    if (!out.empty() && out.back() != '\n') out += '\n';
    std::cout << out;
    return 0;
}

// The options of push-details and push-status into the message; an error text when one is wrong.
std::string pushOptions(const Args& args, size_t from, bool details, const ObjectPtr& m) {
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& o = args[i];
        if (i + 1 >= args.size()) return o + " needs a value";
        const std::string& v = args[++i];
        if (o == "--connection") {
            if (v != "foreground" && v != "background" && v != "all") return "--connection is foreground, background or all";
            qpc_dictionary_set_string(m, "connection", v.c_str());
        } else if (o == "--feedback") {
            auto n = integer(v);
            if (!n) return "--feedback needs a number";
            qpc_dictionary_set_int64(m, "feedback", *n);
        } else if (o == "--step") {
            auto n = integer(v);
            if (!n || *n < 0 || *n > 0xFFFFFFFFll) return "--step needs a 32-bit step identifier";
            qpc_dictionary_set_int64(m, "step", *n);
        } else if (o == "--timestamp-offset") {
            auto s = number(v);
            if (!s) return "--timestamp-offset needs seconds";
            qpc_dictionary_set_double(m, "timestampOffset", *s);
        } else if (o == "--context" && details) {
            if (v != "preview" && v != "none") return "--context is preview or none";
            qpc_dictionary_set_string(m, "context", v.c_str());
        } else {
            return "unknown option " + o;
        }
    }
    return {};
}

}  // namespace

int runPhoneMaps(const Args& args) {
    if (args.empty()) return usage("missing command");
    const std::string& command = args[0];
    if (command == "--help" || command == "help") {
        std::cout << kPhoneMapsUsage;
        return 0;
    }
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_string(m, "command", command.c_str());
    if (command == "load-route") {
        if (args.size() != 2 && !(args.size() == 4 && args[2] == "--name")) return usage("load-route FIXTURE [--name NAME]");
        std::ifstream in(args[1], std::ios::binary);
        if (!in) return fail("phonemaps: cannot read " + args[1]);
        std::vector<char> bytes;
        char buffer[65536];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            bytes.insert(bytes.end(), buffer, buffer + in.gcount());
            if (bytes.size() > kMaxFixtureBytes) return fail("phonemaps: " + args[1] + " is larger than a route fixture");
        }
        qpc_dictionary_set_data(m, "fixture", bytes.data(), bytes.size());
        const std::string name = args.size() == 4 ? args[3] : std::filesystem::path(args[1]).filename().string();
        qpc_dictionary_set_string(m, "name", name.c_str());
        return send(m);
    }
    if (command == "push-details" || command == "push-status") {
        if (std::string e = pushOptions(args, 1, command == "push-details", m); !e.empty()) return usage(e);
        return send(m);
    }
    if (command == "preview-reply") {
        if (args.size() == 2 && args[1] == "--none") return send(m);
        if (args.size() < 3) return usage("preview-reply --safety-warning N | --fail TEXT | --none");
        for (size_t i = 1; i < args.size(); ++i) {
            if (i + 1 >= args.size()) return usage(args[i] + " needs a value");
            if (args[i] == "--safety-warning") {
                auto n = integer(args[++i]);
                if (!n || *n < 0) return usage("--safety-warning needs a type (0, 1, 2...)");
                qpc_dictionary_set_int64(m, "safetyWarning", *n);
            } else if (args[i] == "--fail") {
                const std::string& text = args[++i];
                if (text.empty()) return usage("--fail needs the error's text");
                qpc_dictionary_set_string(m, "fail", text.c_str());
            } else {
                return usage("unknown option " + args[i]);
            }
        }
        return send(m);
    }
    if (command == "silent") {
        const bool on = args.size() >= 2 && args[1] == "on";
        const bool off = args.size() == 2 && args[1] == "off";
        const bool ping = args.size() == 4 && on && args[2] == "--ping" && (args[3] == "timeout" || args[3] == "fail");
        if (!(off || (on && args.size() == 2) || ping)) return usage("silent on [--ping timeout|fail] | silent off");
        qpc_dictionary_set_bool(m, "on", on);
        if (ping) qpc_dictionary_set_string(m, "ping", args[3].c_str());
        return send(m);
    }
    if (command == "show") {
        if (args.size() != 1) return usage("show takes no arguments");
        return send(m);
    }
    return usage("unknown command " + command);
}

}  // namespace kestrosctl
