// kestrosctl dnd and orientation: the device simulator's do-not-disturb switch (as the bulletin
// board's manual quiet mode, followed by every program under the device root) and the motion
// sensor's orientation.

#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/device/SimulatedOrientation.h"
#include "kestros/notify/Notify.h"
#include "kestros/postrel/BehaviorOverrides.h"

namespace kestrosctl {

namespace {

namespace notify = kestros::notify;

constexpr const char* kDndUsage =
    "usage: kestrosctl dnd on|off   (do not disturb without an end, or none)\n"
    "       kestrosctl dnd state    (prints on or off)\n";
constexpr const char* kOrientationUsage =
    "usage: kestrosctl orientation portrait|upside-down|landscape-left|landscape-right|face-up|face-down\n"
    "       kestrosctl orientation state   (prints the last reading, or none)\n";

constexpr const char* kOrientationNames[] = {"none",           "portrait", "upside-down", "landscape-left",
                                             "landscape-right", "face-up",  "face-down"};

}  // namespace

int runDnd(const Args& args) {
    if (args.size() != 1) {
        std::cerr << kDndUsage;
        return 1;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "help") {
        std::cout << kDndUsage;
        return 0;
    }
    if (command != "on" && command != "off" && command != "state") {
        std::cerr << kDndUsage;
        return 1;
    }
    int token = -1;
    if (notify::notify_register_check(kestros::postrel::kPSTManualQuietModeNotification, &token) != notify::NOTIFY_STATUS_OK)
        return fail("dnd: cannot reach the notification broker");
    if (command == "state") {
        uint64_t state = 0;
        notify::notify_get_state(token, &state);
        notify::notify_cancel(token);
        std::cout << (state ? "on" : "off") << "\n";
        return 0;
    }
    bool ok = notify::notify_set_state(token, command == "on" ? 1 : 0) == notify::NOTIFY_STATUS_OK &&
              notify::notify_post(kestros::postrel::kPSTManualQuietModeNotification) == notify::NOTIFY_STATUS_OK;
    notify::notify_cancel(token);
    if (!ok) return fail("dnd: cannot reach the notification broker");
    std::cout << "dnd " << command << "\n";
    return 0;
}

int runOrientation(const Args& args) {
    if (args.size() != 1) {
        std::cerr << kOrientationUsage;
        return 1;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "help") {
        std::cout << kOrientationUsage;
        return 0;
    }
    if (command == "state") {
        auto o = kestros::device::simulatedOrientation();
        std::cout << kOrientationNames[o ? int(*o) : 0] << "\n";
        return 0;
    }
    for (int i = 1; i <= 6; ++i) {
        if (command != kOrientationNames[i]) continue;
        if (!kestros::device::setSimulatedOrientation(kestros::device::DeviceOrientation(i)))
            return fail("orientation: cannot reach the notification broker");
        std::cout << "orientation " << command << "\n";
        return 0;
    }
    std::cerr << kOrientationUsage;
    return 1;
}

}  // namespace kestrosctl
