// kestrosctl continuation: the wearer's activity continuation switches, as the settings set them;
// each change is announced to the hand-over daemon.

#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/activity/ContinuationSetting.h"

namespace kestrosctl {

namespace {

namespace activity = kestros::activity;

constexpr const char* kContinuationUsage =
    "usage: kestrosctl continuation on|off      (offering and taking activities both)\n"
    "       kestrosctl continuation advertising|receiving on|off\n"
    "       kestrosctl continuation state\n";

int usageError(const std::string& what) {
    std::cerr << kContinuationUsage;
    return fail("continuation: " + what);
}

const char* word(bool on) { return on ? "on" : "off"; }

}  // namespace

int runContinuation(const Args& args) {
    if (args.empty()) return usageError("a command is needed");
    const std::string& command = args[0];
    if (command == "state") {
        if (args.size() != 1) return usageError("state takes nothing more");
        auto s = activity::activityContinuationSetting();
        std::cout << "advertising " << word(s.advertising) << ", receiving " << word(s.receiving) << "\n";
        return 0;
    }
    auto setting = activity::activityContinuationSetting();
    if ((command == "on" || command == "off") && args.size() == 1) {
        setting.advertising = setting.receiving = command == "on";
    } else if ((command == "advertising" || command == "receiving") && args.size() == 2) {
        const std::string& value = args[1];
        if (value != "on" && value != "off") return usageError(command + " needs on or off");
        (command == "advertising" ? setting.advertising : setting.receiving) = value == "on";
    } else {
        return usageError("unknown command " + command);
    }
    auto status = activity::setActivityContinuationSetting(setting);
    if (!status) return fail("continuation: " + status.error().localizedDescription());
    return 0;
}

}  // namespace kestrosctl
