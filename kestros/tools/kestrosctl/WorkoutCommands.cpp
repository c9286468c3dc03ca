// kestrosctl workout: starts or ends a workout as the health service would report it to every
// program under the device root (the shell's clock face shows the workout indicator meanwhile).

#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/health/HealthStore.h"

namespace kestrosctl {

namespace {
constexpr const char* kWorkoutUsage =
    "usage: kestrosctl workout start|end   (a workout becomes active, or none is)\n"
    "       kestrosctl workout state       (prints active or inactive)\n";
}  // namespace

int runWorkout(const Args& args) {
    if (args.size() != 1) {
        std::cerr << kWorkoutUsage;
        return 1;
    }
    const std::string& command = args[0];
    if (command == "start" || command == "end") {
        if (!kestros::health::setWorkoutActive(command == "start")) return fail("workout: cannot reach the notification broker");
        std::cout << (command == "start" ? "workout active" : "workout inactive") << "\n";
        return 0;
    }
    if (command == "state") {
        auto active = kestros::health::currentWorkoutActive();
        if (!active) return fail("workout: cannot reach the notification broker");
        std::cout << (*active ? "active" : "inactive") << "\n";
        return 0;
    }
    if (command == "--help" || command == "help") {
        std::cout << kWorkoutUsage;
        return 0;
    }
    std::cerr << kWorkoutUsage;
    return 1;
}

}  // namespace kestrosctl
