// kestrosctl cover: lays a palm over the simulated device's screen or takes it away, as the
// screen-cover sensor would report it to every program under the device root.

#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/device/ScreenCover.h"

namespace kestrosctl {

namespace {
constexpr const char* kCoverUsage =
    "usage: kestrosctl cover on|off   (the sensor reports the screen covered, or uncovered)\n"
    "       kestrosctl cover state    (prints on or off)\n";
}  // namespace

int runCover(const Args& args) {
    if (args.size() != 1) {
        std::cerr << kCoverUsage;
        return 1;
    }
    const std::string& command = args[0];
    if (command == "on" || command == "off") {
        if (!kestros::device::setScreenCovered(command == "on")) return fail("cover: cannot reach the notification broker");
        std::cout << "cover " << command << "\n";
        return 0;
    }
    if (command == "state") {
        auto covered = kestros::device::currentScreenCovered();
        if (!covered) return fail("cover: cannot reach the notification broker");
        std::cout << (*covered ? "on" : "off") << "\n";
        return 0;
    }
    if (command == "--help" || command == "help") {
        std::cout << kCoverUsage;
        return 0;
    }
    std::cerr << kCoverUsage;
    return 1;
}

}  // namespace kestrosctl
