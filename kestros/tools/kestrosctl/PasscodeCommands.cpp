// kestrosctl passcode and airplane: the device simulator's passcode, key-bag lock and airplane
// mode, as the programs on the device see them. A passcode is read from standard input, never
// from the command line, and never printed.

#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/device/RadiosPreferences.h"
#include "kestros/security/PasscodeStore.h"

namespace kestrosctl {

namespace keybag = kestros::security::keybag;

namespace {
const char* stateName(int state) {
    switch (state) {
    case keybag::kDeviceLockStateUnlocked: return "unlocked";
    case keybag::kDeviceLockStateLocked: return "locked";
    case keybag::kDeviceLockStateLocking: return "locking";
    default: return "no passcode";
    }
}
}  // namespace

int runPasscode(const Args& args) {
    const std::string usage = "usage: kestrosctl passcode set [--alphanumeric] | clear | lock | boot | state\n";
    if (args.empty()) {
        std::cerr << usage;
        return 1;
    }
    const std::string& verb = args[0];
    if (verb == "set" && (args.size() == 1 || (args.size() == 2 && args[1] == "--alphanumeric"))) {
        std::string passcode;
        if (!std::getline(std::cin, passcode) || passcode.empty()) return fail("passcode set: no passcode on standard input");
        auto kind = args.size() == 2 ? keybag::PasscodeKind::Alphanumeric
                    : passcode.size() > 4 ? keybag::PasscodeKind::ComplexNumeric
                                          : keybag::PasscodeKind::SimpleNumeric;
        if (auto set = keybag::setPasscode(passcode, kind); !set) return fail("passcode set: " + set.error().description());
    } else if (verb == "clear" && args.size() == 1) {
        if (auto cleared = keybag::clearPasscode(); !cleared) return fail("passcode clear: " + cleared.error().description());
    } else if (verb == "lock" && args.size() == 1) {
        keybag::lockDeviceImmediately();
    } else if (verb == "boot" && args.size() == 1) {
        keybag::simulateBoot();
    } else if (verb != "state" || args.size() != 1) {
        std::cerr << usage;
        return 1;
    }
    std::cout << stateName(keybag::deviceLockState()) << "\n";
    return 0;
}

int runAirplane(const Args& args) {
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off" && args[0] != "state")) {
        std::cerr << "usage: kestrosctl airplane on|off|state\n";
        return 1;
    }
    kestros::device::RadiosPreferences radios(nullptr, nullptr);
    if (args[0] != "state") radios.setAirplaneMode(args[0] == "on");
    std::cout << "airplane mode " << (radios.airplaneMode() ? "on" : "off") << "\n";
    return 0;
}

}  // namespace kestrosctl
