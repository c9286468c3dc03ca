// kestrosctl display: the simulated panel's state as the running shell left it under the device
// root (backlight factor, blanking, minimum brightness, proximity mode), and a bounded wait for
// one of its states.

#include "DisplayCommands.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "kestros/device/DisplayBacklight.h"

namespace kestrosctl {

namespace {

constexpr const char* kDisplayUsage =
    "usage: kestrosctl display [state]\n"
    "       kestrosctl display wait on|off|blanked|unblanked [--timeout SECONDS]   (10 s by default)\n";

int usageError(std::ostream& err, const std::string& what) {
    err << kDisplayUsage << "kestrosctl: display: " << what << "\n";
    return 1;
}

bool matches(const kestros::device::DisplayState& s, const std::string& want) {
    if (want == "on") return s.backlightFactor > 0;
    if (want == "off") return s.backlightFactor <= 0;
    if (want == "blanked") return s.blanked;
    return !s.blanked;
}

}  // namespace

int runDisplay(const Args& args, std::ostream& out, std::ostream& err) {
    const std::string command = args.empty() ? "state" : args[0];
    if (command == "--help" || command == "help") {
        out << kDisplayUsage;
        return 0;
    }
    if (command == "state") {
        if (args.size() > 1) return usageError(err, "state takes no arguments");
        auto s = kestros::device::readPublishedDisplayState();
        if (!s) {
            err << "kestrosctl: display: no display state: " << s.error().description() << "\n";
            return 1;
        }
        out << fmt::format("backlight-factor {:.3f}\nblanked {}\nminimum-nits {:.1f}\nproximity-mode {}\n",
                           s->backlightFactor, s->blanked ? "yes" : "no", s->minimumNits, s->proximityDetectionMode);
        return 0;
    }
    if (command != "wait") return usageError(err, "unknown command " + command);
    if (args.size() != 2 && args.size() != 4) return usageError(err, "wait needs a state");
    const std::string& want = args[1];
    if (want != "on" && want != "off" && want != "blanked" && want != "unblanked")
        return usageError(err, "unknown state " + want);
    double timeout = 10;
    if (args.size() == 4) {
        if (args[2] != "--timeout") return usageError(err, "unknown option " + args[2]);
        try {
            size_t used = 0;
            timeout = std::stod(args[3], &used);
            if (used != args[3].size() || !std::isfinite(timeout) || timeout < 0 || timeout > 3600)
                return usageError(err, "the time-out is seconds from 0 to 3600");
        } catch (...) {
            return usageError(err, "the time-out is seconds from 0 to 3600");
        }
    }
    // A tool run by a person or a script: it polls the published file on the real clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (true) {
        auto s = kestros::device::readPublishedDisplayState();
        if (s && matches(*s, want)) {
            out << "display " << want << "\n";
            return 0;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    err << "kestrosctl: display: not " << want << " within " << timeout << " s\n";
    return 1;
}

int runDisplay(const Args& args) { return runDisplay(args, std::cout, std::cerr); }

}  // namespace kestrosctl
