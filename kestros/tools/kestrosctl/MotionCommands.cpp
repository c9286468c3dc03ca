// kestrosctl motion: raises or lowers the simulated wrist, or taps the case, as the motion
// coprocessor would report it to every program under the device root that watches for wake
// gestures.

#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/device/MotionWakeGesture.h"

namespace kestrosctl {

namespace {
// Turns one word into a motion event code and hands it to the notification broker, or reads the
// last report and turns its code back into a word. Exactly one argument is accepted. The exit
// status is 0 when a report was sent or the state or help was printed, and 1 otherwise.
constexpr const char* kMotionUsage =
    "usage: kestrosctl motion raise|lower|tap   (a wake gesture, its end, or a tap in night-stand mode)\n"
    "       kestrosctl motion state             (prints the last report: raise, lower, tap, unknown or none)\n";

// The reverse of the word-to-code chain in runMotion, so a new gesture has to be added in both
// places.
const char* wordFor(uint32_t event) {
    switch (event) {
        case kestros::device::kWakeGestureStateDetected: return "raise";
        case kestros::device::kWakeGestureStateCancelled: return "lower";
        case kestros::device::kMotionEventExternalTap: return "tap";
        default: return "unknown";
    }
}
}  // namespace

int runMotion(const Args& args) {
    if (args.size() != 1) {
        std::cerr << kMotionUsage;
        return 1;
    }
    const std::string& command = args[0];
    uint32_t event = 0;
    if (command == "raise") event = kestros::device::kWakeGestureStateDetected;
    else if (command == "lower") event = kestros::device::kWakeGestureStateCancelled;
    else if (command == "tap") event = kestros::device::kMotionEventExternalTap;
    // Zero means that no gesture word matched, which lets state and help fall through; this relies
    // on no event constant being 0.
    if (event != 0) {
        if (!kestros::device::reportMotionEvent(event)) {
            std::cerr << "kestrosctl: motion: cannot reach the notification broker\n";
            return 1;
        }
        std::cout << "motion " << command << "\n";
        return 0;
    }
    if (command == "state") {
        auto report = kestros::device::lastMotionReport();
        // "none" means there is no report, while "unknown" is a report whose code wordFor has no
        // word for.
        std::cout << (report ? wordFor(report->event) : "none") << "\n";
        return 0;
    }
    if (command == "--help" || command == "help") {
        std::cout << kMotionUsage;
        return 0;
    }
    std::cerr << kMotionUsage;
    return 1;
}

}  // namespace kestrosctl
