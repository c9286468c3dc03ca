// kestrosctl brightness: sets the windows the simulated brightness control reports over its
// ambient light sensor (read by the shell when it starts), and prints the last screen-content
// measurement the shell wrote to the control.

#include "BrightnessCommands.h"

#include <charconv>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestros/device/BrightnessControl.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace kestrosctl {

namespace {

// Turns groups of four corner coordinates into windows and writes them as an XML property list at
// the control's configuration path, or reads the published state back and prints one line per
// window. runBrightness picks the branch by the first word, and the two branches share no state in
// memory. The arguments are checked in full before anything is written. Results go to out, errors
// to err, and the return value is 0 or 1.
constexpr const char* kBrightnessUsage =
    "usage: kestrosctl brightness windows X1 Y1 X2 Y2 [X1 Y1 X2 Y2 ...]\n"
    "           (each window's top-left and bottom-right corners in display pixels)\n"
    "       kestrosctl brightness state   (the last measurement: render time, then red, green, blue per window)\n";

// Accepts only a whole decimal number from 0 to 100000. from_chars stops at the first character it
// cannot use, so the end test refuses 12px; an empty string or a leading plus fails outright. out
// may have been set even when the result is false.
bool parseCoordinate(const std::string& text, int64_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out >= 0 && out <= 100000;
}

int writeWindows(const Args& args, std::ostream& out, std::ostream& err) {
    // args[0] is the command word, so the count less one must be a multiple of four: 9 arguments
    // make two windows, 8 are refused.
    if (args.size() < 5 || (args.size() - 1) % 4 != 0) {
        err << kBrightnessUsage;
        return 1;
    }
    using kestros::plist::Value;
    // Collected completely before the file is touched, so a mistake in a later window leaves the
    // earlier configuration as it was.
    std::vector<Value> windows;
    for (size_t i = 1; i < args.size(); i += 4) {
        int64_t c[4];
        for (int k = 0; k < 4; ++k)
            if (!parseCoordinate(args[i + k], c[k])) {
                err << "kestrosctl: brightness: not a coordinate: " << args[i + k] << "\n";
                return 1;
            }
        // Equal edges are refused too: 10 10 10 20 has no width.
        if (c[2] <= c[0] || c[3] <= c[1]) {
            err << "kestrosctl: brightness: a window's bottom-right corner must be below and right of its top-left\n";
            return 1;
        }
        windows.push_back(Value::dictionary({{"WndTopXCoordinate", Value(c[0])},
                                             {"WndTopYCoordinate", Value(c[1])},
                                             {"WndBottomXCoordinate", Value(c[2])},
                                             {"WndBottomYCoordinate", Value(c[3])}}));
    }
    auto path = kestros::root::path(kestros::device::kBrightnessControlConfigurationPath);
    std::error_code ec;
    // The error code is not looked at here; a folder that could not be made shows up as a failure
    // of the write below.
    std::filesystem::create_directories(path.parent_path(), ec);
    // Built from this command line alone: windows set earlier are not merged in.
    auto written = kestros::plist::writeFile(
        path, Value::dictionary({{kestros::device::kBrightnessControlWindowCoordinatesKey, Value::array(std::move(windows))}}),
        kestros::plist::Format::Xml);
    if (!written) {
        err << "kestrosctl: brightness: " << written.error().description() << "\n";
        return 1;
    }
    out << "brightness windows " << (args.size() - 1) / 4 << "\n";
    return 0;
}

// A missing timestamp or result list only leaves its lines out; having no state at all is the
// error.
int printState(std::ostream& out, std::ostream& err) {
    auto state = kestros::device::readPublishedBrightnessControlState();
    if (!state) {
        err << "kestrosctl: brightness: no measurement yet\n";
        return 1;
    }
    if (auto t = state->getInt("WndLeakageTimestamp")) out << "render-time " << *t << "\n";
    if (auto results = state->getArray("WndBrightness"))
        for (size_t i = 0; i < results->size(); ++i) {
            const auto* w = results->get(i);
            // A missing entry or colour prints as 0.000, which the output does not distinguish
            // from a measured zero.
            auto v = [&](const char* key) { return w ? w->getDouble(key).value_or(0) : 0.0; };
            out << fmt::format("window {} red {:.3f} green {:.3f} blue {:.3f}\n", i, v("WndLeakageRValue"),
                               v("WndLeakageGValue"), v("WndLeakageBValue"));
        }
    return 0;
}

}  // namespace

int runBrightness(const Args& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << kBrightnessUsage;
        return 1;
    }
    if (args[0] == "windows") return writeWindows(args, out, err);
    // With extra words, state falls through to the usage text on err and status 1, while help gets
    // the same text on out and status 0.
    if (args[0] == "state" && args.size() == 1) return printState(out, err);
    if (args[0] == "help" || args[0] == "--help") {
        out << kBrightnessUsage;
        return 0;
    }
    err << kBrightnessUsage;
    return 1;
}

int runBrightness(const Args& args) { return runBrightness(args, std::cout, std::cerr); }

}  // namespace kestrosctl
