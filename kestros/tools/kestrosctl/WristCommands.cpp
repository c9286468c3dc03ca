// kestrosctl wrist: puts the simulated device on the wrist or takes it off, as the wrist
// proximity sensor would report it to every program under the device root.

#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/device/WristProximity.h"

namespace kestrosctl {

namespace {
constexpr const char* kWristUsage =
    "usage: kestrosctl wrist on|off   (the sensor reports body contact, or none)\n"
    "       kestrosctl wrist state    (prints on, off, or none without a sensor)\n";
}  // namespace

int runWrist(const Args& args) {
    if (args.size() != 1) {
        std::cerr << kWristUsage;
        return 1;
    }
    const std::string& command = args[0];
    if (command == "on" || command == "off") {
        if (!kestros::device::setWristContact(command == "on")) {
            std::cerr << "kestrosctl: wrist: cannot reach the notification broker\n";
            return 1;
        }
        std::cout << "wrist " << command << "\n";
        return 0;
    }
    if (command == "state") {
        auto contact = kestros::device::currentWristContact();
        std::cout << (contact ? (*contact ? "on" : "off") : "none") << "\n";
        return 0;
    }
    if (command == "--help" || command == "help") {
        std::cout << kWristUsage;
        return 0;
    }
    std::cerr << kWristUsage;
    return 1;
}

}  // namespace kestrosctl
