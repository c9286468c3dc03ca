// kestrosctl power: the device simulator's charger and battery, thermal pressure, battery saver and
// the power controller's user activity and the time after which the user counts as idle, and
// system sleep and wake. The charger and battery go to the simulated power source's file under the
// device root, the others to their named notifications' states; the programs that follow them are
// told. Sleep and wake reach every program registered for system power messages.

#include <charconv>
#include <iostream>
#include <optional>
#include <string>

#include "Commands.h"
#include "kestros/device/LastUserInput.h"
#include "kestros/device/Power.h"
#include "kestros/device/PowerConditions.h"
#include "kestros/device/PowerSource.h"
#include "kestros/device/UserIdleTimer.h"

namespace kestrosctl {

namespace {

using namespace kestros::device;

constexpr const char* kPowerUsage =
    "usage: kestrosctl power plug [--no-charge]   (an accessory that cannot charge with --no-charge)\n"
    "       kestrosctl power unplug\n"
    "       kestrosctl power level PERCENT        (0 to 100)\n"
    "       kestrosctl power critical on|off\n"
    "       kestrosctl power thermal LEVEL        (0 nominal .. 4 sleeping)\n"
    "       kestrosctl power saver on|off\n"
    "       kestrosctl power user active|idle     (the user activity programs follow)\n"
    "       kestrosctl power idle-after SECONDS   (the user is idle after this long without input; 0: never)\n"
    "       kestrosctl power sleep|idle-sleep|wake (every program registered for system power hears it)\n"
    "       kestrosctl power show\n";

int usageError(const std::string& what) {
    std::cerr << kPowerUsage;
    return fail("power: " + what);
}

std::optional<int64_t> parsePercent(const std::string& s) {
    if (s.empty() || s.size() > 3) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > 100) return std::nullopt;
    return v;
}

// A number of seconds from 0 up, as a decimal.
std::optional<double> parseSeconds(const std::string& s) {
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !(v >= 0) || v > 1e9) return std::nullopt;
    return v;
}

int store(const SimulatedPowerSource& state) {
    auto written = writeSimulatedPowerSource(state);
    if (!written) return fail("power: " + written.error().description());
    return 0;
}

}  // namespace

int runPower(const Args& args) {
    if (args.empty()) return usageError("a command is needed");
    const std::string& command = args[0];
    if (command == "--help" || command == "help") {
        std::cout << kPowerUsage;
        return 0;
    }
    if (command == "thermal") {
        auto level = args.size() == 2 ? parsePercent(args[1]) : std::nullopt;
        if (!level || *level > 4) return usageError("thermal needs a level from 0 to 4");
        auto set = setThermalPressureLevel(uint64_t(*level));
        return set ? 0 : fail("power: " + set.error().description());
    }
    if (command == "saver") {
        if (args.size() != 2 || (args[1] != "on" && args[1] != "off")) return usageError("saver needs on or off");
        auto set = setBatterySaverDiscretionaryState(args[1] == "on" ? 1 : 0);
        return set ? 0 : fail("power: " + set.error().description());
    }
    if (command == "user") {
        if (args.size() != 2 || (args[1] != "active" && args[1] != "idle"))
            return usageError("user needs active or idle");
        setUserActive(args[1] == "active");
        return 0;
    }
    if (command == "idle-after") {
        auto seconds = args.size() == 2 ? parseSeconds(args[1]) : std::nullopt;
        if (!seconds) return usageError("idle-after needs a number of seconds");
        auto set = setUserIdleSeconds(*seconds);
        return set ? 0 : fail("power: " + set.error().description());
    }
    if (command == "sleep" || command == "idle-sleep" || command == "wake") {
        if (args.size() != 1) return usageError(command + " takes nothing more");
        const auto change = command == "sleep"        ? SystemPowerChange::Sleep
                            : command == "idle-sleep" ? SystemPowerChange::IdleSleep
                                                      : SystemPowerChange::PowerOn;
        auto posted = postSystemPowerChange(change);
        return posted ? 0 : fail("power: " + posted.error().description());
    }
    auto current = readSimulatedPowerSource();
    if (!current) return fail("power: " + current.error().description());
    if (command == "plug") {
        if (args.size() > 2 || (args.size() == 2 && args[1] != "--no-charge")) return usageError("plug takes only --no-charge");
        return store(plugCharger(*current, args.size() == 1));
    }
    if (command == "unplug") {
        if (args.size() != 1) return usageError("unplug takes nothing more");
        return store(unplugCharger(*current));
    }
    if (command == "level") {
        auto percent = args.size() == 2 ? parsePercent(args[1]) : std::nullopt;
        if (!percent) return usageError("level needs a percentage from 0 to 100");
        return store(withBatteryLevel(*current, *percent));
    }
    if (command == "critical") {
        if (args.size() != 2 || (args[1] != "on" && args[1] != "off")) return usageError("critical needs on or off");
        auto s = *current;
        s.atCriticalLevel = args[1] == "on";
        return store(s);
    }
    if (command == "show") {
        const auto& s = *current;
        std::cout << "level " << (s.maxCapacity > 0 ? s.currentCapacity * 100 / s.maxCapacity : 0) << "%"
                  << (s.externalConnected ? ", on the charger" : ", on battery") << (s.isCharging ? ", charging" : "")
                  << (s.fullyCharged ? ", full" : "") << (s.atCriticalLevel ? ", critical" : "") << "\n";
        return 0;
    }
    return usageError("unknown command " + command);
}

}  // namespace kestrosctl
